// The headless wait of this system, through the platform factory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform_factory.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessLoop, AQuitBeforeTheWaitIsNotLost) {
  auto loop = make_headless_loop();
  ASSERT_TRUE(loop);
  loop->quit();
  loop->run();  // returns at once; a lost quit would hang here until the test's time limit
}

TEST(HeadlessLoop, AQuitFromAnotherThreadEndsTheWait) {
  auto loop = make_headless_loop();
  std::atomic<bool> running{false};
  std::atomic<bool> returned{false};
  std::thread quitter([&] {
    while (!running) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()) << "the wait ended before anyone asked";
    loop->quit();
  });
  running = true;
  loop->run();
  returned = true;
  quitter.join();
}

}  // namespace
}  // namespace vesko::platform
