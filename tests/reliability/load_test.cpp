// Load: 10,000 calls in flight through the command dispatcher at once, and 1,000 engine
// messages a second for a minute through the pipe session. Every call is answered once,
// every message relayed; the resident memory before and after is printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "commands/command_dispatcher.h"
#include "common/command_registry.h"
#include "support/fake_desktop.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"
#include "trade/pipe_client.h"
#include "trade/trade_store.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

// Under AddressSanitizer freed memory is held back for a while (its quarantine); it is
// released first, so the figure shows what the program still holds.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

long rss_kib() {
  if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(Load, TenThousandCallsInFlightAreEachAnsweredOnce) {
  constexpr int kCalls = 10000;
  Runtime runtime(4, 2);
  // An asynchronous command that holds every call until all of them are in flight.
  CommandRegistry registry;
  std::atomic<int> entered{0};
  std::atomic<bool> open{false};
  registry.add_task({"values_refresh", CommandKind::Async, {AppWindow::Dashboard}},
                    [&](const CommandCall& call) -> Task<CommandResult> {
                      ++entered;
                      while (!open.load()) co_await sleep_for(5ms);
                      co_return call.args;
                    });
  commands::CommandDispatcher dispatcher(std::move(registry), &runtime);

  const long before = rss_kib();
  std::vector<std::atomic<int>> answers(kCalls);
  std::atomic<int> wrong{0}, total{0};
  for (int i = 0; i < kCalls; ++i) {
    dispatcher.dispatch("dashboard", "values_refresh", Json{{"n", i}}, [&, i](CommandResult r) {
      if (!r || (*r)["n"] != i) ++wrong;
      ++answers[static_cast<std::size_t>(i)];
      ++total;
    });
  }
  for (int i = 0; i < 2000 && entered.load() < kCalls; ++i) std::this_thread::sleep_for(5ms);
  const int in_flight = entered.load();
  open = true;
  for (int i = 0; i < 4000 && total.load() < kCalls; ++i) std::this_thread::sleep_for(5ms);
  runtime.stop();
  int unanswered = 0, twice = 0;
  for (auto& a : answers) {
    unanswered += a.load() == 0;
    twice += a.load() > 1;
  }
  const long after = rss_kib();
  std::printf(
      "load (calls): %d calls, %d in flight at once, %d unanswered, %d answered twice, %d wrong; "
      "RSS %ld KiB before, %ld KiB after\n",
      kCalls, in_flight, unanswered, twice, wrong.load(), before, after);
  EXPECT_EQ(in_flight, kCalls);
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(wrong.load(), 0);
}

// Counts the relayed messages without keeping them.
class CountingSink : public platform::EventSink {
 public:
  void emit_all(std::string_view event, const Json&) override {
    if (event == "trade-data") ++relayed;
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  std::atomic<long> relayed{0};
};

TEST(Load, AThousandEngineMessagesASecondForAMinute) {
  constexpr int kSeconds = 60;
  constexpr int kPerSecond = 1000;
  test::TempDir dir;
  auto sink = std::make_shared<CountingSink>();
  PipeLinkDeps deps;
  deps.events = sink;
  deps.log = std::make_shared<AppLog>();
  deps.store = std::make_shared<TradeStore>(dir.path() / "trade-history.db");
  PipeSession session(deps);
  ASSERT_TRUE(session.handle_bytes("{\"type\":\"auth_ok\"}\n"));

  long before = rss_kib();
  long sent = 0, completed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kSeconds; ++s) {
    std::string batch;
    for (int i = 0; i < kPerSecond; ++i, ++sent) {
      // One completed trade in a hundred; the rest are live trade views.
      if (sent % 100 == 0) {
        batch += "{\"seq\":" + std::to_string(sent) + ",\"timestamp\":" + std::to_string(1700000000000 + sent) +
                 ",\"type\":\"trade_completed\"}\n";
        ++completed;
      } else {
        batch += "{\"theirSide\":{\"items\":[{\"name\":\"Dog\",\"value\":1.5}]},\"type\":\"trade\",\"seq\":" +
                 std::to_string(sent) + "}\n";
      }
    }
    // Arrives in pieces of any size, as a socket delivers it.
    for (std::size_t off = 0; off < batch.size(); off += 1500)
      ASSERT_TRUE(session.handle_bytes(batch.substr(off, 1500)));
    std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
    if (s == 4) before = rss_kib();  // after a warm-up: the store and the caches are open
  }
  const long after = rss_kib();
  const long stored = deps.store->count_trades().value_or(-1);
  std::printf(
      "load (engine): %ld messages in %d s, %ld relayed, %ld of %ld completed trades stored; "
      "RSS %ld KiB after 5 s, %ld KiB at the end\n",
      sent, kSeconds, sink->relayed.load(), stored, completed, before, after);
  EXPECT_EQ(sink->relayed.load(), sent);
  EXPECT_EQ(stored, completed);
  EXPECT_LT(after - before, 64 * 1024) << "memory grew while nothing is kept";
}

}  // namespace
}  // namespace vesko
