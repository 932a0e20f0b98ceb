/*
 * Runs coroutines on a real Runtime and checks what reaches the test thread through promises and
 * futures. Most tests spawn a task that awaits a Notify, a Channel or blocking work, then act from
 * outside and wait for the future. Timing checks use wide margins, so that a slow machine does not
 * fail them.
 */
#include "common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vesko {
namespace {

using namespace std::chrono_literals;

// Spawns the task and blocks the calling thread until its result arrives. The lambda may capture
// locals by reference because get() keeps this frame alive until the promise is set. Tasks must
// handle their own exceptions, as only a normal return sets the promise.
template <class T, class F>
T run_on(Runtime& rt, F make_task) {
  std::promise<T> p;
  auto fut = p.get_future();
  rt.spawn([&]() -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await make_task();
      p.set_value();
    } else {
      p.set_value(co_await make_task());
    }
  });
  return fut.get();
}

TEST(Runtime, RunBlockingReturnsOnTheWorkers) {
  Runtime rt(2, 2);
  const auto main_id = std::this_thread::get_id();
  auto ids = run_on<std::pair<std::thread::id, int>>(rt, [&]() -> Task<std::pair<std::thread::id, int>> {
    const int v = co_await rt.run_blocking([] { return 41 + 1; });
    // The thread id is read after the co_await, so it names the thread on which the coroutine
    // resumed.
    co_return std::pair{std::this_thread::get_id(), v};
  });
  EXPECT_EQ(ids.second, 42);
  EXPECT_NE(ids.first, main_id);
  // Exceptions cross back into the coroutine.
  bool caught = run_on<bool>(rt, [&]() -> Task<bool> {
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  });
  EXPECT_TRUE(caught);
}

TEST(Notify, KeepsAtMostOnePendingWakeUp) {
  Runtime rt(2, 1);
  Notify n;
  n.notify_one();
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.has_pending());
  auto results = run_on<std::pair<bool, bool>>(rt, [&]() -> Task<std::pair<bool, bool>> {
    const bool first = co_await n.wait_for(1s);
    // The first wait used up the single kept wake-up, so this one runs out after 50 ms and gives
    // false.
    const bool second = co_await n.wait_for(50ms);
    co_return std::pair{first, second};
  });
  EXPECT_TRUE(results.first);    // the collapsed wake-up ends the first wait at once
  EXPECT_FALSE(results.second);  // and only one was kept
}

TEST(Notify, WakesAWaiterAndTimesOut) {
  Runtime rt(2, 1);
  Notify n;
  std::promise<bool> woken;
  auto fut = woken.get_future();
  rt.spawn([&]() -> Task<void> { woken.set_value(co_await n.wait_for(10s)); });
  // Gives the task time to start waiting. Should it be late, the wake-up stays pending and the
  // wait still ends with true.
  std::this_thread::sleep_for(50ms);
  const auto t0 = std::chrono::steady_clock::now();
  n.notify_one();
  EXPECT_TRUE(fut.get());
  // Two seconds is far below the ten-second limit, so the wait ended by the wake-up and not by
  // timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(n.has_pending());

  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on<bool>(rt, [&]() -> Task<bool> { co_return co_await n.wait_for(80ms); }));
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 80ms);
}

TEST(Channel, DeliversInOrderAndCloses) {
  Runtime rt(2, 1);
  Channel<int> ch;
  std::promise<std::vector<int>> got;
  auto fut = got.get_future();
  rt.spawn([&]() -> Task<void> {
    std::vector<int> v;
    while (auto x = co_await ch.recv()) v.push_back(*x);
    got.set_value(v);
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch.send(i));
  // Closing does not drop queued values: the receiver still gets all 100 before recv() returns
  // empty and ends its loop.
  ch.close();
  EXPECT_FALSE(ch.send(7));
  auto v = fut.get();
  ASSERT_EQ(v.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(v[i], i);
}

TEST(Channel, ManyProducers) {
  Runtime rt(4, 1);
  Channel<int> ch;
  std::atomic<int> sum{0};
  std::promise<void> done;
  rt.spawn([&]() -> Task<void> {
    while (auto x = co_await ch.recv()) sum += *x;
    done.set_value();
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&] {
      for (int i = 1; i <= 1000; ++i) ch.send(i);
    });
  for (auto& t : producers) t.join();
  // Closed only after every producer has been joined, since a send after close is refused and the
  // sum would fall short. Each producer adds 1 to 1000, which is 500500.
  ch.close();
  done.get_future().get();
  EXPECT_EQ(sum.load(), 4 * 500500);
}

TEST(Backoff, DoublesFromTheFirstPauseUpToTheLongest) {
  using std::chrono::milliseconds;
  const Backoff b{milliseconds(5000), milliseconds(120000)};
  // The pause is 5000 ms doubled once per earlier failure: four failures give 40000, and six would
  // give 160000 but stop at 120000. The case of 1000 failures shows that the doubling does not
  // overflow.
  const std::pair<unsigned, long> cases[] = {{1, 5000},  {2, 10000},  {3, 20000},  {4, 40000},
                                             {5, 80000}, {6, 120000}, {7, 120000}, {1000, 120000}};
  for (auto [failures, ms] : cases) EXPECT_EQ(b.after(failures).count(), ms) << failures;
}

// A failing attempt is tried again until it succeeds, with no blocking thread held while
// it waits: the one blocking thread runs other work in between.
TEST(Backoff, RetryBlockingTriesUntilItSucceeds) {
  Runtime rt(1, 1);
  std::atomic<int> tries{0};
  std::promise<void> done;
  rt.spawn([&]() -> Task<void> {
    co_await retry_blocking(
        rt, [&] { return ++tries == 3; }, Backoff{std::chrono::milliseconds(20), std::chrono::milliseconds(40)});
    done.set_value();
  });
  std::promise<void> other;
  rt.post_blocking([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(tries.load(), 3);
  // rt is declared first and so destroyed last. Stopping it here happens while the locals captured
  // by its tasks still exist.
  rt.stop();
}

}  // namespace
}  // namespace vesko
