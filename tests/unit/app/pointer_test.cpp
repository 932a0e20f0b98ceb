/*
 * Drives PointerForwarder one tick at a time over a fake window host and a fake pointer, then runs
 * it through PointerThread. A tick compares the pointer with the overlay's rectangle in physical
 * pixels, converts the offset to logical pixels, and sends an event while the pointer is inside
 * plus one more when it leaves. The last inside state is carried from tick to tick, so the order
 * of calls within a test matters. The last test covers the hand-over from the timer thread to the
 * main thread.
 */
#include "app/pointer_forwarder.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_desktop.h"
#include "support/fake_window_host.h"

namespace vesko {
namespace {

// The overlay covers x 1000 to 1719 and y 200 to 799 at scale 1.5, and the expected numbers below
// follow from that. The windows are added after fwd_ is built, so the forwarder has to look the
// overlay up when it ticks.
class PointerTick : public ::testing::Test {
 protected:
  PointerTick() {
    host_.add_window("overlay", {.visible = true,
                                 .position = platform::PhysicalPosition{1000, 200},
                                 .size = platform::PhysicalSize{720, 600},
                                 .scale = 1.5});
    host_.add_window("dashboard");
  }
  // One tick with the pointer at (x, y); the payload text sent, or "" for none.
  std::string tick_at(int x, int y) {
    pointer_.set(platform::PointerPosition{x, y});
    return text(fwd_.tick());
  }
  static std::string text(const std::optional<Json>& j) { return j ? to_json(*j) : ""; }

