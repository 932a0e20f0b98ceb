/*
 * Drives the overlay's toggle, start, stop and tray entry points against a fake spawner and a fake
 * window host, and checks what each leaves behind: an engine process, window calls,
 * "status-changed" events and log entries. Toggle and start are coroutines on the runtime that
 * wait for work on the main thread, so the fixture's toggle() and start() run them while the test
 * thread plays that part. Stop and tray calls are made directly; window work they post takes
 * effect only at run_posted(). A test that expects a launch must call install_engine() first,
 * since a start fails while the engine file is absent.
 */
#include "trade/overlay_control.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_process.h"
#include "support/fake_window_host.h"
#include "support/main_pump.h"
#include "support/trade_world.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = world.services();
    s.spawner = spawner;
    // Two folders deep, so that a test can put a models folder at x/data/models, beside the
    // executable's own folder x/y.
    s.executable_path = world.dir.path() / "x" / "y" / "vesko";
    world.control.backend->set_services(std::move(s));
    windows.add_window("overlay");
    windows.add_window("dashboard");
  }
  // The file only has to exist at this path: the fake spawner records the launch and never
  // executes it, so one byte of content will do.
  void install_engine() {
    auto p = world.control.folders.app_data_dir / "native-backend" / "ZavazEdizez.exe";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Counts broadcasts only: a "status-changed" sent to a single window would not appear here, and
  // a test comparing the list would fail.
  std::vector<Json> status_events() {
    std::vector<Json> out;
    for (const auto& e : windows.events())
      if (e.event == "status-changed" && e.target == "*") out.push_back(e.payload);
    return out;
  }
  // Needs at least one spawn before it, since back() on an empty list is undefined.
  std::vector<std::string> last_args() { return spawner->spawns().back().args; }
  bool running() { return world.control.backend->is_running(); }
  // The value is the new state: true when the call started the engine, false when it stopped it.
  std::expected<bool, std::string> toggle() {
    return test::await_with_main<std::expected<bool, std::string>>(
        runtime, windows, [this] { return toggle_overlay(world.control, windows); });
  }
  std::expected<void, std::string> start() {
    return test::await_with_main<std::expected<void, std::string>>(
        runtime, windows, [this] { return start_overlay(world.control, windows); });
  }

  std::shared_ptr<test::FakeSpawner> spawner = std::make_shared<test::FakeSpawner>();
  test::FakeWindowHost windows;
  test::TradeWorld world;
  // Declared last and so destroyed first, while the world and the windows that its coroutines
  // refer to still exist.
  Runtime runtime{1, 1};
};

TEST_F(OverlayTest, ToggleStartsShowsFocusesThenStopsAndHides) {
  install_engine();
  auto first = toggle();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_TRUE(running());
  windows.run_posted();
  EXPECT_TRUE(windows.window("overlay").visible);
  // The whole list is compared, so the order counts too: the window is shown before it is given
  // the focus.
  EXPECT_EQ(windows.calls(), (std::vector<std::string>{"show overlay", "focus overlay"}));
  EXPECT_TRUE(world.has_log("app", "info", "overlay window show=Ok(()) focus=Ok(())"));
  EXPECT_EQ(status_events(), (std::vector<Json>{Json{{"running", true}}}));
  // The command's launch: the models folder as it is, the default interval.
  EXPECT_EQ(last_args()[1], world.control.folders.models_dir.string());

  auto second = toggle();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  windows.run_posted();
  EXPECT_FALSE(running());
  EXPECT_TRUE(spawner->child(0)->terminated());
  EXPECT_FALSE(windows.window("overlay").visible);
  // The event list grows over the whole test, so the stop is seen as a second entry behind the one
  // from the start.
  EXPECT_EQ(status_events(), (std::vector<Json>{Json{{"running", true}}, Json{{"running", false}}}));
}

