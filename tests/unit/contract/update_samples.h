// The updater module's side of the shared samples: its commands on the contract state,
// and its events produced by the real update paths.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <memory>

#include "common/json.h"
#include "platform/installer_launcher.h"
#include "platform/update_framework.h"

namespace vesko::contract {

// The update framework and installer start that the updater module of the contract state
// runs over for the sample `file`: a scripted framework chosen by the sample (a newer
// release for velopack_check, none for velopack_update), the Linux framework for the
// "--linux" cases. Keep the parts alive as long as the state.
struct UpdateSampleParts {
  virtual ~UpdateSampleParts() = default;
  virtual platform::UpdateFramework* framework() = 0;
  virtual platform::InstallerLauncher* launcher() = 0;
};
std::shared_ptr<UpdateSampleParts> update_parts_for(const std::string& file);

// "update-available" from a check against the fake vendor serving the sample's release.
std::optional<Json> make_update_available(const Json& sample);
// "updater-status" in the sample's phase, from the update path that sends it.
std::optional<Json> make_updater_status(const Json& sample);

}  // namespace vesko::contract
