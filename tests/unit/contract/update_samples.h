// The updater module's side of the shared samples: its commands on the contract state,
// and its events produced by the real update paths.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/command_dispatcher.h"
#include "common/json.h"
#include "common/runtime.h"
#include "platform/window_host.h"

namespace vesko::contract {

// The registration of the updater module's commands for the sample `file`, over a
// scripted framework chosen by the sample (a newer release for velopack_check, none for
// velopack_update, the Linux framework for the "--linux" cases).
std::function<void(commands::CommandRegistry&)> update_commands_for(const std::string& file, Runtime& runtime,
                                                                   platform::WindowHost& windows);

// "update-available" from a check against the fake vendor serving the sample's release.
std::optional<Json> make_update_available(const Json& sample);
// "updater-status" in the sample's phase, from the update path that sends it.
std::optional<Json> make_updater_status(const Json& sample);

}  // namespace vesko::contract
