// The real application binary under a private Xvfb, with a private session bus, a
// throw-away home and the fake vendor service on 127.0.0.1 publishing an engine bundle
// (the fake trade engine) and a models bundle; plus the figures a long session is judged
// by: the proportional set size (PSS) and the processor time of the application and of
// each of its WebKit processes. Shared by the load test and the session benchmark, so it
// needs no test framework: every step answers whether it worked and why not.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/fs.h"
#include "common/json.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"
#include "support/x_display.h"
#include "support/zip_builder.h"

namespace vesko::test {

namespace real_app_detail {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The child processes, waits, line reads and short tool runs of the desktop test helpers.
using desktop::end_child;
using desktop::eventually;
using desktop::read_line;
using desktop::run_tool;
using desktop::spawn;
using desktop::wait_exit;

inline std::string slurp(const fs::path& p) { return read_file(p).value_or(""); }

inline bool spit(const fs::path& p, std::string_view s) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  return write_file_atomic(p, s).has_value();
}

// Fields of /proc/<pid>/stat after the command name (field 3 is index 0).
inline std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  std::vector<std::string> out;
  if (close_paren == std::string::npos) return out;
  std::istringstream in(stat.substr(close_paren + 2));
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

}  // namespace real_app_detail

// One process of the application's tree.
struct ProcessFigure {
  pid_t pid = 0;
  std::string name;           // the command name ("vesko", "WebKitWebProcess", ...)
  long long start_ticks = 0;  // start time since boot, in clock ticks
  long pss_kib = 0;           // proportional set size
  // Of pss_kib, the anonymous and shared memory: what the process holds. The rest is
  // program text and mapped files, which the system drops and reads again as its memory
  // gets short (other programs' load moves it by a third).
  long held_kib = 0;
  double cpu_seconds = 0;  // user + system time so far
};

// The application and every process below it, sorted by start time (the application
// first). Web processes start in the order their windows load their pages.
inline std::vector<ProcessFigure> process_tree(pid_t root) {
  namespace fs = std::filesystem;
  using namespace real_app_detail;
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, ProcessFigure> all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string n = entry.path().filename().string();
    if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(n));
    auto f = stat_fields(pid);
    if (f.size() < 20 || f[0] == "Z") continue;
    parent[pid] = static_cast<pid_t>(std::stol(f[1]));
    ProcessFigure p;
    p.pid = pid;
    p.name = slurp(entry.path() / "comm");
    while (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
    p.start_ticks = std::stoll(f[19]);
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    p.cpu_seconds = static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) / hz;
    all[pid] = p;
  }
  std::vector<ProcessFigure> out;
  for (auto& [pid, p] : all) {
    pid_t up = pid;
    bool below = false;
    for (int depth = 0; depth < 16 && up > 1; ++depth) {
      if (up == root) {
        below = true;
        break;
      }
      auto it = parent.find(up);
      if (it == parent.end()) break;
      up = it->second;
    }
    if (!below) continue;
    const std::string rollup = slurp("/proc/" + std::to_string(pid) + "/smaps_rollup");
    auto field = [&](const char* name) {
      const auto at = rollup.find(name);
      return at == std::string::npos ? 0L : std::atol(rollup.c_str() + at + std::strlen(name));
    };
    p.pss_kib = field("\nPss:");
    p.held_kib = field("\nPss_Anon:") + field("\nPss_Shmem:");
    out.push_back(p);
  }
  std::sort(out.begin(), out.end(), [&](const ProcessFigure& a, const ProcessFigure& b) {
    if (a.pid == root || b.pid == root) return a.pid == root && b.pid != root;
    return a.start_ticks != b.start_ticks ? a.start_ticks < b.start_ticks : a.pid < b.pid;
  });
  return out;
}

// The PSS of the application and of the web and network processes it started (the
// engine and other children are not the application's memory).
inline long app_pss_kib(const std::vector<ProcessFigure>& tree) {
  long sum = 0;
  for (std::size_t i = 0; i < tree.size(); ++i)
    if (i == 0 || tree[i].name.rfind("WebKit", 0) == 0) sum += tree[i].pss_kib;
  return sum;
}

