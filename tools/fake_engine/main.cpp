// A fake trade engine. It takes the engine's command line (--models, --values, --interval,
// --parent-pid, optional --debug), reads the one-time password from standard input,
// derives its pipe name from it, announces the pipe on standard output, serves the pipe
// (a Unix socket in $VESKO_PIPE_DIR on Linux, the named pipe on Windows), answers the authentication line with
// "auth_ok" or "auth_failed", plays a script of messages and records every line it receives.
//
// Environment:
//   VESKO_PIPE_DIR            folder of the socket (required on Linux)
//   VESKO_FAKE_ENGINE_SCRIPT  JSON script (optional; without one it only serves)
//   VESKO_FAKE_ENGINE_RECORD  file that receives every line read after authentication
//   VESKO_FAKE_ENGINE_LAUNCH  file that receives {"args": [...], "stdin": "..."}
//
// Script: {"auth": "check"|"ok"|"fail", "steps": [...], "after": "serve"|"exit",
//          "exit_code": n}. Steps, in order:
//   {"send": value}                 one compact JSON line
//   {"raw": "text"}                 bytes as they are (malformed lines, CRLF, blank lines)
//   {"chunks": ["a", "b"], "gap_ms": n}  one text in several writes
//   {"long_line": n}                n bytes of "x" and a newline
//   {"sleep_ms": n}
//   {"wait_commands": n}            until n lines were received (at most 10 s)
//   {"stdout": "text"} / {"stderr": "text"}   one line on that stream
//   {"close": true}                 closes the connection
//   {"exit": n}                     ends the process with code n
//   {"crash": true}                 kills itself with SIGKILL
// "crash": "before_announce" | "during_auth" kills it with SIGKILL at that point.
//   {"wait_file": "path", "timeout_ms": n}  until that file exists (at most n ms, 60 s
//                                   unless given)
//   {"stream": {"count": n, "per_second": r, "trade": {...}, "completed": {...},
//               "completed_every": k, "first_timestamp": t}}
//                                   n lines at r a second, paced by the clock: the
//                                   "trade" message with "seq" set to its line number,
//                                   and every k-th line (k = 10 unless given) the
//                                   "completed" message with "seq" and its own
//                                   "timestamp" t + line number; the number of lines
//                                   sent goes to standard output at the end
// It ends by itself when its parent process is gone.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/fs.h"
#include "common/json.h"
#include "transport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Ends the process at once, as a killed engine ends: no clean-up of any kind.
[[noreturn]] void crash_now() {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 9);
#else
  ::kill(::getpid(), SIGKILL);
#endif
  std::_Exit(137);
}

using vesko::Json;

std::mutex g_write_mu;
std::mutex g_rec_mu;
std::condition_variable g_rec_cv;
int g_received = 0;
std::atomic<bool> g_peer_closed{false};

[[noreturn]] void finish(int code) {
  fake_engine::cleanup();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "fake engine: %s\n", msg.c_str());
  finish(2);
}

bool send_bytes(std::string_view bytes) {
  std::lock_guard lk(g_write_mu);
  return fake_engine::send_all(bytes);
}

void say(FILE* f, const std::string& line) {
  std::fprintf(f, "%s\n", line.c_str());
  std::fflush(f);
}

