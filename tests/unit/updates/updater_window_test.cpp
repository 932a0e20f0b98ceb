// The updater window follows the phases.
#include <gtest/gtest.h>

#include "support/fake_window_host.h"
#include "updates/updater_window.h"

namespace vesko::updates {
namespace {

struct Pending {
  std::chrono::milliseconds delay;
  std::function<void()> fn;
};

class Window : public ::testing::Test {
 protected:
  Window() : window_(host_, [this](std::chrono::milliseconds d, std::function<void()> fn) {
    pending_.push_back({d, std::move(fn)});
  }) {
    host_.add_window("updater");
  }
  void status(const char* phase) { window_.on_status(Json{{"phase", phase}}); }
  // Runs the main-thread posts and reports the window's visibility.
  bool visible() {
    host_.run_posted();
    return host_.window("updater").visible;
  }
  void fire_timers() {
    auto due = std::move(pending_);
    pending_.clear();
    for (auto& p : due) p.fn();
  }

  test::FakeWindowHost host_;
  std::vector<Pending> pending_;
  UpdaterWindow window_;
};

TEST_F(Window, AppearsOnTheFirstDownloadAndGoesThreeSecondsAfterTheEnd) {
  status("checking");
  EXPECT_FALSE(visible());
  status("downloading");
  EXPECT_TRUE(visible());
  status("downloading");
  status("installing");
  EXPECT_TRUE(visible());
  host_.clear_calls();
  status("error");
  EXPECT_TRUE(visible());  // the text stays readable first
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_[0].delay, std::chrono::milliseconds(3000));
  fire_timers();
  EXPECT_FALSE(visible());
  // A later update shows it again.
  status("downloading");
  EXPECT_TRUE(visible());
}

TEST_F(Window, UpToDateHidesAndNothingNeverShowsIt) {
  for (const char* phase : {"checking", "up-to-date", "installing", "restarting", "whatever"}) status(phase);
  fire_timers();
  EXPECT_FALSE(visible());
  window_.on_status(Json("not an object"));
  window_.on_status(Json{{"phase", 3}});
  EXPECT_FALSE(visible());
}

TEST_F(Window, ANewDownloadBeforeTheHideKeepsItOpen) {
  status("downloading");
  status("error");
  status("downloading");
  fire_timers();
  EXPECT_TRUE(visible());
  status("up-to-date");
  fire_timers();
  EXPECT_FALSE(visible());
}

}  // namespace
}  // namespace vesko::updates