TEST_F(OverlayTest, AnswersOnlyAfterTheWindowWorkAndTheEvent) {
  install_engine();
  // The second pass depends on the first: the engine started with true is still running, so the
  // same call now stops it.
  for (const bool starting : {true, false}) {
    SCOPED_TRACE(starting);
    std::promise<std::expected<bool, std::string>> done;
    auto answer = done.get_future();
    // Spawned by hand rather than through toggle(), because that helper runs the posted work and
    // the next check needs a main thread that does nothing.
    runtime.spawn([&]() -> Task<void> { done.set_value(co_await toggle_overlay(world.control, windows)); });
    // Nothing has run on the main thread yet: no answer either.
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
    while (answer.wait_for(1ms) != std::future_status::ready) windows.run_posted();
    ASSERT_TRUE(answer.get().has_value());
    EXPECT_EQ(windows.window("overlay").visible, starting);
    // Read with no further run_posted(): the event must already be out when the answer arrives.
    EXPECT_EQ(status_events().back(), (Json{{"running", starting}}));
  }
  // The same wait for start_overlay. It sends no event, so only the window shows that the work
  // came before the answer.
  std::promise<std::expected<void, std::string>> started;
  auto answer = started.get_future();
  runtime.spawn([&]() -> Task<void> { started.set_value(co_await start_overlay(world.control, windows)); });
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
  while (answer.wait_for(1ms) != std::future_status::ready) windows.run_posted();
  EXPECT_TRUE(answer.get().has_value());
  EXPECT_TRUE(windows.window("overlay").visible);
}

TEST_F(OverlayTest, MissingEngineChangesNothing) {
  auto r = toggle();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ZavazEdizez.exe not found");
  auto s = start();
  ASSERT_FALSE(s.has_value());
  // The two commands word the same failure differently: start adds a hint after an em dash,
  // written here as its three UTF-8 bytes.
  EXPECT_EQ(s.error(), "ZavazEdizez.exe not found \xE2\x80\x94 build the native backend first");
  EXPECT_EQ(windows.posted_count(), 0u);
  EXPECT_FALSE(running());
  EXPECT_EQ(spawner->spawn_count(), 0u);
  // The tray has no caller to answer, so its failure is checked by what is absent. The two checks
  // below cover the toggle and the start above as well.
  tray_toggle_overlay(world.control, windows);
  EXPECT_TRUE(windows.events().empty());
  EXPECT_TRUE(world.log->entries().empty());
}

TEST_F(OverlayTest, LaunchFailureIsAnsweredWithoutEventOrWindowChange) {
  install_engine();
  // The failure stays set, so it meets the toggle and the later start alike, and both must pass
  // the spawner's text on unchanged.
  spawner->fail_with("spawn: Permission denied (os error 13)");
  auto r = toggle();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "spawn: Permission denied (os error 13)");
  EXPECT_EQ(windows.posted_count(), 0u);
  EXPECT_EQ(start().error(), "spawn: Permission denied (os error 13)");
}

TEST_F(OverlayTest, SettingsShapeTheLaunch) {
  install_engine();
  // Numbers are passed in their shortest form and without a range check, so 1 gives "1" and -1
  // gives "-1"; null or a text such as "0.5" falls back to "0.25". Only the boolean true turns
  // debug captures on: the text "true" and the number 1 do not.
  struct Case {
    Json interval;
    Json capture;
    std::string expected_interval;
    bool expect_debug;
  } cases[] = {
      {Json(), Json(), "0.25", false},
      {Json(1), Json(true), "1", true},
      {Json(2.5), Json(false), "2.5", false},
      {Json("0.5"), Json("true"), "0.25", false},
      {Json(std::uint64_t{3}), Json(1), "3", false},
      {Json(-1), Json(nullptr), "-1", false},
  };
  for (const auto& c : cases) {
    // Settings are read at launch. Each pass ends with the engine stopped, so the next toggle
    // starts a new one with the new values.
    world.control.settings->set("captureInterval", c.interval);
    world.control.settings->set("captureWindow", c.capture);
    ASSERT_TRUE(toggle().value());
    auto args = last_args();
    ASSERT_GE(args.size(), 8u);
    EXPECT_EQ(args[5], c.expected_interval) << c.interval.dump();
    // Eight arguments are the plain launch and the debug pair makes ten. The size is tested first,
    // so that args[8] and args[9] are not read from a shorter list.
    bool debug =
        args.size() == 10 && args[8] == "--debug" && args[9] == world.control.folders.debug_captures_dir.string();
    EXPECT_EQ(debug, c.expect_debug) << c.capture.dump();
    EXPECT_FALSE(toggle().value());

    // The tray never passes the debug folder.
    tray_toggle_overlay(world.control, windows);
    ASSERT_TRUE(running());
    EXPECT_EQ(last_args().size(), 8u);
    // The tray leaves out the debug folder but still follows the interval setting.
    EXPECT_EQ(last_args()[5], c.expected_interval);
    tray_toggle_overlay(world.control, windows);
    ASSERT_FALSE(running());
  }
}

