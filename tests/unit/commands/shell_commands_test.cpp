/*
 * Sends shell commands through the dispatcher as a page would and checks both the answer and what
 * reached the fixture's windows, clipboard, folder opener, process probe and log. A call names its
 * window, with the dashboard as the default; ok() takes the answer of a success and err() the text
 * of a failure. Failures are planted in the fixture first, through fail() or an error or answer
 * field, and stay in force for the later calls of that test. Calls, events and settings build up
 * within a test, so checks on counts depend on the order of the calls.
 */
#include "commands/shell_commands.h"
#include "command_fixture.h"
#include "common/fs.h"
#include "common/time.h"

namespace vesko::commands::test {
namespace {

using ShellCommandsTest = CommandFixture;

// The window commands take no target argument: they act on the window the call came from, so the
// updater has to stay as it was.
TEST_F(ShellCommandsTest, WindowOperationsActOnTheCallingWindow) {
  EXPECT_EQ(ok(call("win_minimize", {}, "dashboard")), Json(nullptr));
  EXPECT_TRUE(windows_.window("dashboard").minimized);
  EXPECT_FALSE(windows_.window("updater").minimized);

  EXPECT_EQ(ok(call("win_maximize", {}, "dashboard")), Json(nullptr));
  EXPECT_TRUE(windows_.window("dashboard").maximized);
  // There is no separate restore command. The same call flips the state back, and both directions
  // are checked.
  EXPECT_EQ(ok(call("win_maximize", {}, "dashboard")), Json(nullptr));
  EXPECT_FALSE(windows_.window("dashboard").maximized) << "the second call restores";

  // Only the dashboard's page has a title bar of its own.
  EXPECT_EQ(err(call("win_close", {}, "splash")), "command win_close may not be called from the window \"splash\"");
  EXPECT_TRUE(windows_.exists("splash"));
}

TEST_F(ShellCommandsTest, WinCloseOnTheDashboardOnlyHidesIt) {
  // The window is shown first, so that being hidden afterwards is the command's doing. It must
  // also still exist, because closing would remove it.
  windows_.edit("dashboard", [](auto& w) { w.visible = true; });
  EXPECT_EQ(ok(call("win_close", {}, "dashboard")), Json(nullptr));
  ASSERT_TRUE(windows_.exists("dashboard"));
  EXPECT_FALSE(windows_.window("dashboard").visible);
}

// Tells two kinds of trouble apart: the window exists but its operation fails, and the window is
// gone. In both, the page gets an error text and no silent null.
TEST_F(ShellCommandsTest, WindowFailuresAndMissingWindowsAreAnswered) {
  windows_.fail("minimize");
  // The planted name is that of the host's operation, while the message the page sees says
  // "maximize failed".
  windows_.fail("toggle_maximize");
  windows_.fail("hide");
  EXPECT_EQ(err(call("win_minimize")), "window \"dashboard\": minimize failed");
  EXPECT_EQ(err(call("win_maximize")), "window \"dashboard\": maximize failed");
  EXPECT_EQ(err(call("win_close")), "window \"dashboard\": hide failed");
  // An allowed window the host does not have (closed meanwhile).
  windows_.remove_window("dashboard");
  // The labels are still allowed callers, so these calls pass the rights check and fail later,
  // when the window itself is looked up. That is why the message differs from a rights refusal.
  windows_.remove_window("overlay");
  EXPECT_EQ(err(call("win_minimize")), "command win_minimize must be called from a page in a window");
  EXPECT_EQ(err(call("set_click_through", Json{{"enabled", true}}, "overlay")),
            "command set_click_through must be called from a page in a window");
}

// The level is a percentage and the window gets it divided by 100, so 110 becomes 1.1. Nothing is
// clamped: 0 gives 0.0 and -50.5 gives -0.505.
TEST_F(ShellCommandsTest, ZoomDashboard) {
  struct {
    Json args;
    double zoom;
  } cases[] = {{Json{{"level", 150}}, 1.5},
               {Json{{"level", 110}}, 1.1},
               {Json{{"level", 0}}, 0.0},
               {Json{{"level", -50.5}}, -0.505}};
  for (const auto& c : cases) {
    EXPECT_EQ(ok(call("zoom_dashboard", c.args)), Json(nullptr));
    EXPECT_DOUBLE_EQ(windows_.window("dashboard").zoom, c.zoom) << to_json(c.args);
  }
  // A number written as text is not converted, although "110" would parse.
  EXPECT_EQ(err(call("zoom_dashboard", Json{{"level", "110"}})),
            "invalid argument \"level\" of command zoom_dashboard: expected a number, got a text");

  // Zooming answers null even when the host fails or the window is gone, unlike minimize, maximize
  // and close, which report both.
  windows_.fail("set_zoom");
  EXPECT_EQ(ok(call("zoom_dashboard", Json{{"level", 120}})), Json(nullptr)) << "a zoom failure is ignored";
  windows_.remove_window("dashboard");
  // The earlier zoom calls are still recorded, so they are cleared to make the empty check speak
  // of the last call alone.
  windows_.clear_calls();
  EXPECT_EQ(ok(call("zoom_dashboard", Json{{"level", 120}})), Json(nullptr));
  EXPECT_TRUE(windows_.calls().empty());
}

TEST_F(ShellCommandsTest, SetClickThrough) {
  EXPECT_EQ(ok(call("set_click_through", Json{{"enabled", true}}, "overlay")), Json(nullptr));
  EXPECT_TRUE(windows_.window("overlay").ignore_cursor);
  EXPECT_EQ(ok(call("set_click_through", Json{{"enabled", false}}, "overlay")), Json(nullptr));
  EXPECT_FALSE(windows_.window("overlay").ignore_cursor);
  // Only true and false are taken. A 1 is refused and not read as true.
  EXPECT_EQ(err(call("set_click_through", Json{{"enabled", 1}}, "overlay")),
            "invalid argument \"enabled\" of command set_click_through: expected a boolean, got a number");
  // Here the failure is reported, in contrast to zoom, so the page can learn that the overlay did
  // not change its pointer handling.
  windows_.fail("set_ignore_cursor_events");
  EXPECT_EQ(err(call("set_click_through", Json{{"enabled", true}}, "overlay")),
            "window \"overlay\": could not ignore pointer input");
}

TEST_F(ShellCommandsTest, UpdateRobloxRectPlacesTheOverlay) {
  app();
  // The scale has to be set before the call, because the placement is worked out in logical units
  // and handed over multiplied by it.
  windows_.edit("overlay", [](auto& w) { w.scale = 1.5; });
  EXPECT_EQ(ok(call("update_roblox_rect", Json::parse(R"({"rect": {"x": 100, "y": 50, "width": 1000,
                                                          "height": 700, "extra": "x"}})"),
                    "overlay")),
            Json(nullptr));
  const auto w = windows_.window("overlay");
  // Worked through: 374 x 1.5 = 561 and 60 x 1.5 = 90 for the position, 720 x 1.5 = 1080 and 680 x
  // 1.5 = 1020 for the size. The unknown member "extra" in the rectangle is ignored.
  EXPECT_EQ(w.position->x, 561);  // logical (374, 60) at scale 1.5
  EXPECT_EQ(w.position->y, 90);
  EXPECT_EQ(w.size->width, 1080u);  // logical 720 x 680
  EXPECT_EQ(w.size->height, 1020u);

