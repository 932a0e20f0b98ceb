#include "trade/sync_state.h"

#include <gtest/gtest.h>

#include <future>

namespace vesko {
namespace {

using namespace std::chrono_literals;

TEST(SyncState, StartsIdle) {
  SyncState s;
  EXPECT_EQ(s.settings_changed_at->load(), 0);
  EXPECT_FALSE(s.upload_notify->has_pending());
  EXPECT_FALSE(s.is_backfill_running());
}

TEST(SyncState, NewerStampWinsOverTheReArmOfAFailedBackup) {
  SyncState s;
  s.stamp_settings_changed(1000);
  // The backup loop takes the change ...
  EXPECT_EQ(s.take_settings_change(), 1000);
  EXPECT_EQ(s.settings_changed_at->load(), 0);
  // ... a new change is stamped while that backup is failing ...
  s.stamp_settings_changed(2000);
  // ... and the re-arm after the failure leaves the newer stamp alone.
  EXPECT_FALSE(s.rearm_settings_change(1500));
  EXPECT_EQ(s.settings_changed_at->load(), 2000);

  // Without a newer change the re-arm puts the change back.
  EXPECT_EQ(s.take_settings_change(), 2000);
  EXPECT_TRUE(s.rearm_settings_change(2500));
  EXPECT_EQ(s.settings_changed_at->load(), 2500);
}

TEST(SyncState, StampUsesTheWallClock) {
  SyncState s;
  const auto before = now_unix_ms();
  s.stamp_settings_changed();
  const auto stamped = s.settings_changed_at->load();
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, now_unix_ms());
}

TEST(SyncState, ThreeTradesWhileTheUploaderIsBusyLeaveOneWakeUp) {
  Runtime rt(2, 1);
  SyncState s;
  // Members can be handed out on their own and stay shared.
  auto notify = s.upload_notify;
  s.wake_upload();
  s.wake_upload();
  s.wake_upload();
  EXPECT_TRUE(notify->has_pending());
  std::promise<std::pair<bool, bool>> done;
  rt.spawn([&]() -> Task<void> {
    const bool first = co_await notify->wait_for(5s);
    const bool second = co_await notify->wait_for(50ms);
    done.set_value({first, second});
  });
  auto [first, second] = done.get_future().get();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(notify->has_pending());
}

TEST(SyncState, BackfillFlag) {
  SyncState s;
  auto flag = s.backfill_running;
  s.set_backfill_running(true);
  EXPECT_TRUE(flag->load());
  flag->store(false);
  EXPECT_FALSE(s.is_backfill_running());
}

}  // namespace
}  // namespace vesko