void watch_parent(int parent_pid) {
  for (;;) {
    if (!fake_engine::parent_alive(parent_pid)) finish(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Reads one line from the connection (for the authentication line).
bool read_line(std::string& carry, std::string& line) {
  for (;;) {
    auto nl = carry.find('\n');
    if (nl != std::string::npos) {
      line = carry.substr(0, nl);
      carry.erase(0, nl + 1);
      return true;
    }
    char buf[4096];
    const long n = fake_engine::receive(buf, sizeof buf);
    if (n <= 0) return false;
    carry.append(buf, static_cast<std::size_t>(n));
  }
}

void record_lines(std::string carry, std::string record_path) {
  std::ofstream rec;
  if (!record_path.empty()) rec.open(record_path, std::ios::app | std::ios::binary);
  std::string line;
  while (read_line(carry, line)) {
    if (rec.is_open()) {
      rec << line << '\n';
      rec.flush();
    }
    {
      std::lock_guard lk(g_rec_mu);
      ++g_received;
    }
    g_rec_cv.notify_all();
  }
  g_peer_closed.store(true);
  g_rec_cv.notify_all();
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A steady stream of engine lines, sent in small batches on a fixed schedule so that a
// slow moment is made up for and the average rate holds.
void stream(const Json& spec) {
  const long count = spec.value("count", 0L);
  const long per_second = std::max(1L, spec.value("per_second", 4L));
  const long every = std::max(1L, spec.value("completed_every", 10L));
  const long long first_ts = spec.value("first_timestamp", 1700000000000LL);
  Json trade = spec.value("trade", Json::object());
  Json completed = spec.value("completed", Json::object());
  if (!trade.is_object()) trade = Json::object();
  if (!completed.is_object()) completed = Json::object();
  if (!completed.contains("type")) completed["type"] = "trade_completed";
  if (!trade.contains("type")) trade["type"] = "trade";
  // Batches of at most 10 ms of lines.
  const long batch = std::max(1L, per_second / 100);
  const auto start = std::chrono::steady_clock::now();
  long sent = 0;
  while (sent < count) {
    std::string bytes;
    for (long i = 0; i < batch && sent < count; ++i, ++sent) {
      if ((sent + 1) % every == 0) {
        completed["seq"] = sent;
        completed["timestamp"] = first_ts + sent;
        bytes += vesko::to_json(completed);
      } else {
        trade["seq"] = sent;
        bytes += vesko::to_json(trade);
      }
      bytes += '\n';
    }
    if (!send_bytes(bytes)) break;
    std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000LL / per_second));
  }
  say(stdout, "[fake] streamed " + std::to_string(sent) + " lines");
}

void run_step(const Json& step) {
  if (step.contains("wait_file")) {
    const std::string path = step["wait_file"].get<std::string>();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value("timeout_ms", 60000));
    std::error_code ec;
    while (!std::filesystem::exists(path, ec) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else if (step.contains("stream")) {
    stream(step["stream"]);
  } else if (step.contains("send")) {
    send_bytes(vesko::to_json(step["send"]) + "\n");
  } else if (step.contains("raw")) {
    send_bytes(step["raw"].get<std::string>());
  } else if (step.contains("chunks")) {
    int gap = step.value("gap_ms", 5);
    for (const auto& c : step["chunks"]) {
      send_bytes(c.get<std::string>());
      std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    }
  } else if (step.contains("long_line")) {
    std::string big(step["long_line"].get<std::size_t>(), 'x');
    big.push_back('\n');
    send_bytes(big);
  } else if (step.contains("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
  } else if (step.contains("wait_commands")) {
    int want = step["wait_commands"].get<int>();
    std::unique_lock lk(g_rec_mu);
    g_rec_cv.wait_for(lk, std::chrono::seconds(10), [&] { return g_received >= want || g_peer_closed.load(); });
  } else if (step.contains("stdout")) {
    say(stdout, step["stdout"].get<std::string>());
  } else if (step.contains("stderr")) {
    say(stderr, step["stderr"].get<std::string>());
  } else if (step.contains("close")) {
    std::lock_guard lk(g_write_mu);
    fake_engine::close_client();
  } else if (step.contains("exit")) {
    finish(step["exit"].get<int>());
  } else if (step.contains("crash")) {
    crash_now();
  }
}

}  // namespace

int main(int argc, char** argv) {
  fake_engine::ignore_broken_pipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string models, values, interval, debug;
  int parent_pid = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) die("missing value after " + args[i]);
      return args[++i];
    };
    if (args[i] == "--models")
      models = next();
    else if (args[i] == "--values")
      values = next();
    else if (args[i] == "--interval")
      interval = next();
    else if (args[i] == "--parent-pid")
      parent_pid = std::atoi(next().c_str());
    else if (args[i] == "--debug")
      debug = next();
    else
      die("unknown argument " + args[i]);
  }
  if (models.empty() || values.empty() || interval.empty() || parent_pid <= 0) die("incomplete command line");

  std::string password;
  std::getline(std::cin, password);

  if (auto launch = env_or_empty("VESKO_FAKE_ENGINE_LAUNCH"); !launch.empty()) {
    Json rec{{"args", args}, {"stdin", password}};
    (void)vesko::write_file_atomic(launch, vesko::to_json(rec));
  }

  Json script = Json::object();
  if (auto path = env_or_empty("VESKO_FAKE_ENGINE_SCRIPT"); !path.empty()) {
    auto s = vesko::read_json_file(path);
    if (!s || !s->is_object()) die("unreadable script " + path);
    script = *s;
  }

  std::thread(watch_parent, parent_pid).detach();
  // A crash at a fixed point, as a killed engine would end: no clean-up of any kind.
  const std::string crash = script.value("crash", "");
  if (crash == "before_announce") crash_now();

  std::string short_name = "pettora-trade-" + vesko::sha256_hex(password).substr(0, 8);
  std::string error;
  if (!fake_engine::listen_pipe(short_name, error)) die(error);

  say(stdout, "[fake] models=" + models + " interval=" + interval);
  say(stdout, "[pipe] Listening on \\\\.\\pipe\\" + short_name);

  if (!fake_engine::accept_client(error)) die(error);

  std::string carry, auth_line;
  if (!read_line(carry, auth_line)) die("connection closed before authentication");
  if (crash == "during_auth") crash_now();
  auto auth = vesko::parse_json(auth_line);
  bool otp_ok = auth && auth->is_object() && auth->value("type", "") == "auth" && auth->value("otp", "") == password;
  std::string mode = script.value("auth", "check");
  bool accept = mode == "ok" || (mode == "check" && otp_ok);
  if (!accept) {
    send_bytes("{\"type\":\"auth_failed\"}\n");
    say(stderr, "authentication failed");
    finish(1);
  }
  send_bytes("{\"type\":\"auth_ok\"}\n");

  std::thread(record_lines, carry, env_or_empty("VESKO_FAKE_ENGINE_RECORD")).detach();

  if (script.contains("steps"))
    for (const auto& step : script["steps"]) run_step(step);

  if (script.value("after", "serve") == "exit") finish(script.value("exit_code", 0));
  std::unique_lock lk(g_rec_mu);
  g_rec_cv.wait(lk, [] { return g_peer_closed.load(); });
  finish(0);
}