  windows_.clear_calls();
  // A rectangle may also come as an array of x, y, width and height. A width of 0 is valid input,
  // but there is nothing to place against, so the command answers null and leaves the windows
  // alone.
  EXPECT_EQ(ok(call("update_roblox_rect", Json::parse(R"({"rect": [100, 50, 0, 700]})"), "overlay")), Json(nullptr));
  EXPECT_TRUE(windows_.calls().empty());
  // Too few elements is an input error, unlike a rectangle with no width. The message names the
  // argument and the count it found.
  EXPECT_EQ(err(call("update_roblox_rect", Json::parse(R"({"rect": [100, 50, 1000]})"), "overlay")),
            "invalid argument \"rect\" of command update_roblox_rect: expected an array of 4 integers, got 3 elements");
  EXPECT_EQ(err(call("update_roblox_rect", Json::object(), "overlay")),
            "command update_roblox_rect is missing the required key \"rect\"");
}

TEST_F(ShellCommandsTest, IdentityCommands) {
  // The system's own name: "win32" where Windows' rules for file names hold.
  const std::string platform = file_names_follow_windows_rules() ? "win32" : "linux";
  EXPECT_EQ(ok(call("get_platform", {}, "overlay")), Json(platform));
  for (const char* window : {"splash", "overlay", "updater"})
    EXPECT_EQ(ok(call("get_app_version", {}, window)), Json("3.7.28")) << window;
  const Json info = ok(call("get_app_info"));
  EXPECT_EQ(info, Json::parse(R"({"version": "3.7.28", "platform": ")" + platform + R"("})"));
  // Comparing Json values does not look at member order, so the order is checked on the written
  // text. This command puts version before platform, and the same value written for another
  // command comes out sorted.
  EXPECT_EQ(command_answer_text("get_app_info", info), R"({"version":"3.7.28","platform":")" + platform + R"("})");
  // Every other answer is written with sorted members.
  EXPECT_EQ(command_answer_text("get_overlay_status", info),
            R"({"platform":")" + platform + R"(","version":"3.7.28"})");
}

