// Crash during writes: a forked child writes the settings, one source's values files and
// the trade store in a loop, reporting each write once it returned; the parent kills it
// with SIGKILL at a random moment, 1,000 times. After every kill each file must parse and
// hold the content of the last reported write or of the one in flight, and every
// reported trade must be in the store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "common/fs.h"
#include "settings/settings.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"
#include "trade/trade_store.h"
#include "values/values_store.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 1000;

Json values_document(std::int64_t i) {
  return Json{{"exportedAt", "2026-12-20T00:00:00.000Z"},
              {"other", Json::array({Json{{"name", "Ball"}, {"value", i}}})},
              {"pets", Json::array({Json{{"name", "Dog"}, {"baseValue", i}, {"values", Json{{"Normal", i}}}}})}};
}

Json trade_message(std::int64_t i) {
  return Json{{"seq", i}, {"timestamp", 1700000000000 + i}, {"type", "trade_completed"}};
}

void say(int fd, const std::string& line) {
  const std::string text = line + "\n";
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) _exit(3);
    off += static_cast<std::size_t>(n);
  }
}

// The child: writes for ever, starting with the numbers after the last reported ones and
// with the write `first` (so that every kind of write is the one cut short in some runs).
[[noreturn]] void writer(int fd, const fs::path& root, std::int64_t next, int first) {
  auto settings = SettingsStore::load(root / "settings.json", std::make_shared<test::FakeSecretProtector>());
  const SourceStore store("consensus", root / "values");
  TradeStore trades(root / "trade-history.db");
  say(fd, "R");
  for (std::int64_t i = next;; ++i) {
    for (int k = 0; k < 3; ++k) {
      switch ((first + k) % 3) {
        case 0:
          settings->set("reliabilityCounter", i);
          say(fd, "S " + std::to_string(i));
          break;
        case 1:
          (void)store_values_snapshot(store, values_document(i));
          say(fd, "V " + std::to_string(i));
          break;
        default:
          if (!trades.record_completed_trade(trade_message(i))) _exit(4);
          say(fd, "T " + std::to_string(i));
          break;
      }
    }
  }
}

struct Acks {
  bool ready = false;
  std::int64_t settings = -1, values = -1, trade = -1;
  std::vector<std::int64_t> trades;
};

Acks read_acks(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  Acks a;
  std::size_t pos = 0;
  while (pos < all.size()) {
    const auto end = all.find('\n', pos);
    if (end == std::string::npos) break;  // a line cut by the kill
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    if (line == "R")
      a.ready = true;
    else if (line.size() > 2 && line[0] == 'S')
      a.settings = std::stoll(line.substr(2));
    else if (line.size() > 2 && line[0] == 'V')
      a.values = std::stoll(line.substr(2));
    else if (line.size() > 2 && line[0] == 'T')
      a.trades.push_back(a.trade = std::stoll(line.substr(2)));
  }
  return a;
}

// The number a file holds must be the last reported one or the next (in flight); with
// nothing reported in this run, what it held before or the run's first number.
bool old_or_new(std::optional<std::int64_t> got, std::int64_t acked, std::optional<std::int64_t> before,
                std::int64_t first) {
  if (acked >= 0) return got && (*got == acked || *got == acked + 1);
  return got == before || (got && *got == first);
}

TEST(CrashDuringWrites, EveryFileHoldsOldOrNewContentAndNoTradeIsLost) {
  test::TempDir dir;
  const fs::path root = dir.path();
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 20000);

  std::int64_t next = 0;
  std::set<std::int64_t> reported;
  std::optional<std::int64_t> held_settings, held_values;
  int lost = 0, unreadable = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(fds[1], root, next, kill % 3);
    }
    ::close(fds[1]);
    // Wait for the child to be writing, then kill it somewhere in its loop.
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    const Acks acks = read_acks(fds[0]);
    ::close(fds[0]);

    // Settings: a readable object holding the old or the new counter.
    const bool written = path_exists(root / "settings.json");
    auto settings = read_json_file(root / "settings.json");
    if (written && (!settings || !settings->is_object())) {
      ++unreadable;
      ADD_FAILURE() << "settings.json unreadable after kill " << kill;
    }
    std::optional<std::int64_t> counter;
    if (settings && settings->contains("reliabilityCounter"))
      counter = (*settings)["reliabilityCounter"].get<std::int64_t>();
    EXPECT_TRUE(old_or_new(counter, acks.settings, held_settings, next))
        << "settings.json after kill " << kill << ": " << (counter ? std::to_string(*counter) : "nothing");

    // Values: every file of the store parses; the document is the old or the new one.
    const SourceStore store("consensus", root / "values");
    std::optional<std::int64_t> doc;
    if (path_exists(store.items_path)) {
      auto items = read_json_file(store.items_path);
      if (!items) {
        ++unreadable;
        ADD_FAILURE() << "items.json unreadable after kill " << kill;
      } else
        doc = (*items)["other"][0]["value"].get<std::int64_t>();
    }
    for (const auto& p : {store.history_path, store.changes_path, store.fetch_log_path})
      if (path_exists(p) && !read_json_file(p)) {
        ++unreadable;
        ADD_FAILURE() << p.filename() << " unreadable after kill " << kill << ": "
                      << read_file(p).value_or("?").substr(0, 200);
      }
    EXPECT_TRUE(old_or_new(doc, acks.values, held_values, next))
        << "items.json after kill " << kill << ": " << (doc ? std::to_string(*doc) : "nothing");

    // Trades: every reported one is stored (rows are only ever added, so a count below
    // the reported ones shows a loss).
    reported.insert(acks.trades.begin(), acks.trades.end());
    TradeStore trades(root / "trade-history.db");
    auto count = trades.count_trades();
    ASSERT_TRUE(count) << count.error();
    if (*count < static_cast<std::int64_t>(reported.size())) {
      ADD_FAILURE() << "after kill " << kill << ": " << *count << " trades stored, " << reported.size() << " reported";
      ++lost;
    }

    held_settings = counter;
    held_values = doc;
    next = std::max({next, acks.settings + 1, acks.values + 1, acks.trade + 1});
  }

  // Every reported trade, by its content.
  TradeStore trades(root / "trade-history.db");
  auto payloads = trades.recent_payloads(static_cast<std::int64_t>(reported.size()) + 1000);
  ASSERT_TRUE(payloads);
  std::set<std::int64_t> seqs;
  for (const auto& p : *payloads) seqs.insert(p["seq"].get<std::int64_t>());
  for (const auto i : reported)
    if (!seqs.count(i)) ++lost;

  std::printf(
      "crash during writes: %d kills (seed %u), %lld rounds written, %lld trades reported, "
      "%d unreadable files, %d trades lost\n",
      kKills, seed, static_cast<long long>(next), static_cast<long long>(reported.size()), unreadable, lost);
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(reported.size(), 0u);
}

}  // namespace
}  // namespace vesko
