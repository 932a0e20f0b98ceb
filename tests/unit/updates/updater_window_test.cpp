// The updater window follows the phases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_window_host.h"
#include "updates/updater_window.h"

namespace vesko::updates {
namespace {

// A delayed call the window has asked for. It is kept here instead of being timed, so the tests
// can read the delay and run the call without waiting.
struct Pending {
  std::chrono::milliseconds delay;
  std::function<void()> fn;
};

// Drives the window with a fake host and a hand-run timer. The host and the pending list are
// declared before the window because its constructor takes the one and its timer callback writes
// to the other; they are also destroyed after it.
class Window : public ::testing::Test {
 protected:
  Window()
      : window_(host_, [this](std::chrono::milliseconds d, std::function<void()> fn) {
          pending_.push_back({d, std::move(fn)});
        }) {
    host_.add_creatable("updater");
  }
  void status(const char* phase) { window_.on_status(Json{{"phase", phase}}); }
  // Runs the main-thread posts and reports the window's visibility.
  bool visible() {
    // Window work is posted to the main thread, so without this step the answer would describe the
    // state before the latest status. The exists() test comes first so that a window not yet made
    // counts as hidden.
    host_.run_posted();
    return host_.exists("updater") && host_.window("updater").visible;
  }
  std::vector<test::FakeEvent> replayed() {
    // Dropping earlier events leaves only what the page's listening itself causes.
    host_.clear_events();
    host_.page_listens("updater", "updater-status");
    return host_.events();
  }
  void fire_timers() {
    // The list is emptied before any call runs, so a callback that asks for a new delay adds to a
    // fresh list and does not disturb this loop. The delays themselves are ignored.
    auto due = std::move(pending_);
    pending_.clear();
    for (auto& p : due) p.fn();
  }

  test::FakeWindowHost host_;
  std::vector<Pending> pending_;
  UpdaterWindow window_;
};

// Walks one failed update: checking makes nothing, the first download creates and then shows, and
// the error leaves the window up until its timer runs.
TEST_F(Window, AppearsOnTheFirstDownloadAndGoesThreeSecondsAfterTheEnd) {
  status("checking");
  EXPECT_FALSE(visible());
  EXPECT_FALSE(host_.exists("updater"));  // made on first use only
  status("downloading");
  EXPECT_TRUE(visible());
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"create updater", "show updater"}));
  status("downloading");
  status("installing");
  EXPECT_TRUE(visible());
  host_.clear_calls();
  status("error");
  EXPECT_TRUE(visible());  // the text stays readable first
  // Neither the downloads nor the installing phase asked for a timer; the error asked for exactly
  // one.
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_[0].delay, std::chrono::milliseconds(3000));
  fire_timers();
  EXPECT_FALSE(visible());
  // A later update shows the same window again.
  host_.clear_calls();
  status("downloading");
  EXPECT_TRUE(visible());
  // The create request is repeated before the show, even though the window already exists.
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"create updater", "show updater"}));
}

// A newer version found makes the window hidden, once, so that its page is loaded when
// the download brings it up; that show needs no second window.
TEST_F(Window, ANewerVersionMakesItHiddenAheadOfTheDownload) {
  // Two prepare() calls lead to one create request and no show.
  window_.prepare();
  EXPECT_FALSE(visible());
  EXPECT_TRUE(host_.exists("updater"));
  window_.prepare();
  EXPECT_FALSE(visible());
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"create updater"}));
  status("checking");
  EXPECT_FALSE(visible());
  host_.clear_calls();
  status("downloading");
  EXPECT_TRUE(visible());
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"create updater", "show updater"}));
}

// The show request still follows the failed create, and the window stays invisible.
TEST_F(Window, WindowThatCannotBeMadeIsNotShown) {
  host_.fail("create");
  status("downloading");
  EXPECT_FALSE(visible());
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"create updater", "show updater"}));
}

