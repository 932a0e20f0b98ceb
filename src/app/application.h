// The composition root: the one place that sees every feature module. It fixes the
// folders of the system, builds the modules in dependency order, collects their commands
// into the one registry and their start steps into the set-up sequence.
//
// How a feature module plugs in: its folder (src/<feature>/) holds the domain files and
// one module class whose constructor names exactly what it needs, with
// `register_commands(CommandRegistry&)` (see common/command_registry.h) and, when it
// starts background work, `add_start_steps(StartSteps&)` under the names of kStartOrder
// (app/setup_sequence.h). Here it gets one member below, in dependency order (a module
// comes after the modules it takes), and one line in command_registry() and
// add_start_steps(). Nothing else outside its folder changes, apart from its CMake target
// in the application's link list.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_module.h"
#include "assets/assets_module.h"
#include "commands/shell_commands.h"
#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/runtime.h"
#include "common/start_step.h"
#include "context/context.h"
#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/installer_launcher.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/restarter.h"
#include "platform/secret_protector.h"
#include "platform/update_framework.h"
#include "platform/window_host.h"
#include "settings/launch_at_startup.h"
#include "settings/settings_module.h"
#include "trade/trade_module.h"
#include "updates/updates_module.h"
#include "values/values_module.h"

namespace vesko {

// The folders fixed by the first half of the set-up step (A is the application data
// folder, T the working folder).
struct AppFolders {
  std::filesystem::path app_data_dir;        // A
  std::filesystem::path work_dir;            // T: <private temp>/pettora-overlay
  std::filesystem::path models_dir;          // A/models
  std::filesystem::path debug_captures_dir;  // T/debug_captures
  std::filesystem::path live_values_path;    // T/live_values.json (a path only)
  std::filesystem::path download_dir;        // where update downloads are staged
  // Where bundle downloads are staged: the user's private cache folder (on disk, unlike the
  // temporary folder), else A (never a shared temporary folder).
  std::filesystem::path cache_dir;
  // The private per-user temporary folder, when it can be had (the engine pipe lives only
  // there).
  std::optional<std::filesystem::path> private_dir;
  std::string private_dir_error;  // why there is none
};

// Creates A, T, T/debug_captures and A/models (failures ignored). The only error is a
// missing application data folder ("app_data_dir: <reason>"); the caller ends the process
// with it. When the private temporary folder cannot be had, T goes below A
// ("<A>/tmp/pettora-overlay") rather than into a shared folder.
std::expected<AppFolders, std::string> prepare_app_folders(const std::string& identifier, const platform::Paths& paths);

// Makes the secret protector once the application data folder is known (the Linux one
// keeps its key file there).
using SecretProtectorFactory =
    std::function<std::shared_ptr<platform::SecretProtector>(const std::filesystem::path& app_data_dir)>;

// What the platform gives the modules. Everything referenced must outlive the application.
struct PlatformParts {
  const platform::Paths& paths;
  platform::WindowHost& windows;  // also the event sink
  platform::Clipboard* clipboard = nullptr;
  platform::Opener* opener = nullptr;
  platform::ProcessProbe* probe = nullptr;
  SecretProtectorFactory make_protector;
  // The engine's spawner, pipe connector and environment; the folders and the runtime's
  // executor are filled in here.
  BackendServices engine;
  // The vendor service's base URL, read afresh for every request (empty: none).
  std::function<std::string()> api_base_url;
  // The self-update framework and the installer start (may be null: no update path).
  platform::UpdateFramework* update_framework = nullptr;
  platform::InstallerLauncher* installer_launcher = nullptr;
  // Starts the application again after "Wipe" (null: wipe_user_data refuses).
  platform::Restarter* restarter = nullptr;
  // The user's start-at-login entry (null: none on this system).
  Autostart* autostart = nullptr;
};

class Application {
 public:
  // Builds every module in dependency order. Writes no file; the app log keeps its
  // entries from here on. `runtime` must outlive the application.
  Application(const Context& context, AppFolders folders, PlatformParts platform, Runtime& runtime,
              std::shared_ptr<AppLog> log);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Every module's commands, and the commands of features not built yet as pending.
  CommandRegistry command_registry();
  // Every module's start steps (the shell adds its own).
  void add_start_steps(StartSteps& steps);
  // Every file and folder the modules write, as each declares them; "Wipe All Data"
  // removes the ones marked wiped.
  WrittenPaths written_paths() const;
  // Before a wipe: the modules that write in the background stop doing so for the rest of
  // the process, and the running writes get kWriteHoldWait to end. Answers the ones still
  // writing after that.
  std::vector<std::string> hold_background_writes();
  static constexpr std::chrono::seconds kWriteHoldWait{5};

  const AppFolders folders;
  const std::shared_ptr<AppLog> log;

  // The modules, in dependency order.
  SettingsModule settings;
  AssetsModule assets;
  ValuesModule values;
  TradeModule trade;
  AccountModule account;
  updates::UpdatesModule updates;
  commands::ShellCommands shell_commands;
  LaunchAtStartup launch_at_startup;

 private:
  platform::WindowHost& windows_;
  platform::Restarter* restarter_;
};

}  // namespace vesko
