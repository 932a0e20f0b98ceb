// Time from the engine writing a message on its pipe to the "trade-data" event being
// emitted, for "trade" messages and for "trade_completed" (which is stored first), next to
// their floors: a bare Unix-socket echo of the same bytes, and (the floor of a completed
// trade) the same echo with a bare durable SQLite insert of each line (WAL,
// synchronous=FULL, as the trade store opens its database) before the stamp. A second
// insert floor writes the same row into a table of the trade store's own schema (its text
// key and its two indexes, which every stored trade updates), to show how much of the
// completed trade's time is that schema's own writing.
//
// Every path is set up first and the messages then go round all paths one at a time
// (in a new random order for each message), so that a shared, loaded machine slows every
// path alike. Median and 99th percentile in microseconds, then the ratio
// lines.
//
// VESKO_BENCH_MESSAGES overrides the number of messages per path (default 10000).
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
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

std::int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

// How many lines a path has finished, and when it finished the last one.
struct Done {
  std::atomic<int> count{0};
  std::atomic<std::int64_t> last{0};
  void one() {
    last.store(now_ns(), std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_release);
  }
  std::int64_t wait_for(int n) const {
    while (count.load(std::memory_order_acquire) < n) std::this_thread::yield();
    return last.load(std::memory_order_relaxed);
  }
};

class RecordingSink : public platform::EventSink {
 public:
  explicit RecordingSink(Done& done) : done_(done) {}
  void emit_all(std::string_view event, const Json&) override {
    if (event == "trade-data") done_.one();
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}

