// A dispatcher over fakes, with a registered application state whose settings live in a
// temporary folder. `call` dispatches and waits for the one answer.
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

#include "app/app_state.h"
#include "commands/command_dispatcher.h"
#include "support/fake_desktop.h"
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

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : runtime_(2, 1) {
    windows_.add_window("splash", {.visible = true});
    windows_.add_window("dashboard");
    windows_.add_window("overlay");
    windows_.add_window("updater");
  }
  ~CommandFixture() override { runtime_.stop(); }

  CommandEnv env() {
    CommandEnv e;
    e.app = &app_;
    e.runtime = &runtime_;
    e.windows = &windows_;
    e.clipboard = &clipboard_;
    e.opener = &opener_;
    e.probe = &probe_;
    e.app_version = "3.7.28";
    e.backend_running = [this](const AppState&) { return backend_running_; };
    return e;
  }

  CommandDispatcher& dispatcher() {
    if (!dispatcher_) {
      CommandRegistry registry = make_default_registry();
      if (add_commands) add_commands(registry);
      dispatcher_.emplace(env(), std::move(registry));
    }
    return *dispatcher_;
  }
  // Registers the commands of modules outside the default registry, before the first call.
  std::function<void(CommandRegistry&)> add_commands;

  std::shared_ptr<AppState> register_state() {
    auto state = std::make_shared<AppState>();
    state->settings = SettingsStore::load(dir_.path() / "settings.json",
                                          std::make_shared<vesko::test::FakeSecretProtector>(), app_.log());
    state->sync = std::make_shared<SyncState>();
    state->logs = app_.log();
    state->debug_captures_dir = dir_.path() / "pettora-overlay" / "debug_captures";
    EXPECT_TRUE(app_.register_state(state));
    return state;
  }

  // Dispatches from `window` and waits for the answer; fails the test on a second one.
  CommandResult call(const std::string& command, const Json& args = Json::object(),
                     const std::string& window = "dashboard") {
    ReplyBox box;
    dispatcher().dispatch(window, command, args, box.reply());
    EXPECT_TRUE(box.wait()) << command << " gave no answer";
    EXPECT_EQ(box.count(), 1u) << command;
    if (box.answers.empty()) return std::unexpected(std::string("no answer"));
    return box.answers.front();
  }

  static Json ok(const CommandResult& r) {
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error());
    return r.has_value() ? *r : Json("<error>");
  }
  static std::string err(const CommandResult& r) {
    EXPECT_FALSE(r.has_value()) << (r.has_value() ? to_json(*r) : "");
    return r.has_value() ? "<ok>" : r.error();
  }

  vesko::test::TempDir dir_;
  AppHandle app_;
  Runtime runtime_;
  vesko::test::FakeWindowHost windows_;
  vesko::test::FakeClipboard clipboard_;
  vesko::test::FakeOpener opener_;
  vesko::test::FakeProcessProbe probe_;
  bool backend_running_ = false;
  std::optional<CommandDispatcher> dispatcher_;
};

}  // namespace vesko::commands::test