// A page that starts listening is sent the newest status once, with the newest release
// version when that status has none.
TEST_F(Window, PageThatStartsListeningGetsTheNewestStatus) {
  // No replay value means that listening must cause no event at all.
  struct Case {
    const char* name;
    std::vector<Json> sent;
    std::optional<Json> replay;
  };
  // The version is remembered apart from the status. In the progress row the second status has no
  // version, so the replay adds 3.8.0 from the first. In the later-release row 3.9.1 replaces
  // 3.8.0, and the empty version of the installing status counts as none, so 3.9.1 is sent.
  const std::vector<Case> cases{
      {"nothing sent yet", {}, std::nullopt},
      {"the first download",
       {Json{{"phase", "checking"}}, Json{{"phase", "downloading"}, {"version", "3.8.0"}}},
       Json{{"phase", "downloading"}, {"version", "3.8.0"}}},
      {"progress replaces the start",
       {Json{{"phase", "downloading"}, {"progress", 0}, {"version", "3.8.0"}},
        Json{{"percent", 40}, {"phase", "downloading"}, {"receivedBytes", 4}, {"totalBytes", 10}}},
       Json{{"percent", 40}, {"phase", "downloading"}, {"receivedBytes", 4}, {"totalBytes", 10}, {"version", "3.8.0"}}},
      {"an error keeps its text and gains the version",
       {Json{{"phase", "downloading"}, {"version", "3.8.0"}}, Json{{"message", "boom"}, {"phase", "error"}}},
       Json{{"message", "boom"}, {"phase", "error"}, {"version", "3.8.0"}}},
      {"a later release wins",
       {Json{{"phase", "downloading"}, {"version", "3.8.0"}}, Json{{"phase", "downloading"}, {"version", "3.9.1"}},
        Json{{"phase", "installing"}, {"version", ""}}},
       Json{{"phase", "installing"}, {"version", "3.9.1"}}},
      {"an unknown phase is still the newest",
       {Json{{"phase", "downloading"}}, Json{{"phase", "whatever"}}},
       Json{{"phase", "whatever"}}},
      {"no window before a download: nothing to send to", {Json{{"phase", "checking"}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeWindowHost host;
    host.add_creatable("updater");
    // This timer drops its callback, so no delayed hide can interfere with a row.
    UpdaterWindow window(host, [](std::chrono::milliseconds, std::function<void()>) {});
    for (const auto& p : c.sent) window.on_status(p);
    // Sent last on purpose: if it were stored, it would replace the status that the replay must
    // show.
    window.on_status(Json("not an object"));  // ignored
    // The live events are delivered and cleared first, so the count below covers the replay alone.
    host.run_posted();
    host.clear_events();
    host.page_listens("updater", "updater-status");
    const auto events = host.events();
    if (!c.replay) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "updater");
    EXPECT_EQ(events[0].event, "updater-status");
    EXPECT_EQ(events[0].payload, *c.replay);
  }
}

// Both the window and the event name must match; each of the two calls here gets one of them
// wrong.
TEST_F(Window, OnlyTheUpdaterPageListeningToItsStatusGetsAReplay) {
  status("downloading");
  host_.run_posted();
  host_.add_window("dashboard");
  host_.clear_events();
  host_.page_listens("dashboard", "updater-status");
  host_.page_listens("updater", "values-status");
  EXPECT_TRUE(host_.events().empty());
  // A reload of the page listens again and is sent it again.
  EXPECT_EQ(replayed().size(), 1u);
  EXPECT_EQ(replayed().size(), 1u);
}

TEST_F(Window, UpToDateHidesAndNothingNeverShowsIt) {
  for (const char* phase : {"checking", "up-to-date", "installing", "restarting", "whatever"}) status(phase);
  fire_timers();
  EXPECT_FALSE(visible());
  window_.on_status(Json("not an object"));
  // A phase that is not text must be passed over without a failure.
  window_.on_status(Json{{"phase", 3}});
  EXPECT_FALSE(visible());
}

TEST_F(Window, ANewDownloadBeforeTheHideKeepsItOpen) {
  status("downloading");
  status("error");
  status("downloading");
  // The timer from the error is still pending and runs now, during the new download. The window
  // itself must see that it is out of date, since nothing here cancels it.
  fire_timers();
  EXPECT_TRUE(visible());
  status("up-to-date");
  fire_timers();
  EXPECT_FALSE(visible());
}

}  // namespace
}  // namespace vesko::updates
