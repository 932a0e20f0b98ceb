/*
 * Runs the start-up steps against a fake window host and checks their order, their failures and
 * the checks made on the step list. Each fixture step writes its name to a timeline, and window
 * calls and events are merged into it, so one list shows what the shell's own steps did between
 * the others. run_start_steps sorts the contributed steps by kStartOrder, runs them, and stops at
 * the first error, which it returns with its fatal flag. The tests change the fixture's fields
 * first and then call run().
 */
#include "app/setup_sequence.h"

#include <gtest/gtest.h>

#include "support/fake_window_host.h"

namespace vesko {
namespace {

// Records every step, window call and event in one timeline. The steps are contributed
// in an order of their own (the modules' order), the shell's fixed steps among them.
class SetupOrder : public ::testing::Test {
 protected:
  SetupOrder() {
    host_.add_window("splash");
    host_.add_window("dashboard");
    host_.add_window("overlay");
    host_.add_window("updater");
  }

  // Flushing first puts whatever the shell's steps did since the last mark ahead of this entry.
  // Without it, a window call would show up after a step that ran later.
  void mark(const std::string& what) {
    flush_host();
    timeline_.push_back(what);
  }
  // Moves the window calls and events made since the last mark into the timeline.
  void flush_host() {
    // Calls are listed before events whatever their real order, so the order between the two kinds
    // within one gap is not recorded.
    for (const auto& c : host_.calls()) timeline_.push_back("window: " + c);
    for (const auto& e : host_.events())
      timeline_.push_back("event " + e.target + " " + e.event + " " + to_json(e.payload));
    // Cleared so that the next flush does not add the same entries again.
    host_.clear_calls();
    host_.clear_events();
  }
  // Every step, contributed in reverse start order so only the order data can sort them.
  StartSteps steps() {
    StartSteps out;
    // Only the pointer is captured, which is enough because the names passed in are string
    // literals. The steps also hold `this`, so they must not outlive the fixture.
    auto step = [this](const char* name) { return StartStep::of(name, [this, name] { mark(name); }); };
    out.push_back(StartStep::of("build_tray", [this]() -> StartResult {
      mark("tray");
      // The first member is the fatal flag: a tray failure is reported but is not fatal, while the
      // pointer thread's failure below is.
      if (tray_error_) return std::unexpected(SetupError{false, *tray_error_});
      return {};
    }));
    out.push_back(step("splash_bootstrap"));
    out.push_back(step("push_overlay_settings"));
    out.push_back(StartStep::of("cursor_forward_loop", [this]() -> StartResult {
      mark("cursor_forward_loop");
      if (!pointer_ok_) return std::unexpected(SetupError{true, "failed to spawn thread"});
      return {};
    }));
    out.push_back(step("update_check_loop"));
    out.push_back(step("subscribe_deep_links"));
    out.push_back(StartStep::of("handle_auth_callbacks", [this] {
      // The arguments are read when the step runs, and each matching URL adds an entry of its own.
      // Without any, the step leaves no trace in the timeline.
      for (const auto& url : auth_urls_in_args(args_)) mark("auth " + url);
    }));
    out.push_back(step("register_auth_scheme"));
    out.push_back(step("init_and_sync_item_catalog"));
    out.push_back(step("values_poller_task"));
    out.push_back(step("load_cached_sources"));
    out.push_back(step("prepare_history_databases"));
    // The step is left out of the list altogether. The runner accepts that, because a name in the
    // order with no contributed step is passed over.
    if (!has_local_badges_dir_) out.push_back(step("sync_badges"));
    out.push_back(step("sync_startup_task"));
    out.push_back(step("trade_upload_loop"));
    out.push_back(step("settings_backup_loop"));
    // The shell's steps go in last, although several of them must run in the middle.
    add_shell_start_steps(out, host_, args_);
    return out;
  }
  std::vector<std::string> run() {
    result_ = run_start_steps(steps());
    // Catches calls and events made after the last mark, for example when a shell step is the last
    // to run.
    flush_host();
    // The timeline is returned whole and not reset, so a test that runs twice has to clear it in
    // between.
    return timeline_;
  }