// The same for the memory they hold (held_kib).
inline long app_held_kib(const std::vector<ProcessFigure>& tree) {
  long sum = 0;
  for (std::size_t i = 0; i < tree.size(); ++i)
    if (i == 0 || tree[i].name.rfind("WebKit", 0) == 0) sum += tree[i].held_kib;
  return sum;
}

// The tree of the sample with the median held memory of three taken a second apart: a
// paint buffer shared between a web process and the application (a few MiB) is there in
// one sample and gone in the next. The median is taken of what is compared (held), not
// of the total PSS, whose file-backed part swings by tens of MiB with the system's
// reclaim and so picks a sample at random as far as held memory goes.
inline std::vector<ProcessFigure> steady_process_tree(pid_t root) {
  std::vector<std::vector<ProcessFigure>> samples;
  for (int i = 0; i < 3; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::seconds(1));
    samples.push_back(process_tree(root));
  }
  std::sort(samples.begin(), samples.end(),
            [](const auto& a, const auto& b) { return app_held_kib(a) < app_held_kib(b); });
  return samples[1];
}

class RealApp {
  static constexpr auto k20s = std::chrono::milliseconds(20000);

 public:
  struct Options {
    std::string app_binary, vendor_binary, engine_binary;
    std::string engine_script_json;  // the fake engine's script
    // The application's own environment additions (ASAN_OPTIONS and the like).
    std::vector<std::string> extra_env;
    // More fake vendor arguments ("--generate", "1", "30" publishes values).
    std::vector<std::string> vendor_args;
  };

  explicit RealApp(Options o) : opt_(std::move(o)) {}
  RealApp(const RealApp&) = delete;
  RealApp& operator=(const RealApp&) = delete;
  ~RealApp() { stop(); }

