// The composition root's platform half: builds the platform services, hands them to
// the application (app/application.h) and runs the desktop shell with its set-up step.
// Adding a feature module changes app/application.{h,cpp}, not this file.
#include "app/app_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/application.h"
#include "app/no_windows.h"
#include "app/pointer_forwarder.h"
#include "app/setup_sequence.h"
#include "app/shell_main.h"
#include "app/splash_sequence.h"
#include "app/startup.h"
#include "app/tray_menu.h"
#include "commands/command_dispatcher.h"
#include "common/fatal.h"
#include "common/runtime.h"
#include "platform/platform_factory.h"

namespace vesko {
namespace {

// Warnings and errors of the app log also go to standard error, for whoever started the
// program from a terminal.
void echo_log_problem(const Json& entry) {
  const std::string level = entry.value("level", "");
  if (level != "warn" && level != "error") return;
  const std::string line =
      "vesko: " + level + ": " + entry.value("source", "") + ": " + entry.value("message", "") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The engine's process spawner and its pipe connector in the private per-user folder.
BackendServices engine_services(const AppFolders& folders, AppLog& log) {
  auto channel = platform::make_engine_channel({folders.private_dir, folders.private_dir_error, {}});
  if (!channel.error.empty()) log.error("app", channel.error);
  BackendServices services;
  services.spawner = std::move(channel.spawner);
  services.pipes = std::move(channel.pipes);
  services.child_env = std::move(channel.child_env);
  return services;
}

// Everything the running process holds. Created once and never torn down: the process
// simply ends (background tasks may still hold references).
struct Process {
  explicit Process(Context& ctx) : context(ctx) {}

  Context& context;
  std::unique_ptr<platform::Paths> paths = platform::make_paths();
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  Runtime runtime{4, 4};
  std::unique_ptr<platform::ProcessProbe> probe = platform::make_process_probe();
  std::unique_ptr<platform::UpdateFramework> update_framework = platform::make_update_framework();
  std::unique_ptr<platform::InstallerLauncher> installer_launcher = platform::make_installer_launcher({});
  std::vector<std::string> args;
  // Sign-in URLs of later launches wait here until the modules exist.
  AuthUrlQueue early_auth_urls;
  std::unique_ptr<platform::Restarter> restarter;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<Application> app;
  std::unique_ptr<commands::CommandDispatcher> dispatcher;
  std::unique_ptr<TrayController> tray;
  std::shared_ptr<PointerForwarder> pointer_forwarder;
  std::unique_ptr<PointerThread> pointer_thread;
};

// The shell's own start steps besides app_ready, the overlay window and the switches.
void add_process_start_steps(StartSteps& steps, Process& p, ShellServices& shell) {
  Application& app = *p.app;

  // The sign-in URL scheme for the current user, again on every start; failures ignored.
  steps.push_back(StartStep::of("register_auth_scheme", [&p] {
    auto exe = p.paths->executable_path();
    if (!exe) return;
    (void)platform::register_url_scheme(*exe, std::string(kAuthScheme), p.context.identifier);
  }));

  // Sign-in URLs among the start arguments, then the ones a later launch brought while
  // the modules were being built.
  steps.push_back(StartStep::of("handle_auth_callbacks", [&p, &app] {
    for (const auto& url : auth_urls_in_args(p.args)) app.account.deliver_auth_url(url);
    p.early_auth_urls.set_handler([&app](const std::string& url) { app.account.deliver_auth_url(url); });
  }));

  steps.push_back(StartStep::of("cursor_forward_loop", [&p, &shell]() -> StartResult {
    p.pointer_forwarder = std::make_shared<PointerForwarder>(shell.windows, shell.pointer);
    p.pointer_thread = std::make_unique<PointerThread>(shell.windows, p.pointer_forwarder);
    if (!p.pointer_thread->start()) return std::unexpected(SetupError{true, "failed to spawn thread"});
    return {};
  }));

  // The overlay settings 200 ms after start-up, and the splash sequence with its two
  // bundle syncs; both wait and block, so they run on the blocking pool.
  steps.push_back(StartStep::of("push_overlay_settings", [&p, &app, &shell] {
    p.runtime.post_blocking([&app, &shell] { push_overlay_settings(shell.windows, *app.settings.store()); });
  }));
  steps.push_back(StartStep::of("splash_bootstrap", [&p, &app, &shell] {
    p.runtime.post_blocking([&app, &shell] {
      SplashDeps deps{shell.windows, *app.log, {}, [&app](const BundleSpec& spec) { return app.assets.sync(spec); }};
      splash_bootstrap(deps, app.folders.app_data_dir, app.folders.models_dir);
      // The restore offer may have gone out before the dashboard's page listened.
      app.account.keep_offering_restore();
    });
  }));

  steps.push_back(StartStep::of("build_tray", [&p, &app, &shell]() -> StartResult {
    p.tray = std::make_unique<TrayController>(shell.windows, shell.exit, [&app] { app.trade.tray_toggle(); });
    auto built = shell.build_tray([&p](std::string_view id) { p.tray->on_menu_event(id); });
    if (!built) return std::unexpected(SetupError{false, built.error()});
    return {};
  }));
}

}  // namespace

int run_application(Context& context, const std::vector<std::string>& args) {
  platform::prepare_process();
  auto* p = new Process(context);  // lives until the process ends

  ShellParts parts;
  parts.args = args;
  p->args = args;
  // "Quit" ends the process with nothing torn down (the engine, the workers and the
  // pointer thread included).
  parts.end_process_after_loop = true;
  parts.on_second_launch = [p](std::vector<std::string> later_args) {
    // A later launch brings the dashboard to the front and hands on its sign-in URLs.
    if (p->tray) p->tray->bring_dashboard_forward();
    for (const auto& url : auth_urls_of_launch(later_args)) p->early_auth_urls.deliver(url);
  };
  parts.setup = [p, args](ShellServices& shell) -> std::expected<Dispatcher*, std::string> {
    p->log->set_emitter([&shell](std::string_view event, const Json& payload) {
      echo_log_problem(payload);
      shell.windows.emit_all(event, payload);
    });

    // The first half: the folders and every module, in dependency order.
    auto folders = prepare_app_folders(p->context.identifier, *p->paths);
    if (!folders) end_process(folders.error());
    PlatformParts platform{*p->paths,
                           shell.windows,
                           &shell.clipboard,
                           &shell.opener,
                           p->probe.get(),
                           &platform::make_secret_protector,
                           engine_services(*folders, *p->log),
                           api_base_url,
                           p->update_framework.get(),
                           p->installer_launcher.get()};
    const auto exe = p->paths->executable_path();
    p->restarter = platform::make_restarter(exe.value_or(std::filesystem::path()), args, [&shell] { shell.exit(0); });
    platform.restarter = p->restarter.get();
    if (exe) {
      p->autostart = platform::make_autostart(p->context.identifier, *exe);
      platform.autostart = p->autostart.get();
    }
    p->app = std::make_unique<Application>(p->context, std::move(*folders), std::move(platform), p->runtime, p->log);
    p->dispatcher = std::make_unique<commands::CommandDispatcher>(p->app->command_registry(), &p->runtime);
    p->dispatcher->set_ready();
    // The protection key is looked up (or made) off the main thread, so that a key store
    // that cannot be reached is reported once, before anything needs it.
    p->runtime.post_blocking([store = p->app->settings.store()] { store->check_protection(); });
    // item-img requests are answered from disk from now on (404 until here).
    shell.set_image_handler([app = p->app.get()](const std::string& path) {
      ImageResponse answer = app->assets.serve_image(path);
      ServedPage page;
      page.status = answer.status;
      page.content_type = answer.content_type();
      page.body = std::move(answer.body);
      page.headers = std::move(answer.headers);
      return page;
    });

    // The second half: the start steps in their fixed order.
    StartSteps steps;
    p->app->add_start_steps(steps);
    add_shell_start_steps(steps, shell.windows, args);
    add_process_start_steps(steps, *p, shell);
    auto done = run_start_steps(steps);
    if (!done) {
      if (done.error().fatal) end_process(done.error().message);
      return std::unexpected(done.error().message);
    }
    return p->dispatcher.get();
  };
  return run_shell(context, std::move(parts));
}

int run_headless(Context& context, const std::vector<std::string>& /*args*/) {
  auto* p = new Process(context);  // lives until the process ends
  static NoWindows no_windows;
  auto folders = prepare_app_folders(context.identifier, *p->paths);
  if (!folders) end_process(folders.error());
  PlatformParts platform{*p->paths, no_windows,  nullptr, nullptr, nullptr, &platform::make_secret_protector,
                         {},        api_base_url};
  p->app = std::make_unique<Application>(context, std::move(*folders), std::move(platform), p->runtime, p->log);
  wait_for_termination_signal();
  return 0;
}

}  // namespace vesko
