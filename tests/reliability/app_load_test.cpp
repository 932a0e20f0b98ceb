// Load on the real application: the overlay started from the dashboard, then the fake
// engine streams trade lines (one in ten a completed trade with its own timestamp) at a
// high rate, then nothing for a while. Every completed trade is stored and reaches the
// overlay's page, the memory the application and its web processes hold ends where it
// began (within 10 %), and no web process keeps a processor busy once the stream ended.
//
// The figures (PSS and processor share of every process, before, during and after) are
// printed. VESKO_LOAD_LINES, VESKO_LOAD_RATE and VESKO_LOAD_IDLE_S set the stream's
// length, its lines per second and the idle time after it; the full run is
// 60,000 lines at 1,000 a second and 30 s idle (scripts/load-full.sh); the test command
// runs 10,000 lines at 1,000 a second and 30 s idle. Both come after a warm-up burst of
// 1,000 lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "common/sqlite.h"
#include "support/real_app.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using test::ProcessFigure;

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end && *end == '\0' && n > 0 ? n : fallback;
}

// What a process is: the application, its network process, or a web process (every
// window's page runs in the first one; any further one is numbered).
std::string role(const std::vector<ProcessFigure>& tree, std::size_t i, std::size_t first_web) {
  if (i == 0) return "app";
  if (tree[i].name == "WebKitNetworkPr") return "network";
  if (tree[i].name != "WebKitWebProces") return tree[i].name;
  const std::size_t k = i - first_web;
  return k == 0 ? std::string("web:pages") : "web:" + std::to_string(k);
}

std::vector<ProcessFigure> web_and_app(const std::vector<ProcessFigure>& tree) {
  std::vector<ProcessFigure> out;
  for (std::size_t i = 0; i < tree.size(); ++i)
    if (i == 0 || tree[i].name.rfind("WebKit", 0) == 0) out.push_back(tree[i]);
  return out;
}

// One line per process: PSS now and the processor share since `prev` (same pids).
void print_figures(const char* when, const std::vector<ProcessFigure>& now, const std::vector<ProcessFigure>* prev,
                   double seconds) {
  std::size_t first_web = now.size();
  for (std::size_t i = 1; i < now.size(); ++i)
    if (now[i].name == "WebKitWebProces") {
      first_web = i;
      break;
    }
  std::printf("%-22s total PSS %7ld KiB, held %7ld KiB |", when, test::app_pss_kib(now), test::app_held_kib(now));
  for (std::size_t i = 0; i < now.size(); ++i) {
    double share = -1;
    if (prev && seconds > 0)
      for (const auto& p : *prev)
        if (p.pid == now[i].pid) share = (now[i].cpu_seconds - p.cpu_seconds) / seconds;
    std::printf(" %s %ld/%ld KiB", role(now, i, first_web).c_str(), now[i].pss_kib, now[i].held_kib);
    if (share >= 0) std::printf(" %.0f%%", share * 100);
    std::printf(";");
  }
  std::printf("\n");
  std::fflush(stdout);
}

long stored_trades(const std::filesystem::path& db) {
  auto conn = SqliteDb::open_read_only(db);
  if (!conn) return -1;
  auto st = conn->prepare("SELECT COUNT(*) FROM trades");
  if (!st) return -1;
  auto step = st->step();
  if (!step || !*step) return -1;
  return static_cast<long>(st->column_int64(0));
}

