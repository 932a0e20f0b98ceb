// Time from the engine writing a message on its pipe to the "trade-data" event being
// emitted, for "trade" messages and for "trade_completed" (which is stored first), against
// a bare Unix-socket echo of the same bytes, and (the floor of a completed trade) the same
// echo with a bare durable SQLite insert of each line (WAL, synchronous=FULL, as the trade
// store opens its database) before the stamp. Median and 99th percentile in microseconds.
//
// VESKO_BENCH_MESSAGES overrides the number of messages (default 10000).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pipe_linux.h"
#include "trade/pipe_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesko;

int message_count() {
  const char* v = std::getenv("VESKO_BENCH_MESSAGES");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 10000;
}

class RecordingSink : public platform::EventSink {
 public:
  void emit_all(std::string_view event, const Json&) override {
    if (event != "trade-data") return;
    last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_release);
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  std::int64_t wait_for(int n) {
    while (count_.load(std::memory_order_acquire) < n) std::this_thread::yield();
    return last_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<int> count_{0};
  std::atomic<std::int64_t> last_{0};
};

class OneShotConnector : public platform::PipeConnector {
 public:
  explicit OneShotConnector(int fd) : fd_(fd) {}
  std::expected<std::unique_ptr<platform::PipeStream>, std::string> connect(const std::string&) override {
    return platform::make_socket_stream(fd_);
  }

 private:
  int fd_;
};

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string message(bool completed, int i) {
  std::string side = R"([{"name":"Shadow Dragon","value":12500},{"name":"Golden Unicorn","value":3400.5}])";
  return std::string(R"({"type":")") + (completed ? "trade_completed" : "trade") + R"(","timestamp":)" +
         std::to_string(1700000000000LL + i) + R"(,"yours":)" + side + R"(,"theirs":)" + side +
         R"(,"verdict":"fair","robloxRect":{"x":10,"y":20,"width":1280,"height":720}})" + "\n";
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["messages"] = static_cast<double>(us.size());
}

void relay(benchmark::State& state, bool completed) {
  const int n = message_count();
  for (auto _ : state) {
    char tmpl[] = "/tmp/vesko-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    std::filesystem::path dir = tmpl;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    auto sink = std::make_shared<RecordingSink>();
    Runtime runtime(1, 1);
    PipeClientParams p;
    p.connector = std::make_shared<OneShotConnector>(fds[0]);
    p.pipe_name = "\\\\.\\pipe\\pettora-trade-00000000";
    p.password = std::string(64, 'a');
    p.channel = std::make_shared<CommandChannel>();
    p.executor = runtime.executor();
    p.deps.store = std::make_shared<TradeStore>(dir / "trade-history.db");
    p.deps.upload_notify = std::make_shared<Notify>();
    p.deps.log = std::make_shared<AppLog>();
    p.deps.events = sink;
    (void)p.deps.store->count_trades();  // open the store outside the timing
    std::thread client([p]() mutable { run_pipe_client(std::move(p)); });

    // The authentication line, then "auth_ok".
    std::string carry;
    char buf[512];
    while (carry.find('\n') == std::string::npos) {
      ssize_t r = ::recv(fds[1], buf, sizeof buf, 0);
      if (r <= 0) std::abort();
      carry.append(buf, static_cast<std::size_t>(r));
    }
    send_all(fds[1], "{\"type\":\"auth_ok\"}\n");

    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(message(completed, i));
    std::vector<double> us;
    us.reserve(n);
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now().time_since_epoch().count();
      send_all(fds[1], lines[i]);
      auto t1 = sink->wait_for(i + 1);
      us.push_back(static_cast<double>(t1 - t0) / 1000.0);
    }
    ::close(fds[1]);
    client.join();
    runtime.stop();
    std::filesystem::remove_all(dir);
    report(state, us);
  }
}

void BM_RelayTrade(benchmark::State& state) { relay(state, false); }
void BM_RelayTradeCompleted(benchmark::State& state) { relay(state, true); }

// The same bytes over a bare socket pair: one thread writes, another reads up to the
// newline and stamps the time.
void BM_SocketEchoBaseline(benchmark::State& state) {
  const int n = message_count();
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    std::atomic<int> count{0};
    std::atomic<std::int64_t> last{0};
    std::thread reader([&] {
      char buf[4096];
      for (;;) {
        ssize_t r = ::recv(fds[0], buf, sizeof buf, 0);
        if (r <= 0) return;
        for (ssize_t i = 0; i < r; ++i)
          if (buf[i] == '\n') {
            last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            count.fetch_add(1, std::memory_order_release);
          }
      }
    });
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(message(false, i));
    std::vector<double> us;
    us.reserve(n);
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now().time_since_epoch().count();
      send_all(fds[1], lines[i]);
      while (count.load(std::memory_order_acquire) < i + 1) std::this_thread::yield();
      us.push_back(static_cast<double>(last.load(std::memory_order_relaxed) - t0) / 1000.0);
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    report(state, us);
  }
}

// The echo with a bare durable insert of each line on the reading thread.
void BM_DurableInsertBaseline(benchmark::State& state) {
  const int n = message_count();
  for (auto _ : state) {
    char tmpl[] = "/tmp/vesko-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    const std::filesystem::path dir = tmpl;
    sqlite3* db = nullptr;
    if (sqlite3_open((dir / "bare.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, ts INTEGER NOT NULL, body TEXT NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t(ts, body) VALUES(?, ?)", -1, &insert, nullptr) != SQLITE_OK) std::abort();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    std::atomic<int> count{0};
    std::atomic<std::int64_t> last{0};
    std::thread reader([&] {
      char buf[4096];
      std::string line;
      for (;;) {
        ssize_t r = ::recv(fds[0], buf, sizeof buf, 0);
        if (r <= 0) return;
        for (ssize_t i = 0; i < r; ++i) {
          if (buf[i] != '\n') {
            line.push_back(buf[i]);
            continue;
          }
          sqlite3_bind_int64(insert, 1, Clock::now().time_since_epoch().count());
          sqlite3_bind_text(insert, 2, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
          if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
          sqlite3_reset(insert);
          line.clear();
          last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
          count.fetch_add(1, std::memory_order_release);
        }
      }
    });
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(message(true, i));
    std::vector<double> us;
    us.reserve(n);
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now().time_since_epoch().count();
      send_all(fds[1], lines[i]);
      while (count.load(std::memory_order_acquire) < i + 1) std::this_thread::yield();
      us.push_back(static_cast<double>(last.load(std::memory_order_relaxed) - t0) / 1000.0);
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    report(state, us);
  }
}

// Floors and the paths they are floors of, alternating.
BENCHMARK(BM_SocketEchoBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayTrade)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DurableInsertBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayTradeCompleted)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