// Tokens are blanked on both ways out to a page, in the answer of get_settings and in the change
// event, while the store keeps the real value. Other settings, such as userName, pass through
// unchanged.
TEST_F(ShellCommandsTest, TokensNeverReachAPage) {
  auto& app = this->app();
  app.settings.store()->set("apiToken", "secret-api");
  app.settings.store()->set("refreshToken", "secret-refresh");
  app.settings.store()->set("userName", "Ann");
  const Json all = ok(call("get_settings"));
  EXPECT_EQ(all.at("apiToken"), Json(""));
  EXPECT_EQ(all.at("refreshToken"), Json(""));
  EXPECT_EQ(all.at("userName"), Json("Ann"));
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "apiToken"}, {"value", "typed-in"}})), Json(nullptr));
  // The event goes out under the key that changed but with an empty value, so pages learn of the
  // change without seeing the token.
  EXPECT_EQ(to_json(windows_.events().back().payload), R"({"key":"apiToken","value":""})");
  EXPECT_EQ(app.settings.store()->get("apiToken"), Json("typed-in"));
}

TEST_F(ShellCommandsTest, SettingsRoundTripWithEventAndChangeStamp) {
  auto& app = this->app();
  // Taken before the first write, so the stamp can be held against it. The check allows equality
  // because both may fall in the same millisecond.
  const auto before = now_unix_ms();
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "overlayOpacity"}, {"value", 80}})), Json(nullptr));
  // Keys the application does not know are accepted and announced like known ones.
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "someUnknownKey"}, {"value", nullptr}})), Json(nullptr));
  EXPECT_GE(app.trade.sync()->settings_changed_at->load(), before);

  const auto events = windows_.events();
  // The test stops here if the count is wrong, because both elements are read by index below.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].event, "setting-changed");
  EXPECT_EQ(to_json(events[0].payload), R"({"key":"overlayOpacity","value":80})");
  EXPECT_EQ(to_json(events[1].payload), R"({"key":"someUnknownKey","value":null})");

  const Json all = ok(call("get_settings"));
  EXPECT_EQ(all.at("overlayOpacity"), Json(80));
  EXPECT_EQ(app.settings.store()->get("overlayOpacity"), Json(80));

  // A missing value is an input error and stores nothing; an explicit null is stored.
  const Json pill_before = app.settings.store()->get("showPill");
  EXPECT_EQ(err(call("set_setting", Json{{"key", "showPill"}})),
            "command set_setting is missing the required key \"value\"");
  // Compared with the value read before the call and not with a fixed one, so the test does not
  // depend on the setting's default.
  EXPECT_EQ(app.settings.store()->get("showPill"), pill_before);
  EXPECT_EQ(windows_.events().size(), 2u) << "a rejected call sends no event";
  // A true is stored first, so the null that follows has a real value to overwrite. Reading it
  // back through both the store and get_settings rules out a fallback to a default.
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "showPill"}, {"value", true}})), Json(nullptr));
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "showPill"}, {"value", nullptr}})), Json(nullptr));
  EXPECT_EQ(app.settings.store()->get("showPill"), Json(nullptr));
  EXPECT_EQ(ok(call("get_settings")).at("showPill"), Json(nullptr)) << "the null is stored, not dropped";
  EXPECT_EQ(to_json(windows_.events().back().payload), R"({"key":"showPill","value":null})");

  EXPECT_EQ(err(call("set_setting", Json{{"value", 1}})), "command set_setting is missing the required key \"key\"");
  EXPECT_EQ(err(call("set_setting", Json{{"key", 5}, {"value", 1}})),
            "invalid argument \"key\" of command set_setting: expected a text, got a number");
}

