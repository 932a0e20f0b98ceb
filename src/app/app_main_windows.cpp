// The composition root's Windows half: builds the platform services, hands them to
// the application (app/application.h) and runs the core without windows. The webview
// shell is not part of the Windows build, so only VESKO_HEADLESS=1 runs.
#include "app/app_main.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "account/auth.h"
#include "app/application.h"
#include "app/no_windows.h"
#include "app/setup_sequence.h"
#include "app/splash_sequence.h"
#include "app/startup.h"
#include "common/fatal.h"
#include "common/runtime.h"
#include "platform/platform_factory.h"
#include "platform/windows/console_windows.h"

namespace vesko {
namespace {

// A later launch with this argument ends the running core.
constexpr std::string_view kQuitArgument = "--quit";

// Set once by whoever asks the process to end; the main thread waits for it.
class QuitRequest {
 public:
  void request() {
    {
      std::lock_guard lk(mu_);
      requested_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return requested_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
};

// Ends the process with `code` without running static destructors while the runtime's
// threads still work (the application state is never torn down).
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// Everything the running process holds. Created once and never torn down.
struct Process {
  explicit Process(Context& ctx) : context(ctx) {}

  Context& context;
  std::unique_ptr<platform::Paths> paths = platform::make_paths();
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  Runtime runtime{4, 4};
  NoWindows windows;
  std::unique_ptr<platform::ProcessProbe> probe = platform::make_process_probe();
  std::unique_ptr<platform::Opener> opener = platform::make_opener();
  std::unique_ptr<platform::Clipboard> clipboard = platform::make_clipboard();
  std::unique_ptr<platform::UpdateFramework> update_framework = platform::make_update_framework();
  QuitRequest quit;
  std::unique_ptr<platform::InstallerLauncher> installer_launcher = platform::make_installer_launcher([this] {
    quit.request();
    return true;
  });
  std::vector<std::string> args;
  // Sign-in URLs of later launches wait here until the modules exist.
  AuthUrlQueue early_auth_urls;
  std::unique_ptr<Application> app;
};

// The engine's process spawner, and its pipe connector, which accepts only a pipe served
// by the engine this process started.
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

// Without a window to show them in, the app log's lines go to standard error.
void print_log_entry(std::string_view event, const Json& payload) {
  if (event != "log-entry" || !payload.is_object()) return;
  auto text = [&payload](const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::fprintf(stderr, "[%s] %s: %s\n", text("level").c_str(), text("source").c_str(), text("message").c_str());
  std::fflush(stderr);
}

// The shell's start steps that need no window: the sign-in scheme, the sign-in URLs of the
// start and of later launches, and the splash sequence, whose two bundle syncs bring the
// engine and its models up to date.
void add_headless_start_steps(StartSteps& steps, Process& p) {
  Application& app = *p.app;

  steps.push_back(StartStep::of("app_ready", [&p] { p.windows.emit_all(kAppReadyEvent, Json(nullptr)); }));

  // The sign-in URL scheme for the current user, again on every start; failures ignored.
  steps.push_back(StartStep::of("register_auth_scheme", [&p] {
    auto exe = p.paths->executable_path();
    if (!exe) return;
    (void)platform::register_url_scheme(*exe, std::string(kAuthScheme), p.context.identifier);
  }));

  steps.push_back(StartStep::of("handle_auth_callbacks", [&p, &app] {
    for (const auto& url : auth_urls_in_args(p.args)) app.account.deliver_auth_url(url);
    p.early_auth_urls.set_handler([&app](const std::string& url) { app.account.deliver_auth_url(url); });
  }));

  steps.push_back(StartStep::of("splash_bootstrap", [&p, &app] {
    p.runtime.post_blocking([&p, &app] {
      SplashDeps deps{p.windows, *app.log, {}, [&app](const BundleSpec& spec) { return app.assets.sync(spec); }};
      splash_bootstrap(deps, app.folders.app_data_dir, app.folders.models_dir);
      app.log->info("app", "start-up finished");
    });
  }));
}

}  // namespace

int run_application(Context&, const std::vector<std::string>&) {
  std::fprintf(stderr,
               "This build has no window shell. Start it with VESKO_HEADLESS=1 to run the core without windows.\n");
  finish(1);
}

int run_headless(Context& context, const std::vector<std::string>& args) {
  auto* p = new Process(context);  // lives until the process ends
  p->args = args;
  p->log->set_emitter(&print_log_entry);

  // One core per user: a later launch hands its arguments over and ends with code 0.
  static const std::unique_ptr<platform::SingleInstance> instance = platform::make_single_instance(context.identifier);
  const std::vector<std::string> forwarded(args.begin() + (args.empty() ? 0 : 1), args.end());
  auto first = instance->acquire(forwarded);
  if (!first) end_process("error while running the application: " + first.error());
  if (!*first) finish(0);
  // "--quit" with no core running: there is nothing to end.
  if (std::find(forwarded.begin(), forwarded.end(), kQuitArgument) != forwarded.end()) finish(0);
  instance->on_second_launch([p](std::vector<std::string> later_args) {
    for (const auto& a : later_args) {
      if (a == kQuitArgument) {
        p->log->info("app", "quit requested by a later launch");
        p->quit.request();
        return;
      }
    }
    for (const auto& url : auth_urls_of_launch(later_args)) p->early_auth_urls.deliver(url);
  });
  (void)platform::on_console_control([p] { p->quit.request(); });

  // The first half: the folders and every module, in dependency order.
  platform::prepare_process();
  auto folders = prepare_app_folders(context.identifier, *p->paths);
  if (!folders) end_process(folders.error());
  PlatformParts platform{*p->paths,
                         p->windows,
                         p->clipboard.get(),
                         p->opener.get(),
                         p->probe.get(),
                         &platform::make_secret_protector,
                         engine_services(*p, *folders),
                         api_base_url,
                         p->update_framework.get(),
                         p->installer_launcher.get()};
  p->app = std::make_unique<Application>(context, std::move(*folders), std::move(platform), p->runtime, p->log);
  // The protection key is checked off the main thread, so that a failure is reported once,
  // before anything needs it.
  p->runtime.post_blocking([store = p->app->settings.store()] { store->check_protection(); });

  // The second half: the start steps in their fixed order.
  StartSteps steps;
  p->app->add_start_steps(steps);
  add_headless_start_steps(steps, *p);
  if (auto done = run_start_steps(steps); !done) end_process(done.error().message);

  p->quit.wait();
  finish(0);
}

}  // namespace vesko
