// The module as the composition root wires it: commands through the dispatcher, the
// start step's first check and its setting gate, the updater window following phases.
#include "updates_fixture.h"

#include "commands/command_dispatcher.h"
#include "support/fake_window_host.h"
#include "unit/commands/command_fixture.h"
#include "updates/updates_module.h"

namespace vesko::updates::test {
namespace {

class Module : public UpdaterFixture {
 public:
  Module() { windows_.add_window("updater"); }
  // The loop and the hide timer run on the runtime: it stops before the module goes.
  ~Module() override { runtime_.stop(); }

  UpdatesModule& module(std::function<bool()> auto_update = nullptr) {
    if (!module_) {
      UpdatesServices s;
      s.runtime = &runtime_;
      s.windows = &windows_;
      s.framework = &framework_;
      s.launcher = &launcher_;
      s.running_version = "3.7.28";
      const std::string base = vendor_.base_url();
      s.api_base_url = [base] { return base; };
      s.download_dir = downloads();
      s.auto_update_enabled = std::move(auto_update);
      module_ = std::make_unique<UpdatesModule>(std::move(s));
    }
    return *module_;
  }
  CommandResult call(const std::string& name) {
    if (!dispatcher_) {
      CommandRegistry registry;
      module().register_commands(registry);
      dispatcher_ = std::make_unique<commands::CommandDispatcher>(std::move(registry), &runtime_);
    }
    commands::test::ReplyBox box;
    dispatcher_->dispatch("dashboard", name, Json::object(), box.reply());
    EXPECT_TRUE(box.wait(std::chrono::seconds(10))) << name;
    EXPECT_EQ(box.count(), 1u) << name;
    return box.answers.empty() ? CommandResult(std::unexpected(std::string("no answer"))) : box.answers.front();
  }
  std::vector<std::string> window_events(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : windows_.events())
      if (e.event == name) out.push_back(to_json(e.payload));
    return out;
  }

  vesko::test::FakeWindowHost windows_;
  std::unique_ptr<UpdatesModule> module_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
};

TEST_F(Module, CommandsAnswerThroughTheDispatcher) {
  EXPECT_EQ(to_json(*call("get_update_info")), to_json(UpdateState::initial()));
  EXPECT_EQ(call("install_update").error(), "No update available");
  const auto checked = call("trigger_update_check");
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ((*checked)["version"], "3.8.0");
  EXPECT_EQ(*call("get_update_info"), *checked);
  EXPECT_EQ(window_events("update-available").size(), 1u);
  EXPECT_EQ(*call("velopack_update"), Json(false));  // the scripted feed has nothing newer
  framework_.set_script(vesko::test::Script().offer("3.9.0"));
  EXPECT_EQ((*call("velopack_check"))["version"], "3.9.0");
}

TEST_F(Module, TheStartStepChecksAtOnceUnlessTheSettingIsOff) {
  module([] { return false; }).start_update_check_loop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(vendor_.request_count("/api/overlay/latest"), 0);
  EXPECT_EQ(module().updater().update_info(), UpdateState::initial());
  // The settings page's "Check" still asks.
  framework_.set_script(vesko::test::Script().offer("3.9.0"));
  EXPECT_EQ((*call("velopack_check"))["version"], "3.9.0");
}

TEST_F(Module, TheStartStepsFirstCheckIsStoredAndAnnounced) {
  module([] { return true; }).start_update_check_loop();
  for (int i = 0; i < 100 && window_events("update-available").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(vendor_.request_count("/api/overlay/latest"), 1);
  EXPECT_EQ(module().updater().update_info()["version"], "3.8.0");
  EXPECT_EQ(window_events("update-available").size(), 1u);
}

// A check that finds a newer version makes the updater window (hidden) before it tells the
// pages, so its page is loaded by the time a download shows it; a check without one does not.
TEST_F(Module, ANewerVersionFoundMakesTheUpdaterWindowAheadOfTheDownload) {
  vesko::test::FakeWindowHost host;
  host.add_creatable("updater");
  UpdatesServices s;
  s.runtime = &runtime_;
  s.windows = &host;
  s.framework = &framework_;
  s.launcher = &launcher_;
  s.running_version = "3.7.28";
  UpdatesModule m(std::move(s));
  framework_.set_script(vesko::test::Script());
  (void)run_task(runtime_, m.updater().velopack_check(runtime_));
  host.run_posted();
  EXPECT_FALSE(host.exists("updater"));
  framework_.set_script(vesko::test::Script().offer("3.9.0"));
  (void)run_task(runtime_, m.updater().velopack_check(runtime_));
  host.run_posted();
  ASSERT_TRUE(host.exists("updater"));
  EXPECT_FALSE(host.window("updater").visible);
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"create updater"}));
}

TEST_F(Module, TheUpdaterWindowFollowsAnUpdateStartedByACommand) {
  framework_.set_script(vesko::test::Script().offer("3.8.0").fail("download", "disk full"));
  EXPECT_EQ(call("velopack_update").error(), "disk full");
  windows_.run_posted();
  EXPECT_TRUE(windows_.window("updater").visible);
  EXPECT_EQ(window_events("updater-status").back(), R"({"message":"disk full","phase":"error"})");
  // It goes once the failure has been readable for a moment.
  for (int i = 0; i < 100 && windows_.window("updater").visible; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    windows_.run_posted();
  }
  EXPECT_FALSE(windows_.window("updater").visible);
}

}  // namespace
}  // namespace vesko::updates::test