TEST(AppLoad, EngineStreamKeepsMemoryFlatAndEveryCompletedTrade) {
  const long lines = env_long("VESKO_LOAD_LINES", 10000);
  const long rate = env_long("VESKO_LOAD_RATE", 1000);
  const long idle_s = env_long("VESKO_LOAD_IDLE_S", 30);
  // A first burst brings the pages to their steady state (pictures decoded, code
  // compiled, caches filled); the figures before are taken after it.
  const long warm_up = 1000;
  const long completed = (warm_up + lines) / 10;

  auto open = read_json_file(std::filesystem::path(VESKO_CONTRACT_EVENTS_DIR) / "trade-data.json");
  auto done = read_json_file(std::filesystem::path(VESKO_CONTRACT_EVENTS_DIR) / "trade-data--completed.json");
  ASSERT_TRUE(open && done);
  test::TempDir signals;
  const auto go = signals.path() / "go";
  Json steps = Json::array({Json{{"send", (*open)["payload"]}},
                            Json{{"stream", Json{{"count", warm_up},
                                                 {"per_second", rate},
                                                 {"trade", (*open)["payload"]},
                                                 {"completed", (*done)["payload"]},
                                                 {"first_timestamp", 1600000000000LL}}}},
                            Json{{"wait_file", go.string()}, {"timeout_ms", 600000}},
                            Json{{"stream", Json{{"count", lines},
                                                 {"per_second", rate},
                                                 {"trade", (*open)["payload"]},
                                                 {"completed", (*done)["payload"]},
                                                 {"completed_every", 10}}}},
                            // The trade window closes.
                            Json{{"send", Json{{"type", "no_trade"}}}}});
  // Another build of the application can be measured the same way (VESKO_LOAD_APP).
  const char* binary = std::getenv("VESKO_LOAD_APP");
  test::RealApp app({binary && *binary ? binary : VESKO_APP_BINARY,
                     VESKO_FAKE_VENDOR_BINARY,
                     VESKO_FAKE_ENGINE_PATH,
                     to_json(Json{{"auth", "check"}, {"steps", steps}, {"after", "serve"}}),
                     // No quarantine, and free pages given back to the system: under
                     // AddressSanitizer the figures are then what the program holds, not
                     // freed blocks. Even a small quarantine (8 MiB, and up to 1 MiB more
                     // per thread) pins the pages its blocks sit on: it made a fifth of
                     // the application's anonymous memory and grew it by 8-10 MiB over a
                     // stream whose live heap came back within 1 MiB, so it alone used up
                     // half the margin below. The other tests keep the quarantine.
                     {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
                      "allocator_release_to_os_interval_ms=500",
                      "UBSAN_OPTIONS=print_stacktrace=1"},
                     {"--generate", "1", "30"}});
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_EQ(app.start_peers(), "");
  ASSERT_EQ(app.start_until_dashboard(), "");
  ASSERT_EQ(app.start_overlay(), "");

  // The user goes to the game: the dashboard is closed to the tray (shown, its endless
  // header animation alone keeps its web process busy under Xvfb's software painting).
  EXPECT_TRUE(app.hide_dashboard());
  // Settled: the warm-up's trades are stored and shown, the pages have caught up.
  const auto store_path = app.app_data() / "trade-history.db";
  EXPECT_TRUE(test::real_app_detail::eventually([&] { return stored_trades(store_path) >= warm_up / 10; }, 60s, 200ms))
      << "the warm-up's completed trades were not stored";
  std::this_thread::sleep_for(8s);
  auto settle = web_and_app(test::process_tree(app.pid()));
  const auto settle_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(4s);
  const auto before = web_and_app(test::steady_process_tree(app.pid()));
  print_figures("before the stream", before, &settle,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - settle_at).count());

  ASSERT_TRUE(test::real_app_detail::spit(go, "go"));
  const auto stream_start = std::chrono::steady_clock::now();
  const auto stream_end = stream_start + std::chrono::milliseconds(lines * 1000 / rate);
  auto prev = before;
  auto prev_at = std::chrono::steady_clock::now();
  long peak = test::app_pss_kib(before);
  while (std::chrono::steady_clock::now() < stream_end) {
    std::this_thread::sleep_until(std::min(stream_end, prev_at + 5s));
    ASSERT_TRUE(app.alive()) << "the application ended during the stream";
    auto now = web_and_app(test::process_tree(app.pid()));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - prev_at).count();
    const long at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - stream_start).count();
    print_figures(("stream, " + std::to_string(at) + " s").c_str(), now, &prev, secs);
    peak = std::max(peak, test::app_pss_kib(now));
    prev = now;
    prev_at = std::chrono::steady_clock::now();
  }

  // The engine's lines are read as fast as the trade store takes the completed trades
  // (each one stored before it is relayed); the stream ends when the last one is stored.
  long stored = 0;
  const bool all_stored = test::real_app_detail::eventually(
      [&] {
        stored = stored_trades(store_path);
        return stored >= completed || !app.alive();
      },
      std::chrono::seconds(120 + lines / 100), 500ms);
  const double late_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - stream_end).count();
  std::printf("stream read to its end %.1f s after its last line was due (%ld of %ld completed trades stored)\n",
              std::max(0.0, late_s), stored, completed);
  ASSERT_TRUE(all_stored) << "only " << stored << " of " << completed << " completed trades were stored";
  prev = web_and_app(test::process_tree(app.pid()));
  prev_at = std::chrono::steady_clock::now();

  // Idle: a first part to catch up, the rest is where nothing may keep a processor busy.
  const long catch_up_s = std::min(10L, idle_s / 3);
  std::this_thread::sleep_for(std::chrono::seconds(catch_up_s));
  auto calm_start = web_and_app(test::process_tree(app.pid()));
  print_figures(("idle, " + std::to_string(catch_up_s) + " s").c_str(), calm_start, &prev,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - prev_at).count());
  const auto calm_at = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_s - catch_up_s));
  const auto after = web_and_app(test::steady_process_tree(app.pid()));
  const double calm_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - calm_at).count();
  print_figures(("idle, " + std::to_string(idle_s) + " s").c_str(), after, &calm_start, calm_secs);
  ASSERT_TRUE(app.alive());

  const long pss_before = test::app_pss_kib(before), pss_after = test::app_pss_kib(after);
  const long held_before = test::app_held_kib(before), held_after = test::app_held_kib(after);
  stored = stored_trades(store_path);
  // What the overlay's page ran, from the shell's last delivery report.
  long shown = -1, run = -1, replaced = -1;
  {
    const std::string log = test::real_app_detail::slurp(app.app_log());
    static const std::regex report(R"(shell: events to overlay: (\d+) run \((\d+) completed trades\), (\d+) state)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), report); it != std::sregex_iterator(); ++it) {
      run = std::stol((*it)[1]);
      shown = std::stol((*it)[2]);
      replaced = std::stol((*it)[3]);
    }
  }
  auto web_only = [](const std::vector<ProcessFigure>& t) {
    long sum = 0;
    for (std::size_t i = 1; i < t.size(); ++i) sum += t[i].pss_kib;
    return sum;
  };
  std::printf(
      "load (overlay page): %ld events run, %ld completed trades among them, %ld state events replaced by "
      "newer ones; web processes %ld KiB before, %ld KiB after\n",
      run, shown, replaced, web_only(before), web_only(after));
  std::printf(
      "load (application): %ld lines at %ld/s after %ld to warm up, %ld completed; stored %ld; total PSS %ld KiB "
      "before, "
      "%ld KiB peak, %ld KiB after %ld s idle (%+.1f %%); held (anonymous and shared) %ld KiB before, "
      "%ld KiB after (%+.1f %%)\n",
      lines, rate, warm_up, completed, stored, pss_before, peak, pss_after, idle_s,
      100.0 * static_cast<double>(pss_after - pss_before) / static_cast<double>(pss_before), held_before, held_after,
      100.0 * static_cast<double>(held_after - held_before) / static_cast<double>(held_before));
  EXPECT_EQ(stored, completed) << "completed trades were not stored";
  EXPECT_EQ(shown, completed) << "completed trades did not reach the overlay's page";
  // The memory the processes hold comes back within 10 %. The total PSS is printed too;
  // its file-backed part follows the system's memory pressure, not this program.
  EXPECT_LE(held_after, held_before + held_before / 10) << "the memory did not come back after the stream";
  for (const auto& p : after) {
    if (p.name.rfind("WebKit", 0) != 0) continue;
    for (const auto& q : calm_start) {
      if (q.pid == p.pid) {
        EXPECT_LE((p.cpu_seconds - q.cpu_seconds) / calm_secs, 0.5) << "web process " << p.pid << " stays busy";
      }
    }
  }
}

}  // namespace
}  // namespace vesko
