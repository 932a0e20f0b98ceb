// The composition root's platform half: builds the platform services through the platform
// factory, hands them to the application (app/application.h) and runs it, with the desktop
// shell and its set-up step, or without windows (VESKO_HEADLESS=1). Both ways build the same
// modules and run the same start steps, apart from those that need a window. Adding a
// feature module changes app/application.{h,cpp}, not this file.
#include "app/app_main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "account/auth.h"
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

// A later launch with this argument ends a core that runs without windows.
constexpr std::string_view kQuitArgument = "--quit";

// Whether a command line (the program path first) passes "--quit".
bool quit_asked(const std::vector<std::string>& args) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), kQuitArgument) != args.end();
}

// Warnings and errors of the app log also go to standard error, for whoever started the
// program from a terminal.
void echo_log_problem(const Json& entry) {
  const std::string level = entry.value("level", "");
  if (level != "warn" && level != "error") return;
  const std::string line =
      "vesko: " + level + ": " + entry.value("source", "") + ": " + entry.value("message", "") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Standard error may be buffered (the Windows C runtime buffers it on a pipe): the line
  // goes out now, not when the buffer fills or the process ends.
  std::fflush(stderr);
}

// Without a window to show them in, every line of the app log goes to standard error.
void print_log_entry(std::string_view event, const Json& payload) {
  if (event != "log-entry" || !payload.is_object()) return;
  auto text = [&payload](const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::fprintf(stderr, "[%s] %s: %s\n", text("level").c_str(), text("source").c_str(), text("message").c_str());
  std::fflush(stderr);
}

// Ends the process with `code` without running static destructors while the runtime's
// threads still work (the application state is never torn down).
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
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
  std::unique_ptr<platform::UpdateFramework> update_framework =
      platform::make_update_framework(update_framework_setup());
  // The opener and the clipboard of a process without windows (with windows the shell's).
  std::unique_ptr<platform::Opener> opener;
  std::unique_ptr<platform::Clipboard> clipboard;
  // Ends the process the way it runs (the shell's loop, or the headless wait); set before
  // the modules exist.
  std::function<void()> quit;
  std::unique_ptr<platform::InstallerLauncher> installer_launcher = platform::make_installer_launcher([this] {
    if (!quit) return false;
    quit();
    return true;
  });
  std::vector<std::string> args;
  // Sign-in URLs of later launches wait here until the modules exist.
  AuthUrlQueue early_auth_urls;
  std::unique_ptr<platform::Restarter> restarter;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<Application> app;
  // With windows only.
  std::unique_ptr<commands::CommandDispatcher> dispatcher;
  std::unique_ptr<TrayController> tray;
  std::shared_ptr<PointerForwarder> pointer_forwarder;
  std::unique_ptr<PointerThread> pointer_thread;
};

// The engine's process spawner, and its pipe connector, which accepts only a pipe served
// by the engine this process started where the system can tell.
BackendServices engine_services(Process& p, const AppFolders& folders) {
  platform::EngineChannelPlace place{folders.private_dir, folders.private_dir_error,
                                     [&p]() -> std::optional<unsigned long> {
                                       if (!p.app) return std::nullopt;
                                       const auto pid = p.app->trade.backend()->child_pid();
                                       if (!pid || *pid <= 0) return std::nullopt;
                                       return static_cast<unsigned long>(*pid);
                                     }};
  auto channel = platform::make_engine_channel(place);
  if (!channel.error.empty()) p.log->error("app", channel.error);
  BackendServices services;
  services.spawner = std::move(channel.spawner);
  services.pipes = std::move(channel.pipes);
  services.child_env = std::move(channel.child_env);
  return services;
}

// The first half of set-up, the same with and without windows: the folders and every
// module, in dependency order. `windows` and the desktop services outlive the process.
void build_application(Process& p, platform::WindowHost& windows, platform::Clipboard* clipboard,
                       platform::Opener* opener) {
  auto folders = prepare_app_folders(p.context.identifier, *p.paths);
  if (!folders) end_process(folders.error());
  auto engine = engine_services(p, *folders);
  PlatformParts platform{*p.paths,
                         windows,
                         clipboard,
                         opener,
                         p.probe.get(),
                         &platform::make_secret_protector,
                         std::move(engine),
                         api_base_url,
                         p.update_framework.get(),
                         p.installer_launcher.get()};
  const auto exe = p.paths->executable_path();
  p.restarter = platform::make_restarter(exe.value_or(std::filesystem::path()), p.args, [&p] { p.quit(); });
  platform.restarter = p.restarter.get();
  if (exe) {
    p.autostart = platform::make_autostart(p.context.identifier, *exe);
    platform.autostart = p.autostart.get();
  }
  p.app = std::make_unique<Application>(p.context, std::move(*folders), std::move(platform), p.runtime, p.log);
  // The protection key is looked up (or made) off the main thread, so that a key store
  // that cannot be reached is reported once, before anything needs it.
  p.runtime.post_blocking([store = p.app->settings.store()] { store->check_protection(); });
}