// The engine is launched and stopped directly on its handle, not through the overlay commands, and
// the status must follow each step. overlay, overlayRunning and running change together, while
// roblox stays false.
TEST_F(ShellCommandsTest, OverlayStatusFollowsTheEngineFlag) {
  auto& app = this->app();
  EXPECT_EQ(
      to_json(ok(call("get_overlay_status"))),
      R"({"mode":null,"overlay":false,"overlayRunning":false,"roblox":false,"running":false,"tradeCount":0,"uptime":0})")
      << "an engine handle that never launched";
  ASSERT_TRUE(launch_backend(app.trade.backend(), app.trade.control().engine, "/opt/engine/ZavazEdizez.exe",
                             BackendLaunchConfig{}));
  EXPECT_EQ(
      to_json(ok(call("get_overlay_status"))),
      R"({"mode":null,"overlay":true,"overlayRunning":true,"roblox":false,"running":true,"tradeCount":0,"uptime":0})");
  stop_backend(*app.trade.backend());
  EXPECT_EQ(ok(call("get_overlay_status"))["running"], Json(false));
}

TEST_F(ShellCommandsTest, CheckRobloxRunningAsksForTheClientAndFailsClosed) {
  probe_.answer = true;
  EXPECT_EQ(ok(call("check_roblox_running")), Json(true));
  // The list of asked names is compared after a single call, so it must hold exactly one entry.
  // After the later calls it would be longer.
  EXPECT_EQ(probe_.asked, std::vector<std::string>{"RobloxPlayerBeta.exe"});
  probe_.answer = false;
  EXPECT_EQ(ok(call("check_roblox_running")), Json(false));
  // A probe that cannot tell is answered as "not running". The page gets a plain false and never
  // sees the error text.
  probe_.answer = std::unexpected(std::string("no /proc"));
  EXPECT_EQ(ok(call("check_roblox_running")), Json(false));
}

