// From an engine line to the overlay's painted update, the delay a trader sees. The real
// shell shows the real overlay page; a pipe client (the engine link, over a socket pair
// this program writes to) turns each line into "trade-data" for the page. A listener the
// benchmark adds to the page's own trade-data subscription, after the page's handler, asks
// for the next animation frame (the frame that paints the handler's changes) and reports
// it back through the bridge; the time runs from writing the line to that report's
// arrival. The floor: the same page, the same handler and the same report, the update
// handed to the handler by a bare script instead. The two alternate message by message,
// each message one trade with new values, spaced so that every update meets an idle page.
// Prints p50 and p99 of both and their ratios. Needs an X display (xvfb-run).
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
#include <string>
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

// Answers what the overlay asks at start from the shared samples; "bench_painted" notes
// the arrival of a frame report.
class PaintDispatcher final : public vesko::Dispatcher {
 public:
  std::function<void(long long seq, Clock::time_point at)> on_painted;
  void dispatch(const std::string&, const std::string& command, const Json& args, vesko::CommandReply reply) override {
    const auto now = Clock::now();
    if (command == "bench_painted") {
      if (on_painted && args.is_object() && args.contains("seq")) on_painted(args["seq"].get<long long>(), now);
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

// Forwards to the shell's windows (which outlive every use).
class WindowsSink final : public vesko::platform::EventSink {
 public:
  explicit WindowsSink(vesko::platform::EventSink& to) : to_(to) {}
  void emit_all(std::string_view event, const Json& payload) override { to_.emit_all(event, payload); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    to_.emit_to(label, event, payload);
  }

 private:
  vesko::platform::EventSink& to_;
};

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One trade whose values differ from the one before; the timestamp is its sequence number.
Json trade(long long seq) {
  auto side = [&](int k) {
    return Json::array({Json{{"name", "Shadow Dragon"}, {"value", 12500 + (seq * 7 + k) % 900}},
                        Json{{"name", "Golden Unicorn"}, {"value", 3400.5 + static_cast<double>((seq + k) % 50)}}});
  };
  return Json{{"type", "trade"},
              {"timestamp", seq},
              {"yours", side(0)},
              {"theirs", side(1)},
              {"verdict", seq % 2 ? "fair" : "win"},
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
  std::unique_ptr<WindowsSink> sink_holder;
  int status = 1;

  struct Run {
    std::map<long long, Clock::time_point> sent;
    std::vector<double> line_ms, script_ms;
    long long seq = 0;
    bool waiting = false;
  };
  auto run = std::make_shared<Run>();

  vesko::ShellParts parts;
  parts.args = {argv[0]};
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    auto* shell = &drv::linux_shell(s.shell);
    // The engine link, its events going to the windows.
    auto sink = std::shared_ptr<vesko::platform::EventSink>(std::make_shared<WindowsSink>(s.windows));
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
    // 40 ms after the report of the last.
    auto next = std::make_shared<std::function<void()>>();
    dispatcher.on_painted = [run, shell, next](long long seq, Clock::time_point at) {
      auto it = run->sent.find(seq);
      if (it == run->sent.end()) return;
      const double ms = std::chrono::duration<double, std::milli>(at - it->second).count();
      (seq % 2 == 0 ? run->line_ms : run->script_ms).push_back(ms);
      run->sent.erase(it);
      run->waiting = false;
      drv::after_ms(40, [next] { (*next)(); });
      (void)shell;
    };
    *next = [run, shell, per_kind, &status, &fds, weak = std::weak_ptr<std::function<void()>>(next)] {
      auto again = weak.lock();
      if (static_cast<int>(run->line_ms.size()) >= per_kind && static_cast<int>(run->script_ms.size()) >= per_kind) {
        const double l50 = percentile(run->line_ms, 0.5), l99 = percentile(run->line_ms, 0.99);
        const double s50 = percentile(run->script_ms, 0.5), s99 = percentile(run->script_ms, 0.99);
        std::printf("engine line to the overlay's next frame: p50 %.2f ms p99 %.2f ms (%zu lines)\n", l50, l99,
                    run->line_ms.size());
        std::printf("bare script update to the same frame:    p50 %.2f ms p99 %.2f ms (%zu updates)\n", s50, s99,
                    run->script_ms.size());
        std::printf(
            "ratio paint line-to-frame/bare-script p50 %.2f (%.2f ms) p99 %.2f (%.2f ms; goal <= 1.5 x and <= 20 ms)\n",
            s50 > 0 ? l50 / s50 : 0.0, l50, s99 > 0 ? l99 / s99 : 0.0, l99);
        status = 0;
        shell->quit(0);
        return;
      }
      const long long seq = run->seq++;
      const std::string msg = vesko::to_json(trade(seq));
      run->waiting = true;
      run->sent[seq] = Clock::now();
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
          "const report = (msg) => requestAnimationFrame(() => window.__veskoShell.invoke('bench_painted', {seq: "
          "msg.timestamp}));\n"
          "window.overlay.onTradeData(report);\n"
          "const page = await import(new URL('js/main.js', document.baseURI).href);\n"
          "window.__benchFeed = (msg) => { page.handleTradeData(msg); report(msg); };\n"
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