  test::FakeWindowHost host_;
  std::vector<std::string> args_{"/opt/vesko/vesko"};
  bool has_local_badges_dir_ = false;
  bool pointer_ok_ = true;
  std::optional<std::string> tray_error_;
  std::vector<std::string> timeline_;
  StartResult result_;
};

TEST_F(SetupOrder, StepsRunInTheFixedOrder) {
  args_ = {"/opt/vesko/vesko", "vesko-auth://callback?token=1", "--x", "vesko-auth://callback?token=2"};
  // The event entry reads as target "*", name app-ready and payload null. The shell's steps appear
  // through their effects and not by name: app_ready as that event, prepare_overlay_window as the
  // three window calls.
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

TEST_F(SetupOrder, ALocalBadgeFolderSkipsOnlyTheBadgeSync) {
  has_local_badges_dir_ = true;
  const auto t = run();
  EXPECT_EQ(std::count(t.begin(), t.end(), "sync_badges"), 0);
  // The full timeline above has 21 entries. Taking away the two sign-in URLs, which the default
  // arguments lack, and the badge sync leaves 18.
  EXPECT_EQ(t.size(), 18u);
  EXPECT_TRUE(result_.has_value());
}

TEST_F(SetupOrder, DevSwitchesAreExactAndComeAfterThePointerThread) {
  struct {
    std::vector<std::string> args;
    bool accepts_pointer;
  } cases[] = {
      {{"vesko", "--dev"}, true},
      {{"vesko", "--devtools"}, true},
      {{"--dev"}, true},
      {{"vesko", "--DEV"}, false},
      {{"vesko", "--dev2"}, false},
      {{"vesko", "-dev"}, false},
      {{"vesko", "--devtools "}, false},
      {{"vesko"}, false},
  };
  for (const auto& c : cases) {
    host_.add_window("overlay");
    // std::find returns the first match, so entries of an earlier row would hide the order of this
    // one.
    timeline_.clear();
    args_ = c.args;
    const auto t = run();
    ASSERT_TRUE(result_.has_value());
    EXPECT_EQ(host_.window("overlay").ignore_cursor, !c.accepts_pointer) << c.args.back();
    EXPECT_TRUE(host_.window("overlay").always_on_top);
    EXPECT_TRUE(host_.window("overlay").overlay_styles);
    if (c.accepts_pointer) {
      const auto thread = std::find(t.begin(), t.end(), "cursor_forward_loop");
      const auto dev = std::find(t.begin(), t.end(), "window: set_ignore_cursor_events overlay false");
      // prepare_overlay_window first makes the overlay ignore the pointer, and the switch undoes
      // that later. In the opposite order the switch would have no lasting effect.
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
  // The tray is the last step, so reaching it shows that none of the three failures cut the
  // sequence short.
  EXPECT_EQ(timeline_.back(), "tray");
}

TEST_F(SetupOrder, MissingOverlayEndsTheProcessAfterTheBackgroundTasks) {
  host_.remove_window("overlay");
  const auto t = run();
  ASSERT_FALSE(result_.has_value());
  EXPECT_TRUE(result_.error().fatal);
  EXPECT_EQ(result_.error().message, "overlay window must exist");
  // update_check_loop is the step just before prepare_overlay_window, so everything ahead of the
  // failure ran and nothing after it did.
  EXPECT_EQ(t.back(), "update_check_loop");
}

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

TEST_F(SetupOrder, OnlyTheShellsOwnStepsWhenNoModuleContributes) {
  StartSteps shell;
  add_shell_start_steps(shell, host_, args_);
  const auto r = run_start_steps(shell);
  // A list with most names absent is valid: only unknown and repeated names are rejected.
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(host_.calls(),
            (std::vector<std::string>{"set_ignore_cursor_events overlay true", "set_always_on_top overlay true",
                                      "apply_overlay_styles overlay"}));
  ASSERT_EQ(host_.events().size(), 1u);
  EXPECT_EQ(host_.events()[0].event, "app-ready");
}

// The set-up sequence of the system, step by step, with the names the modules use.
TEST(StartOrder, MatchesTheSetUpSequence) {
  const std::vector<std::string_view> expected = {
      // 1. the three sync tasks
      "settings_backup_loop", "trade_upload_loop", "sync_startup_task",
      // 2. "app-ready"; 3. the badge sync
      "app_ready", "sync_badges",
      // 4. history databases; 5. cached sources; 6. the poller, then the image catalog
      "prepare_history_databases", "load_cached_sources", "values_poller_task", "init_and_sync_item_catalog",
      // 7. the URL scheme; 8. sign-in URLs from the command line; 9. later URLs
      "register_auth_scheme", "handle_auth_callbacks", "subscribe_deep_links",
      // the start-at-login entry matches the setting
      "sync_launch_at_startup",
      // 10. the update check; 11. the overlay window; 12. the pointer thread; 13. switches
      "update_check_loop", "prepare_overlay_window", "cursor_forward_loop", "dev_switches",
      // 14. settings push, then splash; 15. the tray
      "push_overlay_settings", "splash_bootstrap", "build_tray"};
  // Compares the whole table, so adding, removing or moving a step means changing this list as
  // well.
  EXPECT_EQ(std::vector<std::string_view>(kStartOrder.begin(), kStartOrder.end()), expected);
}

TEST(StartOrder, AStepOutsideTheOrderOrGivenTwiceIsAProgrammingError) {
  int ran = 0;
  // The first step is valid and would run first, so a runner that checked names as it went would
  // raise `ran` before throwing.
  StartSteps unknown{StartStep::of("settings_backup_loop", [&] { ++ran; }),
                     StartStep::of("no_such_step", [&] { ++ran; })};
  EXPECT_THROW((void)run_start_steps(unknown), std::logic_error);
  StartSteps twice{StartStep::of("app_ready", [&] { ++ran; }), StartStep::of("app_ready", [&] { ++ran; })};
  EXPECT_THROW((void)run_start_steps(twice), std::logic_error);
  EXPECT_EQ(ran, 0) << "nothing runs before the list is checked";
}

}  // namespace
}  // namespace vesko
