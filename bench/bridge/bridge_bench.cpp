// Round trip of the page bridge in a real webview: 2,000 calls of a small synchronous
// command, timed one by one in the page, next to the same run's baseline of an empty
// promise round trip. Needs an X display (run it under xvfb-run).
//
//   bridge_bench [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_main.h"
#include "common/json.h"
#include "context/pages_context.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"

namespace vesko {
const EmbeddedPages& bridge_bench_pages();
}

namespace {

namespace drv = vesko::platform::testing;
using vesko::Json;

// Answers "ping" with null at once. Between "mark" calls it also notes when each call
// arrived: in a back-to-back loop the gap between two arrivals is one whole round trip
// (answer evaluated in the page, promise settled, next message posted and delivered),
// timed with the steady clock rather than the page's coarse timer.
class PingDispatcher final : public vesko::Dispatcher {
 public:
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  bool recording = false;

  void dispatch(const std::string&, const std::string& command, const Json&, vesko::CommandReply reply) override {
    if (command == "ping" || command == "mark") {
      if (command == "mark") recording = !recording;
      if (recording || command == "mark") arrivals.push_back(std::chrono::steady_clock::now());
      return reply(Json(nullptr));
    }
    reply(std::unexpected("command " + command + " not found"));
  }
};

void print_stats(const char* name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  std::printf("%-22s n=%zu  median=%.3f ms  p99=%.3f ms  min=%.3f ms  max=%.3f ms\n", name, ms.size(), at(0.5),
              at(0.99), ms.front(), ms.back());
}

std::vector<double> numbers(const Json& a) {
  std::vector<double> out;
  if (a.is_array())
    for (const auto& v : a) out.push_back(v.get<double>());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  if (auto ok = vesko::attach_shell_parts(*ctx, vesko::bridge_bench_pages()); !ok) return 3;
  // Only the splash window, which the benchmark's page is served to.
  std::erase_if(ctx->windows, [](const vesko::WindowConfig& w) { return w.label != "splash"; });

  PingDispatcher dispatcher;
  int status = 1;
  vesko::ShellParts parts;
  parts.args = {argv[0]};
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    auto* shell = &s.native;
    std::string body =
        "const s = window.__veskoShell, N = " + std::to_string(calls) +
        ";\n"
        "for (let i = 0; i < 100; i++) await s.invoke('ping', {});\n"
        "const inv = [], base = [];\n"
        "for (let i = 0; i < N; i++) { const a = performance.now(); await s.invoke('ping', {}); inv.push(performance.now() - a); }\n"
        "for (let i = 0; i < N; i++) { const a = performance.now(); await new Promise((r) => r()); base.push(performance.now() - a); }\n"
        "await s.invoke('mark', {}); for (let i = 0; i < N; i++) await s.invoke('ping', {}); await s.invoke('mark', {});\n"
        "const M = 200000, t1 = performance.now(); for (let i = 0; i < M; i++) await new Promise((r) => r());\n"
        "const promiseMean = (performance.now() - t1) / M;\n"
        "return {inv, base, promiseMean};";
    auto start = std::make_shared<std::function<void()>>();
    *start = [shell, body, &status, &dispatcher, weak = std::weak_ptr<std::function<void()>>(start), calls] {
      if (drv::is_loading(*shell, "splash")) {
        if (auto again = weak.lock()) drv::after_ms(50, [again] { (*again)(); });
        return;
      }
      drv::run_async_script(*shell, "splash", body, [shell, &status, calls, &dispatcher](std::expected<std::string, std::string> r) {
        if (!r) {
          std::fprintf(stderr, "bridge_bench: %s\n", r.error().c_str());
        } else if (auto j = vesko::parse_json(*r); j && j->is_object()) {
          std::vector<double> gaps;
          const auto& a = dispatcher.arrivals;
          for (size_t i = 1; i < a.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(a[i] - a[i - 1]).count());
          std::printf("bridge round trip in a real webview, %d calls\n", calls);
          print_stats("invoke (steady clock)", gaps);
          std::printf("%-22s mean=%.6f ms (over 200000 promises)\n", "empty promise", (*j)["promiseMean"].get<double>());
          std::printf("page timer (%s):\n", "performance.now, coarse in this webview");
          print_stats("  invoke('ping')", numbers((*j)["inv"]));
          print_stats("  empty promise", numbers((*j)["base"]));
          status = 0;
        }
        shell->quit(status);
      });
    };
    drv::after_ms(10, [start] { (*start)(); });
    return &dispatcher;
  };
  int code = vesko::run_shell(*ctx, std::move(parts));
  return code == 0 ? status : code;
}