  // Display, bus, vendor; an empty text when all are up, else what failed.
  std::string start_peers() {
    using namespace real_app_detail;
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/dbus-daemon"})
      if (!fs::exists(tool)) return std::string(tool) + " is missing (scripts/install-deps.sh installs it)";
    std::error_code ec;
    fs::create_directories(home(), ec);
    fs::create_directories(data(), ec);
    fs::create_directories(run(), ec);
    ::chmod(run().c_str(), 0700);
    xvfb_ = std::make_unique<XDisplay>();
    if (xvfb_->display().empty()) return xvfb_->failure();
    display_ = xvfb_->display();
    {
      int p[2];
      if (::pipe(p) != 0) return "pipe failed";
      const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      bus_pid_ = spawn(
          {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(p[1])},
          {"PATH=/usr/bin:/bin", "HOME=" + home().string()}, quiet, p[1]);
      if (quiet >= 0) ::close(quiet);
      ::close(p[1]);
      bus_ = read_line(p[0], 10000);
      ::close(p[0]);
      if (bus_.empty()) return "the session bus did not report its address";
    }
    const std::string engine = slurp(opt_.engine_binary);
    if (engine.empty()) return "cannot read the fake engine " + opt_.engine_binary;
    test::ZipEntrySpec exe;
    exe.name = "ZavazEdizez.exe";
    exe.content = engine;
    exe.method = test::zipm::kDeflate;
    exe.unix_mode = 0100755;
    publish("backend", "4.2.0", test::ZipBuilder().add(exe).build());
    publish("models", "1.3.1", test::ZipBuilder().file("detector.onnx", std::string(4096, 'Z')).build());
    if (!spit(engine_script(), opt_.engine_script_json)) return "cannot write the engine script";
    {
      int p[2];
      if (::pipe(p) != 0) return "pipe failed";
      std::vector<std::string> argv{opt_.vendor_binary, "--root", (tmp_.path() / "vendor").string(), "--images"};
      argv.insert(argv.end(), opt_.vendor_args.begin(), opt_.vendor_args.end());
      vendor_ = spawn(argv, {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"}, p[1]);
      ::close(p[1]);
      const std::string port = read_line(p[0], 15000);
      ::close(p[0]);
      vendor_port_ = port.empty() ? -1 : std::atoi(port.c_str());
      if (vendor_port_ <= 0) return "the fake vendor did not report its port";
    }
    return {};
  }

  // Starts the application and waits until the dashboard alone is shown (at most 75 s).
  std::string start_until_dashboard() {
    if (auto e = launch(); !e.empty()) return e;
    return wait_for_dashboard();
  }

  // Starts the application and returns at once.
  std::string launch() {
    using namespace real_app_detail;
    const int out = ::open(app_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return "cannot open the application's log";
    std::vector<std::string> env{
        "DISPLAY=" + display_,
        "HOME=" + home().string(),
        "XDG_DATA_HOME=" + data().string(),
        "XDG_RUNTIME_DIR=" + run().string(),
        "XDG_CONFIG_HOME=" + (home() / ".config").string(),
        "XDG_CACHE_HOME=" + (home() / ".cache").string(),
        "TMPDIR=" + tmp_.path().string(),
        "PATH=/usr/bin:/bin",
        "PETTORA_API_BASE=http://127.0.0.1:" + std::to_string(vendor_port_),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_,
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
        "GTK_A11Y=none",
        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
        "LIBGL_ALWAYS_SOFTWARE=1",
        "VESKO_FAKE_ENGINE_SCRIPT=" + engine_script().string(),
    };
    env.insert(env.end(), opt_.extra_env.begin(), opt_.extra_env.end());
    app_ = spawn({opt_.app_binary}, env, out);
    ::close(out);
    if (app_ <= 0) return "the application did not start";
    return {};
  }

  // Waits until the splash has gone and the dashboard is shown (at most 75 s).
  std::string wait_for_dashboard() {
    using namespace real_app_detail;
    std::optional<Window> dash;
    const bool shown = eventually(
        [&] {
          if (!alive()) return true;
          auto w = windows();
          if (w.count("splash")) return false;
          if (w.count("dashboard")) dash = w["dashboard"];
          return dash.has_value();
        },
        75000ms, 200ms);
    if (!alive()) return "the application ended during start-up";
    if (!shown || !dash) return "the dashboard did not show within 75 s";
    dashboard_ = *dash;
    return {};
  }

  // A process the game check recognises, then the dashboard's "Start Overlay" button, as a
  // user clicks it; waits until the overlay window is mapped.
  std::string start_overlay() {
    using namespace real_app_detail;
    const fs::path game = tmp_.path() / "game" / "RobloxPlayerBeta.exe";
    std::error_code ec;
    fs::create_directories(game.parent_path(), ec);
    fs::copy_file("/bin/sleep", game, fs::copy_options::overwrite_existing, ec);
    fs::permissions(game, fs::perms::owner_all, ec);
    game_ = spawn({game.string(), "100000"}, {"PATH=/usr/bin:/bin"});
    std::this_thread::sleep_for(500ms);
    // The button sits lower while the values banner ("Downloading game item values...")
    // is shown above the header.
    const int rows[] = {131, 175, 131, 175};
    for (int attempt = 0; attempt < 4; ++attempt) {
      auto click = run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + 1050),
                             std::to_string(dashboard_.y + rows[attempt]), "sleep", "0.2", "click", "1"},
                            tool_env());
      if (click.code != 0) return "xdotool failed: " + click.out;
      if (eventually([&] { return windows().count("overlay") > 0; }, 10000ms, 200ms)) {
        // The pointer goes away from the overlay (no click-through traffic from it).
        run_tool({"/usr/bin/xdotool", "mousemove", "5", "995"}, tool_env());
        return {};
      }
      if (!alive()) return "the application ended";
    }
    shoot("start-failed");
    return "the overlay did not show after four clicks on Start Overlay (screenshot " +
           (tmp_.path() / "start-failed.png").string() + ")";
  }

