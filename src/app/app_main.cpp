#include "app/app_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>

#include "app/app_state.h"
#include "app/pointer_forwarder.h"
#include "app/setup.h"
#include "app/setup_sequence.h"
#include "app/shell_main.h"
#include "app/splash_sequence.h"
#include "app/startup.h"
#include "app/tray_menu.h"
#include "assets/asset_sync.h"
#include "assets/badges.h"
#include "assets/catalog_sync.h"
#include "assets/image_scheme.h"
#include "commands/command_dispatcher.h"
#include "common/fatal.h"
#include "common/runtime.h"
#include "platform/linux/paths_linux.h"
#include "platform/linux/pipe_linux.h"
#include "platform/linux/process_linux.h"
#include "platform/linux/installer_launcher_linux.h"
#include "platform/linux/process_probe_linux.h"
#include "platform/linux/secret_protector_linux.h"
#include "platform/linux/update_framework_linux.h"
#include "platform/linux/url_scheme_linux.h"
#include "trade/backend.h"
#include "trade/overlay_control.h"
#include "updates/updates_module.h"
#include "values/data_client.h"

namespace vesko {
namespace {

std::shared_ptr<platform::SecretProtector> make_protector(const std::filesystem::path& app_data_dir) {
  return std::make_shared<platform::LinuxSecretProtector>(app_data_dir);
}

// A shared handle on a part that lives until the process ends (the shell's window host).
template <class T>
std::shared_ptr<T> unowned(T& part) {
  return std::shared_ptr<T>(&part, [](T*) {});
}

// Everything the running application holds. Created once and never torn down: the
// process simply ends (background tasks may still hold references).
struct Application {
  explicit Application(Context& ctx) : context(ctx) {}

