// "Wipe All Data": the background writes and the engine stop, the downloaded and cached
// data go (settings, the protection key, the app log and the trade history stay), then the
// application starts again with its arguments.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/data_wipe.h"
#include "platform/restarter.h"

namespace vesko::commands {

struct UserDataServices {
  // What the features write (the composition root asks every module).
  std::function<WrittenPaths()> written_paths;
  // Lets go of what the wipe removes: the engine stops (it runs from the data folder) and
  // the open databases close.
  std::function<void()> stop_engine;
  // The removal itself; empty: wipe_written_paths(written_paths()).
  std::function<std::expected<void, std::string>()> wipe;
  platform::Restarter* restarter = nullptr;  // null: no restart here, nothing is wiped
  std::shared_ptr<AppLog> log;               // may be null
  // Called first: the features stop writing in the background (downloads, pollers, retries)
  // and the running writes are given a few seconds to end. Answers the features still
  // writing when that time ran out (empty: none); the wipe then removes what it can.
  std::function<std::vector<std::string>()> hold_writes = {};
};

// wipe_user_data: answers null once the restart is under way, or the failure's text (the
// application then keeps running).
void register_user_data_commands(CommandRegistry& registry, UserDataServices services);

}  // namespace vesko::commands