TEST_F(ShellCommandsTest, LogsAreListedCopiedAndCleared) {
  app();
  log_->info("app", "first");
  log_->error("sync", "second");

  const Json list = ok(call("get_logs"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["message"], "first");
  EXPECT_EQ(list[1]["level"], "error");
  EXPECT_TRUE(list[0]["timestamp"].is_number_integer());

  EXPECT_EQ(ok(call("copy_logs")), Json(nullptr));
  ASSERT_EQ(clipboard_.texts.size(), 1u);
  const auto entries = log_->entries();
  // The copied text has one line for each entry, oldest first: time, level in brackets, source,
  // message and a closing newline. The times are taken from the log itself, since they cannot be
  // known in advance.
  EXPECT_EQ(clipboard_.texts[0], format_utc_iso_ms(entries[0].timestamp) + " [info] app: first\n" +
                                     format_utc_iso_ms(entries[1].timestamp) + " [error] sync: second\n");

  clipboard_.error = "clipboard busy";
  EXPECT_EQ(err(call("copy_logs")), "clipboard busy") << "a failed copy is not reported as success";

  // Clearing still works while the clipboard fails, and the next listing is an empty array, not
  // null.
  EXPECT_EQ(ok(call("clear_logs")), Json(nullptr));
  EXPECT_EQ(ok(call("get_logs")), Json::array());
}

// Each row gives either an answer or an error and leaves the other null. Inputs are checked even
// where the answer is constant: privateCode may be null or absent, but filePath is required, so
// null is refused there with a type error and absence with a missing key error.
TEST_F(ShellCommandsTest, InactiveCommandsReadTheirInputsThenAnswerConstants) {
  app();
  struct {
    const char* name;
    Json args;
    const char* answer;  // JSON text, or nullptr for an error
    const char* error;
  } cases[] = {
      {"launch_pettora", Json::object(), "null", nullptr},
      {"launch_pettora", Json{{"mode", "x"}, {"privateCode", nullptr}}, "null", nullptr},
      {"launch_pettora", Json{{"mode", 1}}, nullptr,
       "invalid argument \"mode\" of command launch_pettora: expected a text, got a number"},
      {"get_errors", Json::object(), "[]", nullptr},
      {"get_capture_folders", Json::object(), "[]", nullptr},
      {"list_test_captures", Json::object(), "[]", nullptr},
      {"get_test_capture_crops", Json::object(), "[]", nullptr},
      {"get_screenshot", Json::object(), "null", nullptr},
      {"save_raw_capture", Json::object(), R"({"ok":false})", nullptr},
      {"get_test_capture_thumbnail", Json{{"filePath", "a.png"}}, "null", nullptr},
      {"get_test_capture_thumbnail", Json::object(), nullptr,
       "command get_test_capture_thumbnail is missing the required key \"filePath\""},
      {"process_test_capture", Json{{"filePath", "a.png"}}, R"({"ok":false})", nullptr},
      {"process_test_capture", Json{{"filePath", nullptr}}, nullptr,
       "invalid argument \"filePath\" of command process_test_capture: expected a text, got null"},
      {"wipe_user_data", Json::object(), nullptr, "this build cannot restart the application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + to_json(c.args));
    auto r = call(c.name, c.args);
    if (c.answer) {
      EXPECT_EQ(to_json(ok(r)), c.answer);
    } else {
      EXPECT_EQ(err(r), c.error);
    }
  }
  // Checked once after the loop, so it covers all rows: none of these commands may touch a window
  // or send an event.
  EXPECT_TRUE(windows_.calls().empty());
  EXPECT_TRUE(windows_.events().empty());
}

TEST_F(ShellCommandsTest, BothFolderCommandsOpenTheCapturesFolder) {
  auto& app = this->app();
  EXPECT_EQ(ok(call("open_captures_folder")), Json(nullptr));
  EXPECT_EQ(ok(call("open_test_captures_folder")), Json(nullptr));
  const auto folder = app.folders.debug_captures_dir.string();
  // The two commands lead to one folder, so its path appears twice, once for each call.
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{folder, folder}));
  // The opener's own message is passed on to the page unchanged.
  opener_.error = "no such folder";
  EXPECT_EQ(err(call("open_captures_folder")), "no such folder");
}

}  // namespace
}  // namespace vesko::commands::test