  Context& context;
  platform::LinuxPaths paths;
  AppHandle handle;
  Runtime runtime{4, 4};
  platform::LinuxProcessProbe probe;
  std::unique_ptr<commands::CommandDispatcher> dispatcher;
  std::unique_ptr<TrayController> tray;
  std::shared_ptr<PointerForwarder> pointer_forwarder;
  std::unique_ptr<PointerThread> pointer_thread;
  platform::LinuxUpdateFramework update_framework;
  platform::LinuxInstallerLauncher installer_launcher;
  std::unique_ptr<updates::UpdatesModule> updates;
};

// Where downloads are staged: the private per-user folder, else a folder inside the
// application data folder (never a shared temporary folder).
std::filesystem::path download_temp_dir(Application& app) {
  if (auto dir = app.paths.private_temp_dir()) return *dir;
  auto data = app.paths.app_data_dir(app.context.identifier);
  return (data ? *data : std::filesystem::path(".")) / "tmp";
}

// The engine's services: process spawner, pipe connector in the private per-user folder,
// the events, the runtime's workers.
void wire_backend(Application& app, AppState& state, ShellServices& shell) {
  BackendServices services;
  services.spawner = std::make_shared<platform::LinuxProcessSpawner>();
  auto private_dir = app.paths.private_temp_dir();
  const std::filesystem::path pipe_dir = private_dir ? *private_dir : state.app_data_dir / "tmp";
  services.pipes = std::make_shared<platform::UnixSocketPipeConnector>(pipe_dir);
  services.child_env.emplace_back("VESKO_PIPE_DIR", pipe_dir.string());
  services.events = unowned<platform::EventSink>(shell.windows);
  services.executor = app.runtime.executor();
  services.resource_dir = app.paths.resource_dir();
  services.executable_path = app.paths.executable_path();
  state.backend->set_services(std::move(services));
}

// One item-img request, answered from disk (404 until the state is registered).
ServedPage serve_image_request(const AppHandle& handle, const std::string& path) {
  auto state = handle.state();
  std::optional<ImageSources> sources;
  if (state) sources = ImageSources{state->asset_catalog.get(), state->local_badges_dir, state->badges_cache_dir};
  ImageResponse answer = serve_item_image(sources ? &*sources : nullptr, path);
  ServedPage page;
  page.status = answer.status;
  page.content_type = answer.content_type();
  page.body = std::move(answer.body);
  page.headers = std::move(answer.headers);
  return page;
}

SetupSteps make_setup_steps(Application& app, const std::shared_ptr<AppState>& state, ShellServices& shell) {
  SetupSteps steps;
  auto events = unowned<platform::EventSink>(shell.windows);

  // The item values: history databases, cached sources, the hourly poller.
  steps.prepare_history_databases = [state] { values_setup_prepare_history(*state->history, state->app_data_dir); };
  steps.load_cached_sources = [state] { values_setup_load_cached_sources(*state->value_sources, *state->logs); };
  steps.start_values_poller = [&app, state, events] {
    values_setup_start_poller(app.runtime, events, state->value_sources, state->logs, api_base_url());
  };

  // The pictures: the badge bundle (only without a local badge folder), then the item
  // image catalog; both download and write files, so they run on the blocking pool.
  steps.start_badge_sync = [&app, state] {
    app.runtime.post_blocking([state] {
      (void)sync_badges(*state->logs, DataService{nullptr, api_base_url()}, state->badges_cache_dir);
    });
  };
  steps.start_item_catalog_sync = [&app, state, events] {
    app.runtime.post_blocking([&app, state, events] {
      ItemCatalogEnv env{*state->asset_catalog, *state->logs, *events, DataService{nullptr, api_base_url()},
                         state->app_data_dir, find_local_asset_dir(app.paths.executable_path(), "items")};
      (void)init_and_sync_item_catalog(env);
    });
  };

  // The sign-in URL scheme for the current user, again on every start; failures ignored.
  steps.register_auth_scheme = [&app] {
    auto exe = app.paths.executable_path();
    if (!exe) return;
    if (auto reg = platform::LinuxUrlSchemeRegistrar::from_environment(*exe))
      (void)reg->register_scheme(std::string(kAuthScheme), "URL:" + app.context.identifier + " protocol");
  };

  steps.start_update_check_loop = [&app] {
    if (app.updates) app.updates->start_update_check_loop();
  };

  steps.start_pointer_thread = [&app, &shell] {
    app.pointer_forwarder = std::make_shared<PointerForwarder>(shell.windows, shell.pointer);
    app.pointer_thread = std::make_unique<PointerThread>(shell.windows, app.pointer_forwarder);
    return app.pointer_thread->start();
  };

  // The overlay settings 200 ms after start-up, and the splash sequence with its two
  // bundle syncs; both wait and block, so they run on the blocking pool.
  steps.start_settings_push = [&app, state, &shell] {
    app.runtime.post_blocking([state, &shell] { push_overlay_settings(shell.windows, *state->settings); });
  };
  steps.start_splash_bootstrap = [&app, state, &shell] {
    app.runtime.post_blocking([&app, state, &shell] {
      BundleSyncEnv env{shell.windows, *state->logs, api_base_url(), download_temp_dir(app), nullptr, {}};
      SplashDeps deps{shell.windows, *state->logs, {}, [&env](const BundleSpec& spec) { return sync_bundle(env, spec); }};
      splash_bootstrap(deps, state->app_data_dir, state->models_dir);
    });
  };

  steps.build_tray = [&app, &shell] {
    app.tray = std::make_unique<TrayController>(shell.windows, shell.exit, [&app, &shell] {
      tray_toggle_overlay(app.handle, shell.windows);
    });
    return shell.build_tray([&app](std::string_view id) { app.tray->on_menu_event(id); });
  };
  return steps;
}

}  // namespace

int run_application(Context& context, const std::vector<std::string>& args) {
  platform::ignore_sigpipe();
  auto* app = new Application(context);  // lives until the process ends

  ShellParts parts;
  parts.args = args;
  parts.on_second_launch = [app](std::vector<std::string>) {
    // A later launch brings the dashboard to the front.
    if (app->tray) app->tray->bring_dashboard_forward();
  };
  parts.dispatcher = [app](ShellServices& shell) -> Dispatcher* {
    commands::CommandEnv env;
    env.app = &app->handle;
    env.runtime = &app->runtime;
    env.windows = &shell.windows;
    env.clipboard = &shell.clipboard;
    env.opener = &shell.opener;
    env.probe = &app->probe;
    env.app_version = app->context.package.version.to_string();
    env.api_base_url = [] { return api_base_url(); };
    env.temp_dir = download_temp_dir(*app);

    updates::UpdatesServices updates;
    updates.runtime = &app->runtime;
    updates.windows = &shell.windows;
    updates.framework = &app->update_framework;
    updates.launcher = &app->installer_launcher;
    updates.running_version = env.app_version;
    updates.api_base_url = [] { return api_base_url(); };
    updates.download_dir = env.temp_dir;
    updates.auto_update_enabled = [app] {
      auto state = app->handle.state();
      if (!state || !state->settings) return true;
      const Json on = state->settings->get("autoUpdate");
      return !on.is_boolean() || on.get<bool>();
    };
    app->updates = std::make_unique<updates::UpdatesModule>(std::move(updates));

    auto registry = commands::make_default_registry();
    app->updates->register_commands(registry);
    app->dispatcher = std::make_unique<commands::CommandDispatcher>(std::move(env), std::move(registry));
    return app->dispatcher.get();
  };
  parts.setup = [app, args](ShellServices& shell) -> std::expected<void, std::string> {
    app->handle.log()->set_emitter(
        [&shell](std::string_view event, const Json& payload) { shell.windows.emit_all(event, payload); });
    auto state = setup_app_state(app->handle, app->context, app->paths, make_protector);
    if (!state) end_process(state.error());
    wire_backend(*app, **state, shell);
    shell.set_image_handler([app](const std::string& path) { return serve_image_request(app->handle, path); });

    SetupInputs inputs;
    inputs.windows = &shell.windows;
    inputs.args = args;
    inputs.has_local_badges_dir = (*state)->local_badges_dir.has_value();
    const SetupSteps steps = make_setup_steps(*app, *state, shell);
    auto done = run_setup_sequence(inputs, steps);
    if (!done) {
      if (done.error().fatal) end_process(done.error().message);
      return std::unexpected(done.error().message);
    }
    return {};
  };
  return run_shell(context, std::move(parts));
}

int run_headless(Context& context) {
  platform::LinuxPaths paths;
  AppHandle handle;
  auto state = setup_app_state(handle, context, paths, make_protector);
  if (!state) end_process(state.error());
  wait_for_termination_signal();
  return 0;
}

}  // namespace vesko