 private:
  Done& done_;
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

std::filesystem::path make_temp_dir() {
  char tmpl[] = "/tmp/vesko-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  return tmpl;
}

void exec_or_abort(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "trade_bench: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// One way from a socket write to a stamp. `send` writes message i; the path's own thread
// stamps `done` when it has handled it.
class Path {
 public:
  virtual ~Path() = default;
  virtual const char* name() const = 0;
  virtual void send(int i) = 0;
  virtual void finish() = 0;  // ends the path's threads (after the last message)
  Done done;
  std::vector<double> us;
};

// A reader thread on a bare socket pair, which runs `on_line` for each line before it
// stamps the line as done.
class SocketPath : public Path {
 public:
  SocketPath(const char* name, std::vector<std::string> lines, std::function<void(std::string_view)> on_line)
      : name_(name), lines_(std::move(lines)), on_line_(std::move(on_line)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    reader_ = std::thread([this] {
      char buf[4096];
      std::string line;
      for (;;) {
        ssize_t r = ::recv(fds_[0], buf, sizeof buf, 0);
        if (r <= 0) return;
        for (ssize_t i = 0; i < r; ++i) {
          if (buf[i] != '\n') {
            line.push_back(buf[i]);
            continue;
          }
          if (on_line_) on_line_(line);
          line.clear();
          done.one();
        }
      }
    });
  }
  const char* name() const override { return name_; }
  void send(int i) override { send_all(fds_[1], lines_[static_cast<std::size_t>(i)]); }
  void finish() override {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
  }

 private:
  const char* name_;
  std::vector<std::string> lines_;
  std::function<void(std::string_view)> on_line_;
  int fds_[2];
  std::thread reader_;
};

// A bare durable database: the insert floor's own connection and kept statement.
class BareDb {
 public:
  BareDb(const std::filesystem::path& file, const char* schema, const char* insert) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) std::abort();
    exec_or_abort(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL");
    exec_or_abort(db_, schema);
    if (sqlite3_prepare_v2(db_, insert, -1, &insert_, nullptr) != SQLITE_OK) std::abort();
  }
  ~BareDb() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  sqlite3_stmt* insert() { return insert_; }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// The real pipe client, connected over a socket pair, storing into a trade store of its
// own.
class RelayPath : public Path {
 public:
  RelayPath(const char* name, std::vector<std::string> lines, Runtime& runtime)
      : name_(name), lines_(std::move(lines)), dir_(make_temp_dir()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    PipeClientParams p;
    p.connector = std::make_shared<OneShotConnector>(fds_[0]);
    p.pipe_name = "\\\\.\\pipe\\pettora-trade-00000000";
    p.password = std::string(64, 'a');
    p.channel = std::make_shared<CommandChannel>();
    p.executor = runtime.executor();
    p.deps.store = std::make_shared<TradeStore>(dir_ / "trade-history.db");
    p.deps.upload_notify = std::make_shared<Notify>();
    p.deps.log = std::make_shared<AppLog>();
    p.deps.events = std::make_shared<RecordingSink>(done);
    (void)p.deps.store->count_trades();  // open the store outside the timing
    client_ = std::thread([p]() mutable { run_pipe_client(std::move(p)); });

    // The authentication line, then "auth_ok".
    std::string carry;
    char buf[512];
    while (carry.find('\n') == std::string::npos) {
      ssize_t r = ::recv(fds_[1], buf, sizeof buf, 0);
      if (r <= 0) std::abort();
      carry.append(buf, static_cast<std::size_t>(r));
    }
    send_all(fds_[1], "{\"type\":\"auth_ok\"}\n");
  }
  const char* name() const override { return name_; }
  void send(int i) override { send_all(fds_[1], lines_[static_cast<std::size_t>(i)]); }
  void finish() override {
    ::close(fds_[1]);
    client_.join();
    std::filesystem::remove_all(dir_);
  }

 private:
  const char* name_;
  std::vector<std::string> lines_;
  std::filesystem::path dir_;
  int fds_[2];
  std::thread client_;
};

struct Figures {
  double median = 0, p99 = 0;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void print_ratio(const char* what, const Figures& a, const Figures& floor) {
  std::printf("ratio %s median %.2f (%.0f us vs %.0f us) p99 %.2f (%.0f us vs %.0f us)\n", what,
              a.median / floor.median, a.median, floor.median, a.p99 / floor.p99, a.p99, floor.p99);
}

}  // namespace

int main() {
  const int n = message_count();
  std::vector<std::string> trades, completed;
  for (int i = 0; i < n; ++i) {
    trades.push_back(message(false, i));
    completed.push_back(message(true, i));
  }
  // The schema floor's keys: 64 hexadecimal characters spread over the key space, like
  // the store's digests, drawn before the timing.
  std::vector<std::string> keys;
  std::mt19937_64 rng(42);
  for (int i = 0; i < n; ++i) {
    char key[65];
    std::snprintf(key, sizeof key, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()), static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    keys.emplace_back(key, 64);
  }

  const std::filesystem::path dir = make_temp_dir();
  BareDb bare(dir / "bare.db", "CREATE TABLE t(id INTEGER PRIMARY KEY, ts INTEGER NOT NULL, body TEXT NOT NULL)",
              "INSERT INTO t(ts, body) VALUES(?, ?)");
  BareDb schema(dir / "schema.db",
                "CREATE TABLE trades (client_trade_id TEXT PRIMARY KEY, recorded_at_ms INTEGER NOT NULL,"
                " payload TEXT NOT NULL, uploaded INTEGER NOT NULL DEFAULT 0, inserted_at_ms INTEGER NOT NULL);"
                "CREATE INDEX idx_trades_recorded_at ON trades(recorded_at_ms DESC);"
                "CREATE INDEX idx_trades_pending ON trades(uploaded) WHERE uploaded = 0",
                "INSERT OR IGNORE INTO trades (client_trade_id, recorded_at_ms, payload, uploaded, inserted_at_ms)"
                " VALUES (?1, ?2, ?3, 0, ?4)");
  auto step = [](sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
  };

  Runtime runtime(1, 1);
  std::vector<std::unique_ptr<Path>> paths;
  paths.push_back(std::make_unique<SocketPath>("socket echo", trades, nullptr));
  paths.push_back(std::make_unique<RelayPath>("relay trade", trades, runtime));
  paths.push_back(std::make_unique<SocketPath>("echo + bare durable insert", completed, [&](std::string_view line) {
    sqlite3_bind_int64(bare.insert(), 1, now_ns());
    sqlite3_bind_text(bare.insert(), 2, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
    step(bare.insert());
  }));
  int schema_row = 0;
  paths.push_back(
      std::make_unique<SocketPath>("echo + insert in the store's schema", completed, [&](std::string_view line) {
        const std::string& key = keys[static_cast<std::size_t>(schema_row)];
        sqlite3_bind_text(schema.insert(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_int64(schema.insert(), 2, 1700000000000LL + schema_row);
        sqlite3_bind_text(schema.insert(), 3, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
        sqlite3_bind_int64(schema.insert(), 4, now_ns() / 1000000);
        step(schema.insert());
        ++schema_row;
      }));
  paths.push_back(std::make_unique<RelayPath>("relay completed trade", completed, runtime));

  for (auto& p : paths) p->us.reserve(static_cast<std::size_t>(n));
  // A new order for every message: a durable insert costs more right after another one,
  // so no path may always follow the same other path.
  std::vector<Path*> order;
  for (auto& p : paths) order.push_back(p.get());
  std::mt19937 shuffle_rng(7);
  for (int i = 0; i < n; ++i) {
    std::shuffle(order.begin(), order.end(), shuffle_rng);
    for (Path* path : order) {
      Path& p = *path;
      const std::int64_t t0 = now_ns();
      p.send(i);
      const std::int64_t t1 = p.done.wait_for(i + 1);
      p.us.push_back(static_cast<double>(t1 - t0) / 1000.0);
    }
  }
  for (auto& p : paths) p->finish();
  runtime.stop();
  std::filesystem::remove_all(dir);

  std::printf("engine pipe relay: %d messages per path, the paths interleaved message by message\n", n);
  std::vector<Figures> f;
  for (auto& p : paths) {
    f.push_back(figures(p->us));
    std::printf("%-38s median %9.1f us  p99 %9.1f us\n", p->name(), f.back().median, f.back().p99);
  }
  print_ratio("relay trade/socket echo", f[1], f[0]);
  print_ratio("completed trade/bare durable insert", f[4], f[2]);
  print_ratio("completed trade/insert in the store's schema", f[4], f[3]);
  print_ratio("insert in the store's schema/bare durable insert", f[3], f[2]);
  return 0;
}
