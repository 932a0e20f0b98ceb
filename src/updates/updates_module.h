// The updater module: the update state and both update paths, their commands, the
// periodic check (a start step) and the updater window that follows the phases.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/command_registry.h"
#include "common/data_wipe.h"
#include "common/runtime.h"
#include "common/start_step.h"
#include "common/write_hold.h"
#include "platform/installer_launcher.h"
#include "platform/update_framework.h"
#include "platform/window_host.h"
#include "updates/updater.h"
#include "updates/updater_window.h"

namespace vesko::updates {

struct UpdatesServices {
  Runtime* runtime = nullptr;
  platform::WindowHost* windows = nullptr;
  platform::UpdateFramework* framework = nullptr;
  platform::InstallerLauncher* launcher = nullptr;
  std::string running_version;
  std::function<std::string()> api_base_url;
  // The private per-user folder (downloads).
  std::filesystem::path download_dir;
  // The setting "autoUpdate": when it answers false the periodic check is skipped (the
  // pages can still check on demand).
  std::function<bool()> auto_update_enabled;
  // The update client; updater_client() when empty.
  std::function<std::shared_ptr<HttpClient>()> http;
};

class UpdatesModule {
 public:
  explicit UpdatesModule(UpdatesServices services);
  UpdatesModule(const UpdatesModule&) = delete;
  UpdatesModule& operator=(const UpdatesModule&) = delete;

  // get_update_info, trigger_update_check, install_update, velopack_check, velopack_update.
  void register_commands(CommandRegistry& registry);

  // "update_check_loop": start_update_check_loop.
  void add_start_steps(StartSteps& steps);
  // The periodic check, once now and then every 120 s after the last one.
  void start_update_check_loop();

  Updater& updater() { return *updater_; }

  // The installer download folder, which goes with a wipe.
  WrittenPaths written_paths() const;
  // The installer download: a wipe holds it (see common/write_hold.h).
  WriteHold& background_writes() { return *hold_; }

 private:
  UpdatesServices services_;
  std::optional<UpdaterWindow> window_;
  std::unique_ptr<Updater> updater_;
  std::shared_ptr<WriteHold> hold_ = std::make_shared<WriteHold>();
};

}  // namespace vesko::updates
