// The application's modules over fakes, with the real command registry and dispatcher:
// folders under a temporary folder, fake windows, clipboard, opener, game check and engine
// spawner, no vendor service, no update framework unless a test sets one. `call` dispatches and waits for the one
// answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "commands/command_dispatcher.h"
#include "support/fake_desktop.h"
#include "support/fake_paths.h"
#include "support/fake_process.h"
#include "support/fake_secret_protector.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

namespace vesko::commands::test {

// Collects the answers of one call; counts them so a second answer is caught.
struct ReplyBox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<CommandResult> answers;

  CommandReply reply() {
    return [this](CommandResult r) {
      std::lock_guard lk(mu);
      answers.push_back(std::move(r));
      cv.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, [this] { return !answers.empty(); });
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return answers.size();
  }
};

// Dispatches `command` from `window` and waits for its answer; fails the test when none
// comes or a second one does.
// `play_main` runs what the command posted to the main thread, while the answer is awaited.
inline CommandResult call_once(CommandDispatcher& dispatcher, const std::string& command, const Json& args,
                               const std::string& window, const std::function<void()>& play_main = {}) {
  ReplyBox box;
  dispatcher.dispatch(window, command, args, box.reply());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!box.wait(std::chrono::milliseconds(1)) && std::chrono::steady_clock::now() < deadline)
    if (play_main) play_main();
  EXPECT_TRUE(box.count() > 0) << command << " gave no answer";
  EXPECT_EQ(box.count(), 1u) << command;
  if (box.answers.empty()) return std::unexpected(std::string("no answer"));
  return box.answers.front();
}

// The value of a successful answer (the test fails on an error), or the text of a failed one.
inline Json ok_of(const CommandResult& r) {
  EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error());
  return r.has_value() ? *r : Json("<error>");
}
inline std::string err_of(const CommandResult& r) {
  EXPECT_FALSE(r.has_value()) << (r.has_value() ? to_json(*r) : "");
  return r.has_value() ? "<ok>" : r.error();
}

inline const Context& test_context() {
  static const Context context = [] {
    auto c = build_app_context();
    if (!c) std::abort();
    return *c;
  }();
  return context;
}

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : runtime_(2, 1), paths_(dir_.path()) {
    windows_.add_window("splash", {.visible = true});
    windows_.add_window("dashboard");
    windows_.add_window("overlay");
    windows_.add_window("updater");
  }
  ~CommandFixture() override {
    if (app_) stop_backend(*app_->trade.backend());
    runtime_.stop();
  }

  // The modules, built on first use.
  Application& app() {
    if (!app_) {
      auto folders = prepare_app_folders(test_context().identifier, paths_);
      EXPECT_TRUE(folders) << (folders ? "" : folders.error());
      BackendServices engine;
      engine.spawner = spawner_;
      engine.exit_poll_interval = std::chrono::milliseconds(20);
      PlatformParts platform{
          paths_,
          windows_,
          &clipboard_,
          &opener_,
          &probe_,
          [](const std::filesystem::path&) { return std::make_shared<vesko::test::FakeSecretProtector>(); },
          std::move(engine),
          [this] { return api_base_url_; },
          update_framework_,
          installer_launcher_,
          restarter_,
          autostart_};
      app_ = std::make_unique<Application>(test_context(), std::move(*folders), std::move(platform), runtime_, log_);
    }
    return *app_;
  }

  CommandDispatcher& dispatcher() {
    if (!dispatcher_) dispatcher_.emplace(app().command_registry(), &runtime_);
    return *dispatcher_;
  }

  // Dispatches from `window` and waits for the answer, playing the main thread meanwhile
  // (what the command posts there runs here); fails the test on a second answer.
  CommandResult call(const std::string& command, const Json& args = Json::object(),
                     const std::string& window = "dashboard") {
    return call_once(dispatcher(), command, args, window, [this] { windows_.run_posted(); });
  }

  static Json ok(const CommandResult& r) { return ok_of(r); }
  static std::string err(const CommandResult& r) { return err_of(r); }

  vesko::test::TempDir dir_;
  Runtime runtime_;
  vesko::test::FakePaths paths_;
  std::shared_ptr<AppLog> log_ = std::make_shared<AppLog>();
  vesko::test::FakeWindowHost windows_;
  vesko::test::FakeClipboard clipboard_;
  vesko::test::FakeOpener opener_;
  vesko::test::FakeProcessProbe probe_;
  std::shared_ptr<vesko::test::FakeSpawner> spawner_ = std::make_shared<vesko::test::FakeSpawner>();
  // The update path's platform parts; set before the modules are built (none by default).
  platform::UpdateFramework* update_framework_ = nullptr;
  platform::InstallerLauncher* installer_launcher_ = nullptr;
  // The restart after "Wipe" and the start-at-login entry; set before the modules are built.
  platform::Restarter* restarter_ = nullptr;
  Autostart* autostart_ = nullptr;
  std::unique_ptr<Application> app_;
  std::string api_base_url_;  // the vendor service the commands reach, when set
  std::optional<CommandDispatcher> dispatcher_;
};

}  // namespace vesko::commands::test
