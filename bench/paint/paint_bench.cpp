// From an engine line to the overlay's painted update, the delay a trader sees. The real
// shell shows the real overlay page; a pipe client (the engine link, over a socket pair
// this program writes to) turns each line into "trade-data" for the page. A listener the
// benchmark adds to the page's own trade-data subscription, after the page's handler, asks
// for the next animation frame (the frame that paints the handler's changes) and reports
// it back through the bridge; the time runs from writing the line to that report's
// arrival. The floor: the same page, the same handler and the same report, the update
// handed to the handler by a bare script instead. The two alternate message by message,
// each message one trade (in the engine's own shape, so the page draws its item rows) with
// new values and a verdict that flips, the next one 40 ms after the last one's report.
// Prints p50 and p99 of both, their ratios, and each hop's share (page timestamps on the
// wall clock): the pipe client's read and emit, the hand-off to the main loop, the
// evaluation in the page with the page's handler, the wait for the frame and the report's
// own trip. Needs an X display (xvfb-run); the webviews render as the environment says
// (WEBKIT_DISABLE_COMPOSITING_MODE=1, as the GUI tests run, or composited).
//
//   paint_bench [messages per kind, default 200]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell_main.h"
#include "common/app_log.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/runtime.h"
#include "context/pages_context.h"
#include "platform/linux/pipe_linux.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "trade/pipe_client.h"
#include "trade/trade_store.h"

namespace {

namespace drv = vesko::platform::testing;
namespace fs = std::filesystem;
using vesko::Json;
using Clock = std::chrono::steady_clock;

// The wall clock in milliseconds, the clock of the page's timestamps.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Answers what the overlay asks at start from the shared samples; "bench_painted" notes
// the arrival of a frame report.
class PaintDispatcher final : public vesko::Dispatcher {
 public:
  std::function<void(const Json& report, Clock::time_point at, double wall_ms)> on_painted;
  void dispatch(const std::string&, const std::string& command, const Json& args, vesko::CommandReply reply) override {
    const auto now = Clock::now();
    const double wall = wall_ms();
    if (command == "bench_painted") {
      if (on_painted && args.is_object() && args.contains("seq")) on_painted(args, now, wall);
      return reply(Json(nullptr));
    }
    const fs::path sample = fs::path(VESKO_CONTRACT_DIR) / "commands" / (command + ".json");
    if (auto j = vesko::read_json_file(sample); j && j->contains("answer")) return reply((*j)["answer"]);
    reply(Json(nullptr));
  }
};

class OneShotConnector : public vesko::platform::PipeConnector {
 public:
  explicit OneShotConnector(int fd) : fd_(fd) {}
  std::expected<std::unique_ptr<vesko::platform::PipeStream>, std::string> connect(const std::string&) override {
    return vesko::platform::make_socket_stream(fd_);
  }

