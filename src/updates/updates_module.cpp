/*
 * Builds the updater and its window from the given services and offers them as commands, a start
 * step and the paths a wipe covers. Status payloads go from the updater through on_status to the
 * window, whose delayed hides run as coroutines on the runtime. Blocking checks and installs go to
 * the runtime's blocking pool. Without a runtime there is no updater window, the asynchronous
 * commands answer an error and the periodic check does not start.
 */
#include "updates/updates_module.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

namespace vesko::updates {
namespace {

// A timer on the calling coroutine's executor; false once the runtime is stopping.
Task<bool> runtime_sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  std::error_code ec;
  // redirect_error puts a cancelled wait into ec instead of throwing, so a stop reaches the
  // callers as a plain false.
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// Drops fn when the sleep was cut short, so a pending hide does not run during shutdown.
Task<void> run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Not in the condition itself: GCC 12 miscompiles a co_await there.
  const bool due = co_await runtime_sleep(delay);
  if (due) fn();
}

}  // namespace

UpdatesModule::UpdatesModule(UpdatesServices services) : services_(std::move(services)) {
  UpdaterDeps deps;
  deps.running_version = services_.running_version;
  deps.api_base_url = services_.api_base_url;
  deps.http = services_.http;
  deps.events = services_.windows;
  deps.framework = services_.framework;
  deps.launcher = services_.launcher;
  deps.download_dir = services_.download_dir;
  deps.hold = hold_;
  if (services_.windows && services_.runtime) {
    Runtime* runtime = services_.runtime;
    window_.emplace(*services_.windows, [runtime](std::chrono::milliseconds delay, std::function<void()> fn) {
      runtime->spawn(run_after(delay, std::move(fn)));
    });
    // Both callbacks capture this and reach into window_; they stay valid because the module can
    // be neither copied nor moved.
    deps.on_status = [this](const Json& payload) { window_->on_status(payload); };
    deps.on_available = [this] { window_->prepare(); };
  }
  // window_ is declared before updater_, so the updater, which calls into the window, is destroyed
  // first.
  updater_ = std::make_unique<Updater>(std::move(deps));
}

void UpdatesModule::register_commands(CommandRegistry& registry) {
  // The handlers keep this raw pointer, so the module must outlive every command call.
  Updater* u = updater_.get();
  Runtime* runtime = services_.runtime;
  // The versions page calls them.
  auto spec = [](std::string name, CommandKind kind) {
    return CommandSpec{std::move(name), kind, {AppWindow::Dashboard}};
  };

  registry.add(spec("get_update_info", CommandKind::Sync), [u]() -> CommandResult { return u->update_info(); });

  registry.add_task(spec("trigger_update_check", CommandKind::Async),
                    [u, runtime](const CommandCall& call) -> Task<CommandResult> {
                      if (!runtime) co_return std::unexpected(not_available_error(call.name()));
                      // Named: GCC 12 destroys a lambda temporary inside a co_await expression twice.
                      auto job = [u] { return u->check_for_update(); };
                      co_return co_await runtime->run_blocking(std::move(job));
                    });

  registry.add_task(spec("install_update", CommandKind::Async),
                    [u, runtime](const CommandCall& call) -> Task<CommandResult> {
                      if (!runtime) co_return std::unexpected(not_available_error(call.name()));
                      auto job = [u] { return u->install_update(); };
                      auto r = co_await runtime->run_blocking(std::move(job));
                      if (!r) co_return std::unexpected(r.error());
                      // A finished install has no value to report, so the page gets null; a
                      // failure carries its text.
                      co_return Json(nullptr);
                    });

  registry.add_task(spec("velopack_check", CommandKind::Async),
                    [u, runtime](const CommandCall& call) -> Task<CommandResult> {
                      if (!runtime) co_return std::unexpected(not_available_error(call.name()));
                      co_return co_await u->velopack_check(*runtime);
                    });

  registry.add_task(spec("velopack_update", CommandKind::Async),
                    [u, runtime](const CommandCall& call) -> Task<CommandResult> {
                      if (!runtime) co_return std::unexpected(not_available_error(call.name()));
                      auto r = co_await u->velopack_update(*runtime);
                      if (!r) co_return std::unexpected(r.error());
                      co_return Json(*r);
                    });
}

void UpdatesModule::add_start_steps(StartSteps& steps) {
  steps.push_back(StartStep::of("update_check_loop", [this] { start_update_check_loop(); }));
}

void UpdatesModule::start_update_check_loop() {
  Runtime* runtime = services_.runtime;
  if (!runtime) return;
  Updater* u = updater_.get();
  auto enabled = services_.auto_update_enabled;
  // The result of each check is only stored (and announced when newer); nothing is logged.
  std::function<Task<void>()> check = [runtime, u]() -> Task<void> {
    auto job = [u] { return u->check_for_update(); };  // named: see above
    // A check that throws counts as finished, so the next one still follows after the interval.
    try {
      (void)co_await runtime->run_blocking(std::move(job));
    } catch (...) {
    }
  };
  // A coroutine lambda's captures live in its closure, not in the coroutine frame. Moving check
  // into the loop's by-value parameter keeps them alive across each await.
  runtime->spawn(update_check_loop(runtime_sleep, std::move(check), std::move(enabled)));
}

WrittenPaths UpdatesModule::written_paths() const {
  // Without this, an empty folder would yield the relative path "vesko-updater", which resolves
  // against the working directory.
  if (services_.download_dir.empty()) return {};
  return {{services_.download_dir / kInstallerFolder}};
}

}  // namespace vesko::updates
