// The periodic check on a fake clock.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "updates/updater.h"

namespace vesko::updates {
namespace {

using namespace std::chrono_literals;

// Virtual time in milliseconds; sleeping moves it on, checks take `check_takes`.
struct FakeClock {
  std::chrono::milliseconds now{0};
  // Once `now` reaches this, a sleep answers false and the loop ends. The default of 0 ends it at
  // the first sleep.
  std::chrono::milliseconds until{0};
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::chrono::milliseconds> checks;
  std::chrono::milliseconds check_takes{0};
  // Runs after the time has moved on and before the sleep answers, so it can change what the next
  // round sees.
  std::function<void(FakeClock&)> on_sleep;

  LoopSleep sleeper() {
    return [this](std::chrono::milliseconds d) -> Task<bool> {
      sleeps.push_back(d);
      now += d;
      if (on_sleep) on_sleep(*this);
      co_return now < until;
    };
  }
  std::function<Task<void>()> checker() {
    return [this]() -> Task<void> {
      checks.push_back(now);
      now += check_takes;
      co_return;
    };
  }
};

// run() returns only when the loop has ended, and no real time passes, so `until` must be within
// reach.
void run_loop(FakeClock& clock, std::function<bool()> enabled) {
  asio::io_context io;
  asio::co_spawn(io, update_check_loop(clock.sleeper(), clock.checker(), std::move(enabled)), asio::detached);
  io.run();
}

TEST(UpdateCheckLoop, ChecksAtOnceThenTwoMinutesAfterEachCheckHasFinished) {
  FakeClock clock;
  clock.check_takes = 5s;
  clock.until = 400s;
  run_loop(clock, [] { return true; });
  // Each start is the previous one plus 5 s of checking and 120 s of sleep. The sleep after 375 s
  // ends at 500 s, past 400 s.
  EXPECT_EQ(clock.checks, (std::vector<std::chrono::milliseconds>{0s, 125s, 250s, 375s}));
  for (auto s : clock.sleeps) EXPECT_EQ(s, 120s);
}

TEST(UpdateCheckLoop, TheSettingStopsThePeriodicChecksButTheLoopKeepsLooking) {
  FakeClock clock;
  clock.until = 600s;
  bool on = false;
  // Turned on after the second wait: the next round checks again.
  clock.on_sleep = [&](FakeClock& c) { on = c.sleeps.size() >= 2; };
  run_loop(clock, [&] { return on; });
  // The rounds at 0 s and 120 s find the setting off. The fifth sleep reaches 600 s and ends the
  // loop.
  EXPECT_EQ(clock.checks, (std::vector<std::chrono::milliseconds>{240s, 360s, 480s}));
  EXPECT_EQ(clock.sleeps.size(), 5u);
}

TEST(UpdateCheckLoop, EndsWhenTheTimerIsCancelled) {
  FakeClock clock;
  clock.until = 0s;  // the first wait is cut short
  // An empty `enabled` function counts as switched on.
  run_loop(clock, nullptr);
  EXPECT_EQ(clock.checks.size(), 1u);
}

}  // namespace
}  // namespace vesko::updates
