#include "app/setup_sequence.h"

#include <gtest/gtest.h>

#include "support/fake_window_host.h"

namespace vesko {
namespace {

// Records every step, window call and event in one timeline.
class SetupOrder : public ::testing::Test {
 protected:
  // The step lambdas capture this, so they use the fixture's members at call time. A test can
  // therefore change pointer_ok_ or tray_error_ after construction and still steer the outcome.
  SetupOrder() {
    host_.add_window("splash");
    host_.add_window("dashboard");
    host_.add_window("overlay");
    host_.add_window("updater");
    inputs_.windows = &host_;
    inputs_.args = {"/opt/vesko/vesko"};
    auto step = [this](const char* name) { return [this, name] { mark(name); }; };
    steps_.start_settings_backup_loop = step("settings_backup_loop");
    steps_.start_trade_upload_loop = step("trade_upload_loop");
    steps_.start_sync_startup_task = step("sync_startup_task");
    steps_.start_badge_sync = step("sync_badges");
    steps_.prepare_history_databases = step("prepare_history_databases");
    steps_.load_cached_sources = step("load_cached_sources");
    steps_.start_values_poller = step("values_poller_task");
    steps_.start_item_catalog_sync = step("init_and_sync_item_catalog");
    steps_.register_auth_scheme = step("register_auth_scheme");
    steps_.handle_auth_callback = [this](const std::string& url) { mark("auth " + url); };
    steps_.subscribe_deep_links = step("subscribe_deep_links");
    steps_.start_update_check_loop = step("update_check_loop");
    steps_.start_pointer_thread = [this] {
      mark("cursor_forward_loop");
      return pointer_ok_;
    };
    steps_.start_settings_push = step("push_overlay_settings");
    steps_.start_splash_bootstrap = step("splash_bootstrap");
    // The tray step reports failure as text, whereas the pointer step only returns a bool. An
    // unset tray_error_ means success.
    steps_.build_tray = [this]() -> std::expected<void, std::string> {
      mark("tray");
      if (tray_error_) return std::unexpected(*tray_error_);
      return {};
    };
  }

  // The host is drained before the name is added, so window calls made ahead of a step land ahead
  // of it. Without that order a call made before cursor_forward_loop would show up after it.
  void mark(const std::string& what) {
    flush_host();
    timeline_.push_back(what);
  }
  // Moves the window calls and events made since the last mark into the timeline.
  void flush_host() {
    // Calls are moved before events, so the relative order of a call and an event made between the
    // same two marks is not kept.
    for (const auto& c : host_.calls()) timeline_.push_back("window: " + c);
    for (const auto& e : host_.events()) timeline_.push_back("event " + e.target + " " + e.event + " " + to_json(e.payload));
    host_.clear_calls();
    host_.clear_events();
  }
  // The last flush picks up host activity after the final step. The timeline is not cleared here,
  // so a test that runs twice has to clear it in between.
  std::vector<std::string> run() {
    result_ = run_setup_sequence(inputs_, steps_);
    flush_host();
    return timeline_;
  }

  test::FakeWindowHost host_;
  SetupInputs inputs_;
  SetupSteps steps_;
  bool pointer_ok_ = true;
  std::optional<std::string> tray_error_;
  std::vector<std::string> timeline_;
  std::expected<void, SetupError> result_;
};

// The first argument is the program path and "--x" is no sign-in URL, so two auth entries result,
// in argument order and after the scheme is registered.
TEST_F(SetupOrder, StepsRunInTheFixedOrder) {
  inputs_.args = {"/opt/vesko/vesko", "vesko-auth://callback?token=1", "--x", "vesko-auth://callback?token=2"};
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "settings_backup_loop",
                       "trade_upload_loop",
                       "sync_startup_task",
                       "event * app-ready null",
                       "sync_badges",
                       "prepare_history_databases",
                       "load_cached_sources",
                       "values_poller_task",
                       "init_and_sync_item_catalog",
                       "register_auth_scheme",
                       "auth vesko-auth://callback?token=1",
                       "auth vesko-auth://callback?token=2",
                       "subscribe_deep_links",
                       "update_check_loop",
                       "window: set_ignore_cursor_events overlay true",
                       "window: set_always_on_top overlay true",
                       "window: apply_overlay_styles overlay",
                       "cursor_forward_loop",
                       "push_overlay_settings",
                       "splash_bootstrap",
                       "tray",
                   }));
  EXPECT_TRUE(result_.has_value());
  EXPECT_TRUE(host_.window("overlay").ignore_cursor);
}