 private:
  int fd_;
};

// The native hops of each engine line, by its sequence number: when the pipe client had
// parsed it and emitted it (its own thread), and when the main loop took the emit up.
struct NativeHops {
  std::mutex mu;
  std::map<long long, std::pair<double, double>> at;  // seq -> (emitted, on main)
};

// Forwards to the shell's windows (which outlive every use), noting the native hops of
// every trade: a marker posted to the main loop just before the emit's own hand-off runs
// right before the emit reaches the windows.
class WindowsSink final : public vesko::platform::EventSink {
 public:
  WindowsSink(vesko::platform::WindowHost& to, std::shared_ptr<NativeHops> hops) : to_(to), hops_(std::move(hops)) {}
  void emit_all(std::string_view event, const Json& payload) override {
    if (event == "trade-data" && payload.is_object() && payload.contains("timestamp") &&
        payload["timestamp"].is_number_integer()) {
      const long long seq = payload["timestamp"].get<long long>();
      {
        std::lock_guard lk(hops_->mu);
        hops_->at[seq] = {wall_ms(), 0};
      }
      to_.post_to_main([hops = hops_, seq] {
        std::lock_guard lk(hops->mu);
        if (auto it = hops->at.find(seq); it != hops->at.end()) it->second.second = wall_ms();
      });
    }
    to_.emit_all(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    to_.emit_to(label, event, payload);
  }

 private:
  vesko::platform::WindowHost& to_;
  std::shared_ptr<NativeHops> hops_;
};

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One trade as the engine reports it (the shape of the shared trade-data sample), its
// item values differing from the one before; the timestamp is its sequence number.
Json trade(long long seq) {
  auto item = [&](const char* name, const char* rarity, double base, int k, const char* variant) {
    return Json{{"category", "pets"}, {"changePct", 0},
                {"demand", "High"},   {"name", name},
                {"rarity", rarity},   {"value", base + static_cast<double>((seq * 7 + k) % 90) / 100},
                {"variant", variant}};
  };
  auto side = [](Json items) {
    double total = 0;
    for (const auto& i : items) total += i["value"].get<double>();
    return Json{{"items", std::move(items)}, {"totalFrost", total}, {"totalRidePotion", total * 143}};
  };
  return Json{{"type", "trade"},
              {"timestamp", seq},
              {"yourSide", side(Json::array({item("Frost Dragon", "Legendary", 4.2, 0, "Neon Fly Ride"),
                                             item("Golden Wings", "Ultra Rare", 0.35, 1, "Regular")}))},
              {"theirSide", side(Json::array({item("Shadow Dragon", "Legendary", 5.1, 2, "Mega"),
                                              item("Cow", "Rare", 0.02, 3, "Regular"),
                                              item("Unknown Toy", "Common", 0.5, 4, "Regular")}))},
              {"verdict", seq % 2 ? "FAIR" : "WIN"},
              {"percentDiff", static_cast<double>(seq % 20)},
              {"myUsername", "PlayerOne"},
              {"theirUsername", "PartnerTwo"},
              {"robloxRect", Json{{"x", 10}, {"y", 20}, {"width", 1280}, {"height", 720}}}};
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int per_kind = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  if (auto ok = vesko::attach_shell_parts(*ctx, vesko::embedded_asset_table()); !ok) return 3;
  std::erase_if(ctx->windows, [](const vesko::WindowConfig& w) { return w.label != "overlay"; });

  char tmpl[] = "/tmp/vesko-paint-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 3;
  const fs::path dir = tmpl;
  vesko::Runtime runtime(1, 1);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 3;

  PaintDispatcher dispatcher;
  std::thread client;
  auto native = std::make_shared<NativeHops>();
  int status = 1;

  // Per kind, the parts of the delay (wall clock, the page's and this program's): to the
  // end of the page's handler (for a line: to the pipe client's emit, on to the main loop,
  // then into the page), from there to the frame's callback (the wait for the frame that
  // paints it), and from there to the report's arrival (the report's own trip).
  struct Hops {
    std::vector<double> emitted, on_main, handled, framed, reported;
  };
  struct Run {
    std::map<long long, std::pair<Clock::time_point, double>> sent;
    std::vector<double> line_ms, script_ms;
    Hops line_hops, script_hops;
    long long seq = 0;
    bool waiting = false;
  };
  auto run = std::make_shared<Run>();

  vesko::ShellParts parts;
  parts.args = {argv[0]};
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    auto* shell = &drv::linux_shell(s.shell);
    // The engine link, its events going to the windows.
    auto sink = std::shared_ptr<vesko::platform::EventSink>(std::make_shared<WindowsSink>(s.windows, native));
    vesko::PipeClientParams p;
    p.connector = std::make_shared<OneShotConnector>(fds[0]);
    p.pipe_name = "\\\\.\\pipe\\pettora-trade-00000000";
    p.password = std::string(64, 'a');
    p.channel = std::make_shared<vesko::CommandChannel>();
    p.executor = runtime.executor();
    p.deps.store = std::make_shared<vesko::TradeStore>(dir / "trade-history.db");
    p.deps.upload_notify = std::make_shared<vesko::Notify>();
    p.deps.log = std::make_shared<vesko::AppLog>();
    p.deps.events = sink;
    client = std::thread([p]() mutable { vesko::run_pipe_client(std::move(p)); });
    {
      std::string carry;
      char buf[512];
      while (carry.find('\n') == std::string::npos) {
        const ssize_t r = ::recv(fds[1], buf, sizeof buf, 0);
        if (r <= 0) return std::unexpected(std::string("the pipe client did not authenticate"));
        carry.append(buf, static_cast<std::size_t>(r));
      }
      send_all(fds[1], "{\"type\":\"auth_ok\"}\n");
    }

    // One message, alternately by the engine line and by the bare script; the next one
    // 40 ms after the page has settled from the last (its transitions and the animations
    // that end have ended: a flipped verdict moves the cards' shadows for 400 ms, a new
    // balance the bar for 600 ms), so that every update meets an idle page.
    auto next = std::make_shared<std::function<void()>>();
    dispatcher.on_painted = [run, native, shell, next](const Json& report, Clock::time_point at, double wall) {
      const long long seq = report["seq"].get<long long>();
      auto it = run->sent.find(seq);
      if (it == run->sent.end()) return;
      const double ms = std::chrono::duration<double, std::milli>(at - it->second.first).count();
      (seq % 2 == 0 ? run->line_ms : run->script_ms).push_back(ms);
      if (report.contains("handled") && report["handled"].is_number() && report.contains("frame") &&
          report["frame"].is_number()) {
        const double sent = it->second.second, handled = report["handled"].get<double>(),
                     frame = report["frame"].get<double>();
        Hops& h = seq % 2 == 0 ? run->line_hops : run->script_hops;
        double from = sent;
        if (seq % 2 == 0) {
          std::lock_guard lk(native->mu);
          if (auto n = native->at.find(seq); n != native->at.end() && n->second.second > 0) {
            h.emitted.push_back(n->second.first - sent);
            h.on_main.push_back(n->second.second - n->second.first);
            from = n->second.second;
            native->at.erase(n);
          }
        }
        h.handled.push_back(handled - from);
        h.framed.push_back(frame - handled);
        h.reported.push_back(wall - frame);
      }
      run->sent.erase(it);
      run->waiting = false;
      drv::run_async_script(
          *shell, "overlay", "await window.__benchSettled(); return null;",
          [next](std::expected<std::string, std::string>) { drv::after_ms(40, [next] { (*next)(); }); });
    };
    *next = [run, shell, per_kind, &status, &fds, weak = std::weak_ptr<std::function<void()>>(next)] {
      auto again = weak.lock();
      if (static_cast<int>(run->line_ms.size()) >= per_kind && static_cast<int>(run->script_ms.size()) >= per_kind) {
        const double l50 = percentile(run->line_ms, 0.5), l99 = percentile(run->line_ms, 0.99);
        const double s50 = percentile(run->script_ms, 0.5), s99 = percentile(run->script_ms, 0.99);
        const char* flat = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        std::printf("pages rendered %s\n", flat && *flat && std::string_view(flat) != "0"
                                               ? "without compositing (WEBKIT_DISABLE_COMPOSITING_MODE)"
                                               : "composited");
        std::printf("engine line to the overlay's next frame: p50 %.2f ms p99 %.2f ms (%zu lines)\n", l50, l99,
                    run->line_ms.size());
        std::printf("bare script update to the same frame:    p50 %.2f ms p99 %.2f ms (%zu updates)\n", s50, s99,
                    run->script_ms.size());
        std::printf(
            "ratio paint line-to-frame/bare-script p50 %.2f (%.2f ms) p99 %.2f (%.2f ms; goal <= 1.5 x and <= 20 ms)\n",
            s50 > 0 ? l50 / s50 : 0.0, l50, s99 > 0 ? l99 / s99 : 0.0, l99);
        auto pair = [](const std::vector<double>& v) {
          char b[64];
          std::snprintf(b, sizeof b, "%.2f/%.2f", percentile(v, 0.5), percentile(v, 0.99));
          return std::string(b);
        };
        const Hops& lh = run->line_hops;
        const Hops& sh = run->script_hops;
        std::printf(
            "  engine line hops p50/p99 (ms): read and emitted %s, on the main loop %s, into the page and its "
            "handler %s, to the frame %s, report %s\n",
            pair(lh.emitted).c_str(), pair(lh.on_main).c_str(), pair(lh.handled).c_str(), pair(lh.framed).c_str(),
            pair(lh.reported).c_str());
        std::printf("  bare script hops p50/p99 (ms): into the page and its handler %s, to the frame %s, report %s\n",
                    pair(sh.handled).c_str(), pair(sh.framed).c_str(), pair(sh.reported).c_str());
        status = 0;
        shell->quit(0);
        return;
      }
      const long long seq = run->seq++;
      const std::string msg = vesko::to_json(trade(seq));
      run->waiting = true;
      run->sent[seq] = {Clock::now(), wall_ms()};
      if (seq % 2 == 0) {
        send_all(fds[1], msg + "\n");
      } else {
        drv::run_async_script(*shell, "overlay", "window.__benchFeed(" + msg + "); return null;",
                              [](std::expected<std::string, std::string>) {});
      }
      // A report that never comes (a dropped frame, a message the page ignored) is
      // skipped after a second.
      drv::after_ms(1000, [run, seq, again] {
        if (run->sent.erase(seq) && again) (*again)();
      });
    };
    // Once the page has loaded: the window shown, the frame listener and the bare feed in
    // place, a few updates to warm up, then the run.
    auto start = std::make_shared<std::function<void()>>();
    *start = [shell, &s, next, weak = std::weak_ptr<std::function<void()>>(start)] {
      if (drv::is_loading(*shell, "overlay")) {
        if (auto again = weak.lock()) drv::after_ms(50, [again] { (*again)(); });
        return;
      }
      s.windows.show("overlay");
      const std::string setup =
          "const now = () => performance.timeOrigin + performance.now();\n"
          "const report = (msg) => { const handled = now(); requestAnimationFrame(() => "
          "window.__veskoShell.invoke('bench_painted', {seq: msg.timestamp, handled, frame: now()})); };\n"
          "window.overlay.onTradeData(report);\n"
          "const page = await import(new URL('js/main.js', document.baseURI).href);\n"
          "window.__benchFeed = (msg) => { page.handleTradeData(msg); report(msg); };\n"
          "window.__benchSettled = async () => {\n"
          "  for (;;) {\n"
          "    const ending = document.getAnimations().filter((a) => a.playState === 'running' &&\n"
          "      a.effect && a.effect.getTiming().iterations !== Infinity);\n"
          "    if (ending.length === 0) return;\n"
          "    await Promise.all(ending.map((a) => a.finished.catch(() => {})));\n"
          "  }\n"
          "};\n"
          "return null;";
      drv::run_async_script(*shell, "overlay", setup, [shell, next](std::expected<std::string, std::string> r) {
        if (!r) {
          std::fprintf(stderr, "paint_bench: %s\n", r.error().c_str());
          shell->quit(1);
          return;
        }
        drv::after_ms(1500, [next] { (*next)(); });
      });
    };
    drv::after_ms(50, [start] { (*start)(); });
    // Keeps the chains alive for the whole run.
    static std::shared_ptr<std::function<void()>> keep_next, keep_start;
    keep_next = next;
    keep_start = start;
    return &dispatcher;
  };
  const int code = vesko::run_shell(*ctx, std::move(parts));
  ::shutdown(fds[1], SHUT_RDWR);
  ::close(fds[1]);
  if (client.joinable()) client.join();
  runtime.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code == 0 ? status : code;
}