  test::FakeWindowHost host_;
  test::FakePointer pointer_;
  PointerForwarder fwd_{host_, pointer_};
};

TEST_F(PointerTick, PositionIsRelativeAndInLogicalPixels) {
  // (1300 - 1000) / 1.5 = 200 and (350 - 200) / 1.5 = 100.
  EXPECT_EQ(tick_at(1300, 350), R"({"inside":true,"x":200.0,"y":100.0})");
  const auto events = host_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "overlay") << "only the overlay window gets it";
  EXPECT_EQ(events[0].event, "cursor-forward");
}

TEST_F(PointerTick, EdgesLeftAndTopInsideRightAndBottomOutside) {
  struct {
    int x, y;
    bool inside;
  } cases[] = {
      {1000, 200, true},   // top-left corner
      {1719, 799, true},   // last pixel
      {1720, 500, false},  // right edge (wx + w)
      {1500, 800, false},  // bottom edge (wy + h)
      {999, 500, false},  {1500, 199, false},
  };
  for (const auto& c : cases) {
    // A new forwarder for each row: one that had just been inside would send a leave event for an
    // outside point, and has_value() would no longer equal `inside`.
    PointerForwarder fresh(host_, pointer_);
    pointer_.set(platform::PointerPosition{c.x, c.y});
    auto sent = fresh.tick();
    EXPECT_EQ(sent.has_value(), c.inside) << c.x << "," << c.y;
    EXPECT_EQ(fresh.last_inside(), c.inside);
  }
}

TEST_F(PointerTick, LeavingSendsOneEventWithTheRealPositionThenNothing) {
  EXPECT_EQ(tick_at(1300, 350), R"({"inside":true,"x":200.0,"y":100.0})");
  EXPECT_EQ(tick_at(1303, 353), R"({"inside":true,"x":202.0,"y":102.0})");
  // x = 1720 is the first column outside, yet the event still carries the true offset: 720 / 1.5 =
  // 480.
  EXPECT_EQ(tick_at(1720, 350), R"({"inside":false,"x":480.0,"y":100.0})");
  EXPECT_EQ(tick_at(1800, 350), "");
  EXPECT_EQ(tick_at(0, 0), "");
  EXPECT_EQ(host_.events().size(), 3u);
}

TEST_F(PointerTick, HidingWhileInsideSendsOneZeroEventThenNothing) {
  EXPECT_NE(tick_at(1300, 350), "");
  host_.edit("overlay", [](auto& w) { w.visible = false; });
  // The pointer has not moved, but a hidden window gives zeros instead of a position, unlike a
  // leave by movement.
  EXPECT_EQ(tick_at(1300, 350), R"({"inside":false,"x":0.0,"y":0.0})");
  EXPECT_EQ(tick_at(1300, 350), "");
  EXPECT_FALSE(fwd_.last_inside());
  host_.edit("overlay", [](auto& w) { w.visible = true; });
  EXPECT_EQ(tick_at(1300, 350), R"({"inside":true,"x":200.0,"y":100.0})");
}

TEST_F(PointerTick, AFailedVisibilityQueryCountsAsHidden) {
  EXPECT_NE(tick_at(1300, 350), "");
  host_.fail("is_visible");
  EXPECT_EQ(tick_at(1300, 350), R"({"inside":false,"x":0.0,"y":0.0})");
  EXPECT_EQ(tick_at(1300, 350), "");
}

TEST_F(PointerTick, UnreadableGeometryOrPointerSkipsTheTickKeepingLastInside) {
  for (const char* op : {"outer_position", "outer_size"}) {
    test::FakeWindowHost host;
    host.add_window(
        "overlay",
        {.visible = true, .position = platform::PhysicalPosition{0, 0}, .size = platform::PhysicalSize{100, 100}});
    PointerForwarder fwd(host, pointer_);
    pointer_.set(platform::PointerPosition{10, 10});
    ASSERT_TRUE(fwd.tick());
    host.fail(op);
    // Moved outside on purpose: if the tick went ahead despite the failed query, it would send a
    // leave event and clear last_inside().
    pointer_.set(platform::PointerPosition{500, 500});
    EXPECT_FALSE(fwd.tick()) << op;
    EXPECT_TRUE(fwd.last_inside()) << op;
  }
  EXPECT_NE(tick_at(1300, 350), "");
  pointer_.set(std::nullopt);
  EXPECT_FALSE(fwd_.tick());
  EXPECT_TRUE(fwd_.last_inside());
}

TEST_F(PointerTick, ScaleFallsBackToOneAndNonFiniteCoordinatesAreNull) {
  host_.fail("scale_factor");
  // With scale 1 the physical offsets 300 and 150 pass through undivided.
  EXPECT_EQ(tick_at(1300, 350), R"({"inside":true,"x":300.0,"y":150.0})");

  test::FakeWindowHost host;
  host.add_window("overlay", {.visible = true,
                              .position = platform::PhysicalPosition{0, 0},
                              .size = platform::PhysicalSize{100, 100},
                              .scale = 0.0});
  PointerForwarder fwd(host, pointer_);
  pointer_.set(platform::PointerPosition{10, 0});
  // Dividing by the zero scale gives 10 / 0 = infinity and 0 / 0 = NaN. JSON has no form for
  // either, so both become null.
  EXPECT_EQ(text(fwd.tick()), R"({"inside":true,"x":null,"y":null})");
}

TEST_F(PointerTick, NoOverlayWindowDoesNothing) {
  EXPECT_NE(tick_at(1300, 350), "");
  // A missing window differs from a hidden one: no leave event is sent and the inside state stays.
  host_.remove_window("overlay");
  host_.clear_events();
  EXPECT_EQ(tick_at(1300, 350), "");
  EXPECT_TRUE(fwd_.last_inside()) << "unchanged while the window is missing";
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(PointerTick, EdgesBeyondThirtyTwoBitsSkipTheTick) {
  host_.edit("overlay", [](auto& w) {
    w.position = platform::PhysicalPosition{2147483000, 0};
    w.size = platform::PhysicalSize{4000, 100};
  });
  // The right edge would be 2147483000 + 4000 = 2147487000, above the 32-bit maximum of
  // 2147483647.
  EXPECT_EQ(tick_at(2147483100, 10), "");
  EXPECT_FALSE(fwd_.last_inside());
  // Near the limit but inside it, 64-bit arithmetic gives the right answer.
  host_.edit("overlay", [](auto& w) { w.size = platform::PhysicalSize{600, 100}; });
  // The right edge is now 2147483600, which fits, and the offsets are 100 / 1.5 and 10 / 1.5.
  EXPECT_EQ(tick_at(2147483100, 10), R"({"inside":true,"x":66.66666666666667,"y":6.666666666666667})");
}

TEST(PointerThread, PostsTicksToTheMainThreadWithoutQueueingASecond) {
  test::FakeWindowHost host;
  host.add_window(
      "overlay",
      {.visible = true, .position = platform::PhysicalPosition{0, 0}, .size = platform::PhysicalSize{100, 100}});
  test::FakePointer pointer;
  pointer.set(platform::PointerPosition{5, 5});
  auto fwd = std::make_shared<PointerForwarder>(host, pointer);
  PointerThread thread(host, fwd, std::chrono::milliseconds(1));
  ASSERT_TRUE(thread.start());

  // Gives up after 5000 short sleeps, so a thread that never posts fails the test instead of
  // hanging it.
  const auto wait_posted = [&] {
    for (int i = 0; i < 5000 && host.posted_count() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  wait_posted();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // many periods pass
  EXPECT_EQ(host.posted_count(), 1u) << "a tick still queued blocks the next";
  EXPECT_TRUE(host.events().empty()) << "nothing runs off the main thread";

  // The test thread plays the main thread here: the queued tick does its work and sends its event
  // inside this call.
  EXPECT_EQ(host.run_posted(), 1u);
  EXPECT_EQ(host.events().size(), 1u);
  wait_posted();
  EXPECT_EQ(host.run_posted(), 1u) << "ticks resume once the queued one ran";
  EXPECT_EQ(host.events().size(), 2u);
  // Stopped while the host and pointer it works with still exist.
  thread.stop();
}

}  // namespace
}  // namespace vesko