// The full order has 21 entries with two sign-in URLs. The default arguments carry none, which
// leaves 19, and skipping the badge sync leaves 18.
TEST_F(SetupOrder, ALocalBadgeFolderSkipsOnlyTheBadgeSync) {
  inputs_.has_local_badges_dir = true;
  const auto t = run();
  EXPECT_EQ(std::count(t.begin(), t.end(), "sync_badges"), 0);
  EXPECT_EQ(t.size(), 18u);
  EXPECT_TRUE(result_.has_value());
}

// The window first ignores the cursor in all cases, and a dev switch turns that off again only
// once the pointer thread has started. The case {"--dev"} shows that the switch also counts in the
// program path's place.
TEST_F(SetupOrder, DevSwitchesAreExactAndComeAfterThePointerThread) {
  struct {
    std::vector<std::string> args;
    bool accepts_pointer;
  } cases[] = {
      {{"vesko", "--dev"}, true},        {{"vesko", "--devtools"}, true}, {{"--dev"}, true},
      {{"vesko", "--DEV"}, false},       {{"vesko", "--dev2"}, false},    {{"vesko", "-dev"}, false},
      {{"vesko", "--devtools "}, false}, {{"vesko"}, false},
  };
  for (const auto& c : cases) {
    host_.add_window("overlay");
    // std::find returns the first match, so entries left from an earlier case would spoil the
    // order checks below.
    timeline_.clear();
    inputs_.args = c.args;
    const auto t = run();
    ASSERT_TRUE(result_.has_value());
    EXPECT_EQ(host_.window("overlay").ignore_cursor, !c.accepts_pointer) << c.args.back();
    EXPECT_TRUE(host_.window("overlay").always_on_top);
    EXPECT_TRUE(host_.window("overlay").overlay_styles);
    if (c.accepts_pointer) {
      const auto thread = std::find(t.begin(), t.end(), "cursor_forward_loop");
      const auto dev = std::find(t.begin(), t.end(), "window: set_ignore_cursor_events overlay false");
      EXPECT_LT(thread, dev);
      EXPECT_LT(dev, std::find(t.begin(), t.end(), "push_overlay_settings"));
    }
  }
}

TEST_F(SetupOrder, SignInUrlsAreMatchedExactlyAndNeverTheProgramPath) {
  EXPECT_EQ(auth_urls_in_args({"vesko-auth://self", "vesko-auth://a", "VESKO-AUTH://b", "vesko-auth:/c",
                               "xvesko-auth://d", "vesko-auth://"}),
            (std::vector<std::string>{"vesko-auth://a", "vesko-auth://"}));
  EXPECT_TRUE(auth_urls_in_args({}).empty());
}

TEST_F(SetupOrder, FailuresOfTheOverlayWindowCallsAreIgnored) {
  host_.fail("set_ignore_cursor_events");
  host_.fail("set_always_on_top");
  host_.fail("apply_overlay_styles");
  run();
  EXPECT_TRUE(result_.has_value());
  EXPECT_EQ(timeline_.back(), "tray");
}

// The timeline ends at update_check_loop with no window entry after it, so the missing window
// stops the sequence before the pointer thread, settings push and tray.
TEST_F(SetupOrder, MissingOverlayEndsTheProcessAfterTheBackgroundTasks) {
  host_.remove_window("overlay");
  const auto t = run();
  ASSERT_FALSE(result_.has_value());
  EXPECT_TRUE(result_.error().fatal);
  EXPECT_EQ(result_.error().message, "overlay window must exist");
  EXPECT_EQ(t.back(), "update_check_loop");
}

// A pointer thread that fails to start is fatal and stops the later steps. A tray failure is not
// fatal, and its text is passed through unchanged.
TEST_F(SetupOrder, PointerThreadAndTrayFailures) {
  pointer_ok_ = false;
  auto t = run();
  ASSERT_FALSE(result_.has_value());
  EXPECT_TRUE(result_.error().fatal);
  EXPECT_EQ(result_.error().message, "failed to spawn thread");
  EXPECT_EQ(t.back(), "cursor_forward_loop");

  pointer_ok_ = true;
  tray_error_ = "menu entry could not be created";
  timeline_.clear();
  run();
  ASSERT_FALSE(result_.has_value());
  EXPECT_FALSE(result_.error().fatal) << "handed back as the set-up step's error";
  EXPECT_EQ(result_.error().message, "menu entry could not be created");
}

// Unset step functions are passed over, while the window calls and the app-ready event still
// happen. No mark() runs here, so they are read straight from the host, without the timeline's
// prefix.
TEST_F(SetupOrder, EmptyPlacesAreSkipped) {
  SetupSteps none;
  const auto r = run_setup_sequence(inputs_, none);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"set_ignore_cursor_events overlay true",
                                                     "set_always_on_top overlay true",
                                                     "apply_overlay_styles overlay"}));
  ASSERT_EQ(host_.events().size(), 1u);
  EXPECT_EQ(host_.events()[0].event, "app-ready");
}

}  // namespace
}  // namespace vesko
