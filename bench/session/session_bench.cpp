// A trading session on the real application: the overlay started from the dashboard and
// the fake engine sending what a 30-minute session at 4 messages a second sends (7,200
// lines, one in ten a completed trade), sped up (VESKO_BENCH_RATE lines a second, 40 by
// default: ten times the real pace). Prints the PSS of the application and its web
// processes at the start, every simulated five minutes and at the end, and the ratio of
// the end to the start (the floor of the same run). Needs a display (bench/run.sh uses
// xvfb-run); the session's own Xvfb is private either way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/real_app.h"

namespace {

using namespace vesko;
using namespace std::chrono_literals;

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  const long n = v ? std::atol(v) : 0;
  return n > 0 ? n : fallback;
}

std::string figures(const std::vector<test::ProcessFigure>& tree) {
  std::string out = "held " + std::to_string(test::app_held_kib(tree)) + " KiB (";
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (i != 0 && tree[i].name.rfind("WebKit", 0) != 0) continue;
    out += (i == 0                              ? "app "
            : tree[i].name == "WebKitNetworkPr" ? " network "
                                                : " web ") +
           std::to_string(tree[i].held_kib);
  }
  out += "), total PSS " + std::to_string(test::app_pss_kib(tree)) + " KiB (";
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (i != 0 && tree[i].name.rfind("WebKit", 0) != 0) continue;
    out += (i == 0                              ? "app "
            : tree[i].name == "WebKitNetworkPr" ? " network "
                                                : " web ") +
           std::to_string(tree[i].pss_kib);
  }
  return out + ")";
}

void BM_Session30Minutes(benchmark::State& state) {
  const long lines = env_long("VESKO_BENCH_LINES", 30 * 60 * 4);
  const long rate = env_long("VESKO_BENCH_RATE", 40);
  const std::string events = VESKO_CONTRACT_EVENTS_DIR;
  auto open = read_json_file(events + "/trade-data.json");
  auto done = read_json_file(events + "/trade-data--completed.json");
  if (!open || !done) {
    state.SkipWithError("the contract samples are missing");
    return;
  }
  test::TempDir signals;
  const auto go = signals.path() / "go";
  Json steps =
      Json::array({Json{{"send", (*open)["payload"]}}, Json{{"wait_file", go.string()}, {"timeout_ms", 600000}},
                   Json{{"stream", Json{{"count", lines},
                                        {"per_second", rate},
                                        {"trade", (*open)["payload"]},
                                        {"completed", (*done)["payload"]}}}},
                   Json{{"send", Json{{"type", "no_trade"}}}}});
  // A sanitizer build of the application gets this program's sanitizer options.
  std::vector<std::string> app_env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) app_env.push_back(std::string(name) + "=" + v);
  for (auto _ : state) {
    test::RealApp app({VESKO_APP_BINARY,
                       VESKO_FAKE_VENDOR_BINARY,
                       VESKO_FAKE_ENGINE_PATH,
                       to_json(Json{{"auth", "check"}, {"steps", steps}, {"after", "serve"}}),
                       app_env,
                       {"--generate", "1", "30"}});
    for (const auto& step : {app.start_peers(), app.start_until_dashboard(), app.start_overlay()}) {
      if (!step.empty()) {
        state.SkipWithError(step.c_str());
        return;
      }
    }
    std::this_thread::sleep_for(10s);
    const auto start = test::steady_process_tree(app.pid());
    std::printf("session start:  %s\n", figures(start).c_str());
    std::fflush(stdout);
    (void)test::real_app_detail::spit(go, "go");
    const auto t0 = std::chrono::steady_clock::now();
    const long seconds = lines / rate;
    const long every = std::max(1L, seconds / 6);
    std::vector<test::ProcessFigure> first;  // after the first part: pictures loaded, caches warm
    for (long s = every; s <= seconds; s += every) {
      std::this_thread::sleep_until(t0 + std::chrono::seconds(s));
      auto now = test::steady_process_tree(app.pid());
      if (first.empty()) first = now;
      std::printf("session minute %2ld: %s\n", s * rate / 4 / 60, figures(now).c_str());
      std::fflush(stdout);
    }
    std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds + 10));
    const auto end = test::steady_process_tree(app.pid());
    std::printf("session end:    %s\n", figures(end).c_str());
    const double ratio = static_cast<double>(test::app_pss_kib(end)) / static_cast<double>(test::app_pss_kib(start));
    const double held = static_cast<double>(test::app_held_kib(end)) / static_cast<double>(test::app_held_kib(start));
    const double settled =
        first.empty() ? held
                      : static_cast<double>(test::app_held_kib(end)) / static_cast<double>(test::app_held_kib(first));
    std::printf(
        "ratio session-end/start held %.3f, session-end/first-part held %.3f, session-end/start PSS %.3f "
        "(%ld lines at %ld/s)\n",
        held, settled, ratio, lines, rate);
    std::fflush(stdout);
    state.counters["pss_start_kib"] = static_cast<double>(test::app_pss_kib(start));
    state.counters["pss_end_kib"] = static_cast<double>(test::app_pss_kib(end));
    state.counters["held_end_over_start"] = held;
    state.counters["pss_end_over_start"] = ratio;
  }
}

}  // namespace

BENCHMARK(BM_Session30Minutes)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