  // Unmaps the dashboard, as closing it to the tray does (its page stays, unpainted).
  bool hide_dashboard() {
    auto w = windows();
    if (!w.count("dashboard")) return false;
    return real_app_detail::run_tool({"/usr/bin/xdotool", "windowunmap", std::to_string(w["dashboard"].id)}, tool_env())
               .code == 0;
  }

  bool alive() {
    if (app_ <= 0) return false;
    int status = 0;
    if (::waitpid(app_, &status, WNOHANG) == app_) {
      app_ = -1;
      return false;
    }
    return true;
  }

  pid_t pid() const { return app_; }
  std::filesystem::path app_data() const { return data() / "com.vesko.overlay"; }
  std::filesystem::path app_log() const { return tmp_.path() / "vesko.log"; }
  const std::string& display() const { return display_; }

  // Ends the application alone (the peers stay for another launch).
  void end_app() { real_app_detail::end_child(app_, std::chrono::milliseconds(8000)); }

  // Ends everything this object started, by id.
  void stop() {
    using namespace real_app_detail;
    end_child(app_, 8000ms);
    // The engine ends with its parent; the engine's process is the installed fake engine.
    end_child(game_, 1000ms);
    end_child(vendor_, 2000ms);
    end_child(bus_pid_, 2000ms);
    if (xvfb_) xvfb_->stop();
  }

  struct Window {
    long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };

  // Mapped windows titled "VESKO", by label (told apart by their sizes).
  std::map<std::string, Window> windows() {
    using namespace real_app_detail;
    std::map<std::string, Window> out;
    auto ids = run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^VESKO$"}, tool_env(), 5000ms);
    std::istringstream in(ids.out);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || !std::all_of(line.begin(), line.end(), ::isdigit)) continue;
      auto geo = run_tool({"/usr/bin/xdotool", "getwindowgeometry", "--shell", line}, tool_env(), 5000ms);
      Window g;
      g.id = std::stol(line);
      std::istringstream gs(geo.out);
      for (std::string kv; std::getline(gs, kv);) {
        const auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = kv.substr(0, eq);
        const int v = std::atoi(kv.c_str() + eq + 1);
        if (k == "X")
          g.x = v;
        else if (k == "Y")
          g.y = v;
        else if (k == "WIDTH")
          g.width = v;
        else if (k == "HEIGHT")
          g.height = v;
      }
      if (g.width == 480 && g.height == 560)
        out["splash"] = g;
      else if (g.width == 1200 && g.height == 780)
        out["dashboard"] = g;
      else
        out["overlay"] = g;
    }
    return out;
  }

  // A picture of the whole screen in the session's folder.
  void shoot(const std::string& name) {
    real_app_detail::run_tool(
        {"/usr/bin/import", "-display", display_, "-window", "root", (tmp_.path() / (name + ".png")).string()},
        tool_env(), k20s);
  }

  std::vector<std::string> tool_env() const {
    return {"DISPLAY=" + display_, "PATH=/usr/bin:/bin", "HOME=" + home().string()};
  }

 private:
  std::filesystem::path home() const { return tmp_.path() / "home"; }
  std::filesystem::path data() const { return tmp_.path() / "data"; }
  std::filesystem::path run() const { return tmp_.path() / "run"; }
  std::filesystem::path engine_script() const { return tmp_.path() / "engine-script.json"; }

  void publish(const std::string& bundle, const std::string& version, const std::string& zip) {
    const auto dir = tmp_.path() / "vendor" / "bundles" / bundle;
    real_app_detail::spit(
        dir / "latest.json",
        to_json(Json{{"version", version}, {"size", zip.size()}, {"sha256", sha256_hex(zip)}, {"signature", "c2ln"}}));
    real_app_detail::spit(dir / "bundle.zip", zip);
  }

  Options opt_;
  TempDir tmp_;
  std::string display_, bus_;
  int vendor_port_ = -1;
  std::unique_ptr<XDisplay> xvfb_;
  pid_t bus_pid_ = -1, vendor_ = -1, app_ = -1, game_ = -1;
  Window dashboard_;
};

}  // namespace vesko::test
