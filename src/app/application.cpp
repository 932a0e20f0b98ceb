/*
 * Fixes the application's folders, then builds the feature modules on top of them and joins what
 * each one offers: commands, start steps, written paths and background-write holds. Folder
 * preparation comes first, because the constructor takes the finished folder set and hands parts
 * of it to most modules. Small helpers turn the platform parts into the service bundles that the
 * trade, account and update modules expect. Modules reach each other through shared handles or
 * callbacks into this object, so it must outlive the registry and the start steps it fills.
 */
#include "app/application.h"

#include "app/startup.h"
#include "commands/user_data_commands.h"
#include "common/fs.h"

namespace vesko {
namespace {

// A shared handle on a part that lives longer than everything it is handed to.
template <class T>
std::shared_ptr<T> unowned(T& part) {
  // The deleter does nothing, so dropping the last copy leaves the part alone. The count keeps
  // nothing alive either: a copy used after the part is gone dangles.
  return std::shared_ptr<T>(&part, [](T*) {});
}

// Takes the bundle by value and fills in four fields; whatever the platform half already put in
// the others passes through untouched.
BackendServices engine_services(BackendServices services, const PlatformParts& platform, Runtime& runtime) {
  services.executor = runtime.executor();
  services.events = unowned<platform::EventSink>(platform.windows);
  services.resource_dir = platform.paths.resource_dir();
  services.executable_path = platform.paths.executable_path();
  return services;
}

// The settings store is moved into the callback, which shares ownership of it for as long as the
// callback exists.
updates::UpdatesServices update_services(const Context& context, const AppFolders& folders,
                                         const PlatformParts& platform, Runtime& runtime,
                                         std::shared_ptr<SettingsStore> settings) {
  updates::UpdatesServices s;
  s.runtime = &runtime;
  s.windows = &platform.windows;
  s.framework = platform.update_framework;
  s.launcher = platform.installer_launcher;
  s.running_version = context.package.version.to_string();
  s.api_base_url = platform.api_base_url;
  s.download_dir = folders.download_dir;
  // "autoUpdate" off skips the periodic check; anything but false leaves it on.
  s.auto_update_enabled = [settings = std::move(settings)] {
    // Read on each call, so a changed setting counts from the next check. A value of another type,
    // such as the string "false", still yields true.
    const Json on = settings->get("autoUpdate");
    return !on.is_boolean() || on.get<bool>();
  };
  return s;
}

AccountServices account_services(const PlatformParts& platform, Runtime& runtime) {
  AccountServices s;
  s.runtime = &runtime;
  s.events = unowned<platform::EventSink>(platform.windows);
  s.opener = platform.opener;
  s.account_base_url = platform.api_base_url;
  s.login_base = kDefaultApiBase;  // the sign-in page is always the built-in service's
  return s;
}

}  // namespace

std::expected<AppFolders, std::string> prepare_app_folders(const std::string& identifier,
                                                           const platform::Paths& paths) {
  // The data folder: settings, stores and bundles live here, so nothing works without it.
  auto app_data = paths.app_data_dir(identifier);
  // Returns before any folder is created. Failures of the temporary or cache folder further down
  // only select a fallback.
  if (!app_data) return std::unexpected("app_data_dir: " + app_data.error());
  AppFolders f;
  f.app_data_dir = *app_data;
  create_dirs_best_effort(f.app_data_dir);

  // Downloads, the engine's live values and debug captures go to a working folder in the
  // private per-user temporary folder (the data folder's tmp/ when there is none), so that
  // nothing half-written sits among the data.
  auto temp = paths.private_temp_dir();
  f.download_dir = temp ? *temp : f.app_data_dir / "tmp";
  // Exactly one of the two fields is assigned. Code that needs a private place must test
  // private_dir, since download_dir is filled in both cases.
  if (temp)
    f.private_dir = *temp;
  else
    f.private_dir_error = temp.error();
  auto cache = paths.cache_dir(identifier);
  f.cache_dir = cache ? *cache : f.app_data_dir;
  // With a private temporary folder /t this is /t/pettora-overlay; without one it is
  // tmp/pettora-overlay below the data folder.
  f.work_dir = f.download_dir / "pettora-overlay";
  create_dirs_best_effort(f.work_dir);
  f.debug_captures_dir = f.work_dir / "debug_captures";
  create_dirs_best_effort(f.debug_captures_dir);
  f.live_values_path = f.work_dir / "live_values.json";

  // The engine's model bundles are kept with the data, not with the downloads.
  f.models_dir = f.app_data_dir / "models";
  create_dirs_best_effort(f.models_dir);
  return f;
}

// Members are built in the order the header declares them, whatever the order of this list. The
// parameters app_folders and app_log are moved from first, so later initialisers must read the
// members folders and log. Only the engine field of platform is moved out, which leaves its other
// fields usable for the modules after trade.
Application::Application(const Context& context, AppFolders app_folders, PlatformParts platform, Runtime& runtime,
                         std::shared_ptr<AppLog> app_log)
    : folders(std::move(app_folders)),
      log(std::move(app_log)),
      settings(folders.app_data_dir, platform.make_protector ? platform.make_protector(folders.app_data_dir) : nullptr,
               log, platform.windows),
      assets(folders.app_data_dir, folders.models_dir, platform.paths.executable_path(), folders.cache_dir, runtime,
             platform.windows, log, platform.api_base_url),
      values(folders.app_data_dir, runtime, unowned<platform::EventSink>(platform.windows), log, platform.api_base_url,
             [catalog = assets.catalog()](std::string_view name) { return catalog->display_category(name); }),
      trade(
          TradeFolders{folders.app_data_dir, folders.models_dir, folders.live_values_path, folders.debug_captures_dir},
          settings, log, platform.windows, platform.opener,
          engine_services(std::move(platform.engine), platform, runtime)),
      account(AccountParts{settings.store(), trade.trades(), trade.sync(), log, trade.trade_db_missing(),
                           [this](auto entries) { return settings.apply(std::move(entries)); }},
              account_services(platform, runtime)),
      updates(update_services(context, folders, platform, runtime, settings.store())),
      shell_commands(platform.windows, platform.clipboard, platform.probe, log, context.package.version.to_string()),
      launch_at_startup(settings.store(), platform.autostart, log),
      windows_(platform.windows),
      restarter_(platform.restarter) {
  log->set_keeping(true);
  // Subscribed in the body, when launch_at_startup already exists for the callback to use.
  settings.on_changed([this](const std::string& key) {
    if (key == kLaunchAtStartupKey) (void)launch_at_startup.apply();
  });
}

CommandRegistry Application::command_registry() {
  CommandRegistry registry;
  shell_commands.register_commands(registry);
  settings.register_commands(registry);
  assets.register_commands(registry);
  values.register_commands(registry);
  trade.register_commands(registry);
  account.register_commands(registry);
  updates.register_commands(registry);
  // These callbacks capture this object and run when the command needs them, so the paths and
  // holds reflect that moment and not registration.
  commands::register_user_data_commands(registry, {[this] { return written_paths(); },
                                                   [this] {
                                                     stop_overlay(trade.control(), windows_);
                                                     values.release_files();
                                                   },
                                                   {},
                                                   restarter_,
                                                   log,
                                                   [this] { return hold_background_writes(); }});
  return registry;
}

// Nothing here releases the holds again, so call this only when the data is really about to go.
std::vector<std::string> Application::hold_background_writes() {
  const std::pair<const char*, WriteHold*> writers[] = {
      {"the bundle and picture downloads", &assets.background_writes()},
      {"the values refresh", &values.background_writes()},
      {"the update download", &updates.background_writes()}};
  // All are held before any is waited for, so that they end side by side within one wait.
  for (const auto& [name, hold] : writers) hold->hold();
  // One absolute deadline serves all the waits: if the first writer takes 3 of the 5 seconds, the
  // other two share the remaining 2, and the total does not grow to 15.
  const auto deadline = std::chrono::steady_clock::now() + kWriteHoldWait;
  std::vector<std::string> still;
  for (const auto& [name, hold] : writers)
    if (!hold->wait_idle(deadline)) still.emplace_back(name);
  return still;
}

WrittenPaths Application::written_paths() const {
  WrittenPaths all;
  // The loop variable is a copy on purpose: elements of an initializer list are const, so the move
  // iterators can only move strings and paths out of a copy.
  for (auto part : {settings.written_paths(), assets.written_paths(), values.written_paths(), trade.written_paths(),
                    updates.written_paths()})
    all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  return all;
}

void Application::add_start_steps(StartSteps& steps) {
  account.add_start_steps(steps);
  assets.add_start_steps(steps);
  values.add_start_steps(steps);
  updates.add_start_steps(steps);
  // Applies the stored choice at every start; the constructor's subscription covers changes made
  // while running.
  steps.push_back(StartStep::of("sync_launch_at_startup", [this] { (void)launch_at_startup.apply(); }));
}

}  // namespace vesko