// The process's own start steps besides the modules' and the shell's: the sign-in scheme,
// the sign-in URLs of the start and of later launches, and the splash sequence, whose two
// bundle syncs bring the engine and its models up to date. With windows (`shell` set) also
// the pointer thread, the overlay settings and the tray.
void add_process_start_steps(StartSteps& steps, Process& p, platform::WindowHost& windows, ShellServices* shell) {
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

  // The splash sequence with its two bundle syncs waits and blocks, so it runs on the
  // blocking pool.
  steps.push_back(StartStep::of("splash_bootstrap", [&p, &app, &windows] {
    p.runtime.post_blocking([&app, &windows] {
      SplashDeps deps{windows, *app.log, {}, [&app](const BundleSpec& spec) { return app.assets.sync(spec); }};
      splash_bootstrap(deps, app.folders.app_data_dir, app.folders.models_dir);
      app.log->info("app", "start-up finished");
    });
  }));

  if (!shell) return;

  steps.push_back(StartStep::of("cursor_forward_loop", [&p, shell]() -> StartResult {
    p.pointer_forwarder = std::make_shared<PointerForwarder>(shell->windows, shell->pointer);
    p.pointer_thread = std::make_unique<PointerThread>(shell->windows, p.pointer_forwarder);
    if (!p.pointer_thread->start()) return std::unexpected(SetupError{true, "failed to spawn thread"});
    return {};
  }));

  // The overlay settings 200 ms after start-up; it waits, so it runs on the blocking pool.
  steps.push_back(StartStep::of("push_overlay_settings", [&p, &app, shell] {
    p.runtime.post_blocking([&app, shell] { push_overlay_settings(shell->windows, *app.settings.store()); });
  }));

  steps.push_back(StartStep::of("build_tray", [&p, &app, shell]() -> StartResult {
    p.tray = std::make_unique<TrayController>(shell->windows, shell->exit, [&app] { app.trade.tray_toggle(); });
    auto built = shell->build_tray([&p](std::string_view id) { p.tray->on_menu_event(id); });
    if (!built) return std::unexpected(SetupError{false, built.error()});
    return {};
  }));
}

// The desktop shell, which takes the instance lock itself, with the set-up step inside it.
int run_with_windows(Process* p) {
  // "--quit" (the installer's, before it replaces the program) ends a running copy and
  // never starts one.
  if (quit_asked(p->args)) {
    const auto instance = platform::make_single_instance(p->context.identifier);
    (void)instance->acquire(p->args);
    finish(0);
  }
  ShellParts parts;
  parts.args = p->args;
  // "Quit" ends the process with nothing torn down (the engine, the workers and the
  // pointer thread included).
  parts.end_process_after_loop = true;
  parts.on_second_launch = [p](std::vector<std::string> later_args) {
    if (quit_asked(later_args)) {
      p->log->info("app", "quit requested by a later launch");
      if (p->quit) p->quit();
      return;
    }
    // A later launch brings the dashboard to the front and hands on its sign-in URLs.
    if (p->tray) p->tray->bring_dashboard_forward();
    for (const auto& url : auth_urls_of_launch(later_args)) p->early_auth_urls.deliver(url);
  };
  parts.setup = [p](ShellServices& shell) -> std::expected<Dispatcher*, std::string> {
    p->quit = [&shell] { shell.exit(0); };
    p->log->set_emitter([&shell](std::string_view event, const Json& payload) {
      echo_log_problem(payload);
      shell.windows.emit_all(event, payload);
    });

    build_application(*p, shell.windows, &shell.clipboard, &shell.opener);
    p->dispatcher = std::make_unique<commands::CommandDispatcher>(p->app->command_registry(), &p->runtime);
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
    add_shell_start_steps(steps, shell.windows, p->args);
    add_process_start_steps(steps, *p, shell.windows, &shell);
    auto done = run_start_steps(steps);
    if (!done) {
      if (done.error().fatal) end_process(done.error().message);
      return std::unexpected(done.error().message);
    }
    return p->dispatcher.get();
  };
  return run_shell(p->context, std::move(parts));
}

// Without windows: one instance per user, every module with every start step that needs no
// window, then the headless wait until the system asks the process to end or a later launch
// passes "--quit".
[[noreturn]] void run_without_windows(Process* p) {
  static NoWindows no_windows;
  // Made first, so that a request to end that comes during set-up is held for the wait.
  static const std::unique_ptr<platform::HeadlessLoop> loop = platform::make_headless_loop();
  p->quit = [] { loop->quit(); };
  p->log->set_emitter(&print_log_entry);

  // One instance per user: a later launch hands its arguments over and ends with code 0.
  static std::unique_ptr<platform::SingleInstance> instance = platform::make_single_instance(p->context.identifier);
  auto first = instance->acquire(p->args);
  if (!first) end_process("error while running the application: " + first.error());
  if (!*first) finish(0);
  // "--quit" with nothing running: there is nothing to end.
  if (quit_asked(p->args)) finish(0);
  instance->on_second_launch([p](std::vector<std::string> later_args) {
    if (quit_asked(later_args)) {
      p->log->info("app", "quit requested by a later launch");
      p->quit();
      return;
    }
    for (const auto& url : auth_urls_of_launch(later_args)) p->early_auth_urls.deliver(url);
  });

  p->opener = platform::make_opener();
  p->clipboard = platform::make_clipboard();
  build_application(*p, no_windows, p->clipboard.get(), p->opener.get());

  // The second half: the start steps in their fixed order, those that need a window left out.
  StartSteps steps;
  p->app->add_start_steps(steps);
  steps.push_back(StartStep::of("app_ready", [] { no_windows.emit_all(kAppReadyEvent, Json(nullptr)); }));
  add_process_start_steps(steps, *p, no_windows, nullptr);
  if (auto done = run_start_steps(steps); !done) end_process(done.error().message);

  loop->run();
  // The instance lock goes first, so that the next start finds none left behind.
  instance.reset();
  finish(0);
}

}  // namespace

int run_application(Context& context, const std::vector<std::string>& args) {
  platform::prepare_process();
  auto* p = new Process(context);  // lives until the process ends
  p->args = args;
  if (headless_requested()) run_without_windows(p);
  return run_with_windows(p);
}

}  // namespace vesko