TEST_F(OverlayTest, StartSearchesTheModelsFolderAndToggleDoesNot) {
  install_engine();
  // An existing but empty folder must not satisfy the search: a development build goes on to
  // x/data/models, while other builds keep the configured folder.
  fs::create_directories(world.control.folders.models_dir);  // empty
  auto found = world.dir.path() / "x" / "data" / "models";
  fs::create_directories(found);
#if VESKO_DEV_BUILD
  auto expected = found;
#else
  auto expected = world.control.folders.models_dir;
#endif
  ASSERT_TRUE(start());
  EXPECT_EQ(last_args()[1], expected.string());
  stop_overlay(world.control, windows);
  ASSERT_TRUE(toggle().value());
  EXPECT_EQ(last_args()[1], world.control.folders.models_dir.string());
  ASSERT_FALSE(toggle().value());
  // The engine is stopped at this point, so the tray starts one, and it picks the models folder as
  // start does, not as toggle does.
  tray_toggle_overlay(world.control, windows);
  EXPECT_EQ(last_args()[1], expected.string());
}

TEST_F(OverlayTest, StartWhileRunningShowsWithoutASecondEngine) {
  install_engine();
  ASSERT_TRUE(start());
  // A second start succeeds and only shows the window again. Neither call asks for the focus,
  // unlike a toggle.
  ASSERT_TRUE(start());
  windows.run_posted();
  EXPECT_EQ(spawner->spawn_count(), 1u);
  EXPECT_EQ(windows.calls(), (std::vector<std::string>{"show overlay", "show overlay"}));
  EXPECT_TRUE(windows.events().empty()) << "start_overlay sends no event";
  EXPECT_TRUE(world.log->entries().empty());
}

TEST_F(OverlayTest, StopWhileNothingRunsHidesTheOverlay) {
  // Made visible by hand, because no engine was started: the stop has to hide the window even when
  // there is no process to end.
  windows.edit("overlay", [](test::FakeWindow& w) { w.visible = true; });
  stop_overlay(world.control, windows);
  windows.run_posted();
  EXPECT_FALSE(windows.window("overlay").visible);
  EXPECT_TRUE(windows.events().empty());
}

TEST_F(OverlayTest, WindowTroubleIsLoggedAndTheStartStillCounts) {
  install_engine();
  // A failed show does not keep the focus from being tried, and both results land in one info
  // entry.
  windows.fail("show");
  ASSERT_TRUE(toggle().value());
  windows.run_posted();
  EXPECT_TRUE(world.has_log("app", "info", "overlay window show=Err(show failed) focus=Ok(())"));
  ASSERT_FALSE(toggle().value());
  windows.run_posted();

  // With no window at all the start still succeeds and is still announced; the log alone tells of
  // the trouble.
  windows.remove_window("overlay");
  ASSERT_TRUE(toggle().value());
  windows.run_posted();
  EXPECT_TRUE(world.has_log("app", "error", "overlay window handle missing"));
  EXPECT_EQ(status_events().back(), (Json{{"running", true}}));
}

TEST_F(OverlayTest, TrayToggleLeavesTheWindowAlone) {
  install_engine();
  tray_toggle_overlay(world.control, windows);
  EXPECT_TRUE(running());
  EXPECT_TRUE(overlay_running(world.control));
  tray_toggle_overlay(world.control, windows);
  EXPECT_FALSE(running());
  // Nothing is posted at all, which is stricter than finding the window unchanged. The events are
  // still sent, so listeners learn of the change.
  EXPECT_EQ(windows.posted_count(), 0u);
  EXPECT_TRUE(windows.calls().empty());
  EXPECT_EQ(status_events(), (std::vector<Json>{Json{{"running", true}}, Json{{"running", false}}}));
}

// No engine was started, so there is no connection: the command is answered with success and a
// null value, not with an error.
TEST_F(OverlayTest, BackendCommandWithoutConnectionIsDropped) {
  auto r = backend_command(world.control, Json{{"type", "focus_roblox"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_null());
}

}  // namespace
}  // namespace vesko
