// The real application binary under a private Xvfb, with a private session bus, a
// throw-away home and the fake vendor service on 127.0.0.1 publishing an engine bundle
// (carrying the fake trade engine and its script) and a models bundle. Each case checks
// what a user would see: the splash, then the dashboard; the start button bringing up the
// engine and the overlay with the engine's trade; the end on SIGTERM. Screenshots land in
// the build folder ("e2e-screenshots/<case>/" beside the test program) for a reviewer.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------
// Child processes.

// Starting, waiting for and ending children, their line reads and short tool runs: the
// desktop test helpers.
using test::desktop::end_child;
using test::desktop::eventually;
using test::desktop::read_line;
using test::desktop::run_tool;
using test::desktop::RunResult;
using test::desktop::spawn;
using test::desktop::wait_exit;

std::string slurp(const fs::path& p) { return read_file(p).value_or(""); }

void spit(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file_atomic(p, s)) << p;
}

// Every process whose executable is `exe` (the engine the application started).
std::vector<pid_t> pids_running(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code lec;
    const fs::path target = fs::read_symlink(entry.path() / "exe", lec);
    if (lec) continue;
    std::string t = target.string();
    if (const auto del = t.rfind(" (deleted)"); del != std::string::npos && del + 10 == t.size()) t.resize(del);
    if (t == exe.string()) {
      // A zombie still has its exe link for a moment; count only the living.
      const std::string stat = slurp(entry.path() / "stat");
      const auto close_paren = stat.rfind(')');
      if (close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z') continue;
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The X side: windows of the application, screenshots.

struct Geometry {
  long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The three windows by their sizes in the window table.
enum class Win { Splash, Dashboard, Overlay, Other };

Win classify(const Geometry& g) {
  if (g.width == 480 && g.height == 560) return Win::Splash;
  if (g.width == 1200 && g.height == 780) return Win::Dashboard;
  // The overlay starts at 720x900 and then follows the game's window: any other size.
  return Win::Overlay;
}

const char* win_name(Win w) {
  switch (w) {
    case Win::Splash:
      return "splash";
    case Win::Dashboard:
      return "dashboard";
    case Win::Overlay:
      return "overlay";
    default:
      return "other";
  }
}

// ---------------------------------------------------------------------------------------
// The fixture: home, display, bus, vendor, and the application.

class RealApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed (/usr/bin/Xvfb): the GUI cases need it";
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/compare", "/usr/bin/dbus-daemon"})
      ASSERT_TRUE(fs::exists(tool)) << tool << " is missing (scripts/install-deps.sh installs it)";

    fs::create_directories(home());
    fs::create_directories(data());
    fs::create_directories(run());
    ::chmod(run().c_str(), 0700);
    shots_ = fs::read_symlink("/proc/self/exe").parent_path() / "e2e-screenshots" / test_name();
    fs::create_directories(shots_);

    xvfb_ = std::make_unique<test::XDisplay>();
    display_ = xvfb_->display();
    ASSERT_FALSE(display_.empty()) << xvfb_->failure();
    // A user's desktop has a window manager: keep-above, the taskbar and focus are its.
    const std::string missing = test::desktop::missing_programs({"/usr/bin/openbox", "/usr/bin/xprop"});
    ASSERT_TRUE(missing.empty()) << missing;
    ASSERT_TRUE(wm_.start(display_, home())) << "openbox did not manage the display";
    start_bus();
    ASSERT_FALSE(bus_.empty()) << "the session bus did not report its address";
    publish_bundles();
    if (offline_start_)
      vendor_port_ = closed_port();
    else
      start_vendor();
    ASSERT_GT(vendor_port_, 0) << "the fake vendor did not report its port";
  }

  // A port on 127.0.0.1 that nothing listens on (bound once, then let go).
  static int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
  }

  void TearDown() override {
    if (HasFailure() && app_pid_ > 0) shoot_root("failure");
    end_child(second_pid_, 1000ms);
    end_child(app_pid_, 5000ms);
    // The engine ends with its parent; whatever is left of it goes now, by id.
    if (!installed_engine().empty())
      for (pid_t p : pids_running(installed_engine())) ::kill(p, SIGKILL);
    end_child(game_pid_, 1000ms);
    end_child(vendor_pid_, 2000ms);
    tray_.stop();
    keyring_.stop();
    bus_daemon_.stop();
    wm_.stop();
    if (xvfb_) xvfb_->stop();
    if (HasFailure()) {
      std::string log = slurp(app_log());
      if (log.size() > 20000) log = "..." + log.substr(log.size() - 20000);
      std::cerr << "---- application output (" << app_log() << ", tail) ----\n" << log << "\n----\n";
    }
  }

  // Folders of the throw-away home.
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path data() const { return tmp_.path() / "data"; }
  fs::path run() const { return tmp_.path() / "run"; }
  fs::path app_data() const { return data() / "com.vesko.overlay"; }
  fs::path app_log() const { return tmp_.path() / "vesko.log"; }
  fs::path engine_launch() const { return tmp_.path() / "engine-launch.json"; }
  fs::path engine_record() const { return tmp_.path() / "engine-record.txt"; }
  fs::path engine_script() const { return tmp_.path() / "engine-script.json"; }
  fs::path installed_engine() const { return app_data() / "native-backend" / "ZavazEdizez.exe"; }

  static std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  std::vector<std::string> tool_env() const {
    return {"DISPLAY=" + display_, "PATH=/usr/bin:/bin", "HOME=" + home().string()};
  }

  std::vector<std::string> app_env() const {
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
        // Requests for other hosts (the avatar lookup) go to a proxy on this machine that
        // refuses them: nothing leaves the machine.
        "https_proxy=http://127.0.0.1:" + std::to_string(vendor_port_),
        "http_proxy=http://127.0.0.1:" + std::to_string(vendor_port_),
        "no_proxy=127.0.0.1,localhost",
        "DBUS_SESSION_BUS_ADDRESS=" + bus_,
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
        "GTK_A11Y=none",
        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
        "LIBGL_ALWAYS_SOFTWARE=1",
        // The toolkit's own allocations are alive at exit: not this program's leaks.
        "ASAN_OPTIONS=detect_leaks=0",
        "UBSAN_OPTIONS=print_stacktrace=1",
        // Passed on to the engine the application starts.
        "VESKO_FAKE_ENGINE_SCRIPT=" + engine_script().string(),
        "VESKO_FAKE_ENGINE_RECORD=" + engine_record().string(),
        "VESKO_FAKE_ENGINE_LAUNCH=" + engine_launch().string(),
    };
    if (const char* lang = std::getenv("LANG")) env.push_back(std::string("LANG=") + lang);
    return env;
  }

  // A private bus that activates nothing, so no service outlives the test.
  void start_bus() {
    ASSERT_TRUE(bus_daemon_.start()) << "dbus-daemon did not start";
    bus_ = bus_daemon_.address();
  }

  // The vendor's bundle folder: an engine bundle carrying the fake engine, a models bundle.
  void publish_bundles() {
    const std::string engine = slurp(VESKO_FAKE_ENGINE_PATH);
    ASSERT_FALSE(engine.empty()) << VESKO_FAKE_ENGINE_PATH;
    test::ZipEntrySpec exe;
    exe.name = "ZavazEdizez.exe";
    exe.content = engine;
    exe.method = test::zipm::kDeflate;
    exe.unix_mode = 0100755;
    publish("backend", kEngineVersion, test::ZipBuilder().add(exe).file("README.txt", "fake engine\n").build());
    publish("models", kModelsVersion,
            test::ZipBuilder()
                .file("detector.onnx", std::string(4096, '\x5a'), test::zipm::kDeflate)
                .file("labels/items.txt", "Frost Dragon\nShadow Dragon\n", test::zipm::kDeflate)
                .build());
  }

  void publish(const std::string& bundle, const std::string& version, const std::string& zip) {
    const fs::path dir = tmp_.path() / "vendor" / "bundles" / bundle;
    spit(dir / "latest.json",
         to_json(Json{{"version", version}, {"size", zip.size()}, {"sha256", sha256_hex(zip)}, {"signature", "c2ln"}}));
    spit(dir / "bundle.zip", zip);
  }

  // On `port`, or on one of its choice when 0.
  void start_vendor(int port = 0) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Its port on stdout; its other output is of no interest here.
    // It publishes the item and badge pictures too (fake_vendor/image_fixtures.cpp).
    std::vector<std::string> argv{VESKO_FAKE_VENDOR_BINARY, "--root", (tmp_.path() / "vendor").string(), "--images"};
    if (port > 0) argv.insert(argv.end(), {"--port", std::to_string(port)});
    argv.insert(argv.end(), vendor_args_.begin(), vendor_args_.end());
    vendor_pid_ = spawn(argv, {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"}, p[1]);
    ::close(p[1]);
    const std::string port = read_line(p[0], 15000);
    ::close(p[0]);
    vendor_port_ = port.empty() ? -1 : std::atoi(port.c_str());
  }

  // The engine's script: after authentication it reports the game's window without a
  // trade (the overlay moves over it) and waits, so the empty overlay can be photographed;
  // then it sends a completed trade (stored) and the open trade (shown).
  void write_engine_script(int wait_before_trade_ms) {
    auto completed = read_json_file(fs::path(VESKO_CONTRACT_EVENTS_DIR) / "trade-data--completed.json");
    auto open = read_json_file(fs::path(VESKO_CONTRACT_EVENTS_DIR) / "trade-data.json");
    ASSERT_TRUE(completed && open) << VESKO_CONTRACT_EVENTS_DIR;
    completed_trade_ = (*completed)["payload"];
    game_rect_ = (*open)["payload"]["robloxRect"];
    Json steps = Json::array(
        {Json{{"stdout", "fake engine ready"}}, Json{{"send", Json{{"type", "no_trade"}, {"robloxRect", game_rect_}}}},
         Json{{"sleep_ms", wait_before_trade_ms}}, Json{{"send", completed_trade_}}, Json{{"sleep_ms", 300}}});
    // The open trade again and again, as the engine does while a trade window is up.
    for (int i = 0; i < 60; ++i) {
      steps.push_back(Json{{"send", (*open)["payload"]}});
      steps.push_back(Json{{"sleep_ms", 500}});
    }
    spit(engine_script(), to_json(Json{{"auth", "check"}, {"steps", steps}, {"after", "serve"}}));
  }

  // A process the game check recognises (a copy of sleep under the game's file name).
  void start_game() {
    const fs::path game = tmp_.path() / "game" / "RobloxPlayerBeta.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file("/bin/sleep", game, fs::copy_options::overwrite_existing);
    fs::permissions(game, fs::perms::owner_all);
    game_pid_ = spawn({game.string(), "120"}, {"PATH=/usr/bin:/bin"});
    ASSERT_GT(game_pid_, 0);
  }

  void start_app() {
    const int out = ::open(app_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    app_pid_ = spawn({app_program_.string()}, app_env(), out);
    ::close(out);
    ASSERT_GT(app_pid_, 0);
  }

  bool app_alive() {
    if (app_pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(app_pid_, &status, WNOHANG) == app_pid_) {
      app_pid_ = -1;
      app_status_ = status;
      return false;
    }
    return true;
  }

  std::string app_end_text() const {
    if (!app_status_) return "still running";
    if (WIFEXITED(*app_status_)) return "exited with code " + std::to_string(WEXITSTATUS(*app_status_));
    return "killed by signal " + std::to_string(WTERMSIG(*app_status_));
  }

  // Mapped (viewable) top-level windows titled "VESKO", by kind.
  std::map<Win, Geometry> mapped_windows() {
    std::map<Win, Geometry> out;
    auto ids = run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^VESKO$"}, tool_env(), 5000ms);
    std::istringstream in(ids.out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || !std::all_of(line.begin(), line.end(), ::isdigit)) continue;
      auto geo = run_tool({"/usr/bin/xdotool", "getwindowgeometry", "--shell", line}, tool_env(), 5000ms);
      Geometry g;
      g.id = std::stol(line);
      std::istringstream gs(geo.out);
      std::string kv;
      while (std::getline(gs, kv)) {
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
      const Win w = classify(g);
      if (w != Win::Other) out[w] = g;
    }
    return out;
  }

  // A picture of the screen (or of `g`'s part of it) in the screenshot folder.
  fs::path shoot(const std::string& name, std::optional<Geometry> g = {}) {
    const fs::path file = shots_ / (name + ".png");
    std::vector<std::string> argv{"/usr/bin/import", "-display", display_, "-window", "root"};
    if (g) {
      argv.push_back("-crop");
      argv.push_back(std::to_string(g->width) + "x" + std::to_string(g->height) + "+" + std::to_string(g->x) + "+" +
                     std::to_string(g->y));
      argv.push_back("+repage");
    }
    argv.push_back(file.string());
    std::error_code ec;
    fs::remove(file, ec);
    auto r = run_tool(argv, tool_env(), 20000ms);
    if (r.code != 0) ADD_FAILURE() << "screenshot " << name << " failed: " << r.out;
    return file;
  }
  void shoot_root(const std::string& name) {
    std::vector<std::string> argv{"/usr/bin/import", "-display", display_,
                                  "-window",         "root",     (shots_ / (name + ".png")).string()};
    run_tool(argv, tool_env(), 20000ms);
  }

  // Pixels of `shot` within a few percent of the colour "rgb(r,g,b)"; -1 when it cannot be read.
  long colour_pixels(const fs::path& shot, const std::string& rgb) {
    auto r = run_tool({"/usr/bin/convert", shot.string(), "-alpha", "off", "-fuzz", "6%", "-fill", "black", "+opaque",
                       rgb, "-fill", "white", "-opaque", rgb, "-format", "%c", "histogram:info:-"},
                      tool_env(), 20000ms);
    if (r.code != 0) return -1;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.find("#FFFFFF") != std::string::npos) return std::atol(line.c_str());
    return 0;
  }

  // The fixture pictures' colours, by what they show.
  static inline const std::map<std::string, std::string> kPictureColours = {
      {"Frost Dragon", "rgb(230,57,70)"},  {"Shadow Dragon", "rgb(42,157,143)"}, {"Cow", "rgb(244,162,97)"},
      {"Golden Wings", "rgb(69,123,157)"}, {"neon badge", "rgb(141,197,62)"},    {"fly badge", "rgb(56,189,248)"},
      {"ride badge", "rgb(249,115,22)"},   {"mega badge", "rgb(168,85,247)"}};

  // Pixels that differ between two pictures of the same size; -1 when they cannot be compared.
  long differing_pixels(const fs::path& a, const fs::path& b) {
    auto r = run_tool({"/usr/bin/compare", "-metric", "AE", a.string(), b.string(), "null:"}, tool_env(), 20000ms);
    if (r.code != 0 && r.code != 1) return -1;
    try {
      return static_cast<long>(std::stod(r.out));
    } catch (...) {
      return -1;
    }
  }

  // A picture of `g` once what it shows has stopped changing: two pictures in a row, a
  // moment apart, that differ in no more than a few hundred pixels (a blinking caret, a
  // button's hover fading). On a loaded
  // machine a page is drawn, its rows and banners come and go, long after the click that
  // opened it; a picture taken after a fixed wait may show any of those steps. Empty when
  // it is still changing after `limit`.
  std::optional<fs::path> settled_shot(const std::string& name, const Geometry& g,
                                       std::chrono::milliseconds limit = 20000ms) {
    fs::path last = shoot(name + "-settling", g);
    std::optional<fs::path> settled;
    eventually(
        [&] {
          std::this_thread::sleep_for(300ms);
          const fs::path now = shoot(name, g);
          const long diff = differing_pixels(last, now);
          if (diff >= 0 && diff <= kStillPixels) {
            settled = now;
            return true;
          }
          std::error_code ec;
          fs::copy_file(now, last, fs::copy_options::overwrite_existing, ec);
          return false;
        },
        limit, 0ms);
    std::error_code ec;
    fs::remove(last, ec);
    return settled;
  }
  static constexpr long kStillPixels = 500;

  // SIGTERM to the application: it ends within 20 s, cleanly, and takes its engine and
  // windows with it.
  void terminate_and_expect_clean_end() {
    ASSERT_EQ(::kill(app_pid_, SIGTERM), 0);
    auto status = wait_exit(app_pid_, 20000ms);
    ASSERT_TRUE(status.has_value()) << "the application did not end within 20 s of SIGTERM";
    app_pid_ = -1;
    // Ending by the signal's default action or by an orderly exit with 0 are both fine; a
    // crash, a sanitizer report (exit code 1) or any other signal is not.
    const bool clean =
        (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) || (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    EXPECT_TRUE(clean) << (WIFEXITED(*status) ? "exit code " + std::to_string(WEXITSTATUS(*status))
                                              : "signal " + std::to_string(WTERMSIG(*status)));
    // The engine notices its parent is gone and ends too.
    EXPECT_TRUE(eventually([&] { return pids_running(installed_engine()).empty(); }, 15000ms))
        << "the engine outlived the application";
    EXPECT_TRUE(eventually([&] { return mapped_windows().empty(); }, 5000ms)) << "windows stayed mapped";
  }

  // Clicks the dashboard's "Start Overlay" button like a user.
  void click_start_button() {
    // No --sync: it waits for the pointer to move and never returns when the pointer is
    // already there (a repeated click).
    auto click = run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + kStartButtonX),
                           std::to_string(dashboard_.y + kStartButtonY), "sleep", "0.2", "click", "1"},
                          tool_env());
    ASSERT_EQ(click.code, 0) << click.out;
  }

  // Start-up until the dashboard shows: the splash first, then the dashboard alone.
  void run_until_dashboard() {
    start_app();
    std::map<Win, Geometry> first;
    const bool seen = eventually(
        [&] {
          if (!app_alive()) return true;
          first = mapped_windows();
          return !first.empty();
        },
        30000ms);
    ASSERT_TRUE(app_alive()) << "the application ended during start-up: " << app_end_text();
    ASSERT_TRUE(seen && !first.empty()) << "no application window was mapped within 30 s";
    ASSERT_TRUE(first.contains(Win::Splash))
        << "the first mapped window is not the splash (" << win_name(first.begin()->first) << ")";
    EXPECT_EQ(first.size(), 1u) << "only the splash is shown at start";

    // Give the page a moment to paint, then photograph it while it is still up.
    std::this_thread::sleep_for(700ms);
    if (auto now = mapped_windows(); now.contains(Win::Splash)) shoot("splash", now[Win::Splash]);

    std::map<Win, Geometry> after;
    const bool swapped = eventually(
        [&] {
          if (!app_alive()) return true;
          after = mapped_windows();
          return after.contains(Win::Dashboard) && !after.contains(Win::Splash);
        },
        45000ms);
    ASSERT_TRUE(app_alive()) << "the application ended during the splash sequence: " << app_end_text();
    ASSERT_TRUE(swapped) << "the splash did not give way to the dashboard within 45 s";
    EXPECT_FALSE(after.contains(Win::Overlay)) << "the overlay shows before it was started";
    dashboard_ = after[Win::Dashboard];
  }

  test::TempDir tmp_;
  std::vector<std::string> vendor_args_;     // more fake vendor arguments, set before SetUp
  bool offline_start_ = false;               // the vendor is not started: its port is closed
  fs::path app_program_ = VESKO_APP_BINARY;  // what start_app starts
  fs::path shots_;
  std::string display_, bus_;
  int vendor_port_ = -1;
  test::desktop::WindowManager wm_;
  test::desktop::SessionBus bus_daemon_{tmp_.path() / "bus"};
  test::desktop::Keyring keyring_;
  test::desktop::TrayPeer tray_;
  std::unique_ptr<test::XDisplay> xvfb_;
  pid_t vendor_pid_ = -1, app_pid_ = -1, second_pid_ = -1, game_pid_ = -1;
  std::optional<int> app_status_;
  Geometry dashboard_;
  Json completed_trade_, game_rect_;

  static constexpr const char* kEngineVersion = "4.2.0";
  static constexpr const char* kModelsVersion = "1.3.1";
  // The "Start Overlay" button's centre in the 1200x780 dashboard, in the overview's
  // header at the top right (see before-start-click.png).
  static constexpr int kStartButtonX = 1050, kStartButtonY = 175;
  // "Restore backup" in the settings-restore dialog (see restore-offer.png).
  static constexpr int kRestoreButtonX = 698, kRestoreButtonY = 468;
  // A trade's panel repaints far more than this many pixels of the overlay.
  static constexpr long kTradePixels = 2000;
  // The sidebar's "Game Items" entry and the first card of its grid (see gameitems.png).
  static constexpr int kGameItemsNavX = 32, kGameItemsNavY = 264, kFirstCardX = 176, kFirstCardY = 220;
  static constexpr int kSearchX = 500, kSearchY = 113;
  // The chart inside the detail's history section (see itemdetail.png).
  static constexpr int kChartX = 110, kChartY = 420, kChartWidth = 1050, kChartHeight = 180;
  // The band at the top of the dashboard that holds the title bar and the banners (see
  // offline-start.png).
  static constexpr int kBannerBandHeight = 160;
};

TEST_F(RealApplication, SplashRunsItsSequenceThenTheDashboardShowsWithBundlesInstalled) {
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  // Let the dashboard's page paint before the picture.
  std::this_thread::sleep_for(1500ms);
  shoot("dashboard", dashboard_);

  // Both bundles were fetched from the vendor and installed in the data folder.
  struct stat st {};
  ASSERT_EQ(::stat(installed_engine().c_str(), &st), 0) << installed_engine();
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the engine is not executable";
  EXPECT_EQ(slurp(installed_engine()), slurp(VESKO_FAKE_ENGINE_PATH))
      << "the installed engine differs from the bundle's";
  EXPECT_EQ(slurp(app_data() / "native-backend.version"), kEngineVersion);
  EXPECT_EQ(slurp(app_data() / "models" / "labels" / "items.txt"), "Frost Dragon\nShadow Dragon\n");
  EXPECT_EQ(fs::file_size(app_data() / "models" / "detector.onnx"), 4096u);
  EXPECT_EQ(slurp(app_data() / "models.version"), kModelsVersion);
  // Nothing started the engine yet.
  EXPECT_FALSE(fs::exists(engine_launch()));
  EXPECT_TRUE(pids_running(installed_engine()).empty());
}

TEST_F(RealApplication, StartButtonStartsTheEngineAndTheOverlayShowsItsTrade) {
  // Long enough for the empty overlay's picture before the trade arrives.
  write_engine_script(6000);
  start_game();
  if (HasFatalFailure()) return;
  run_until_dashboard();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1500ms);
  shoot("before-start-click", dashboard_);

  // A busy machine can still be wiring the page up when the first click lands: click
  // again while nothing has started (the page ignores clicks while a start is under way).
  bool started = false;
  for (int attempt = 0; attempt < 4 && !started; ++attempt) {
    click_start_button();
    if (HasFatalFailure()) return;
    started = eventually([&] { return !pids_running(installed_engine()).empty() || !app_alive(); }, 8000ms);
  }

  // The engine runs from the data folder, started with the models folder and a password.
  ASSERT_TRUE(started)
      << "no engine process after the click; see " << shots_.string()
      << "/before-start-click.png (the button) and failure.png (a start error dialog names the failing command)";
  ASSERT_TRUE(app_alive()) << app_end_text();
  ASSERT_TRUE(eventually([&] { return read_json_file(engine_launch()).has_value(); }, 10000ms));
  const Json launch = *read_json_file(engine_launch());
  const auto args = launch.value("args", std::vector<std::string>{});
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--models");
  EXPECT_EQ(fs::path(args[1]), app_data() / "models");
  EXPECT_EQ(launch.value("stdin", "").size(), 64u) << "the engine's password";

  // The overlay is mapped, then follows the game's window that the engine reported (the
  // page hands the rectangle on); its picture there before the trade.
  std::map<Win, Geometry> wins;
  ASSERT_TRUE(eventually(
      [&] {
        wins = mapped_windows();
        return wins.contains(Win::Overlay);
      },
      15000ms))
      << "the overlay window was not mapped";
  // Placed inside the game's rectangle (the placement's own arithmetic has its unit tests).
  const auto at_game = [&](const Geometry& g) {
    const int rx = game_rect_["x"].get<int>(), ry = game_rect_["y"].get<int>();
    const int rw = game_rect_["width"].get<int>(), rh = game_rect_["height"].get<int>();
    const bool initial = g.x == 800 && g.y == 10 && g.width == 720 && g.height == 900;
    return !initial && g.width > 0 && g.height > 0 && g.x >= rx && g.y >= ry && g.x + g.width <= rx + rw &&
           g.y + g.height <= ry + rh;
  };
  Geometry overlay = wins[Win::Overlay];
  const bool moved = eventually(
      [&] {
        wins = mapped_windows();
        if (wins.contains(Win::Overlay)) overlay = wins[Win::Overlay];
        return at_game(overlay);
      },
      15000ms);
  ASSERT_TRUE(moved) << "the overlay did not move over the game's window " << to_json(game_rect_) << "; it is at "
                     << overlay.width << "x" << overlay.height << "+" << overlay.x << "+" << overlay.y;
  std::this_thread::sleep_for(300ms);  // the idle page settles
  const fs::path empty = shoot("overlay-empty", overlay);
  shoot("dashboard-running", wins.contains(Win::Dashboard) ? std::optional(wins[Win::Dashboard]) : std::nullopt);

  // The completed trade is stored before it is relayed.
  const fs::path db = app_data() / "trade-history.db";
  const std::string want_ts = std::to_string(completed_trade_["timestamp"].get<long long>());
  ASSERT_TRUE(eventually(
      [&] {
        if (!fs::exists(db)) return false;
        auto r = run_tool(
            {"/usr/bin/sqlite3", "-readonly", db.string(), "SELECT recorded_at_ms || ' ' || payload FROM trades"},
            tool_env(), 5000ms);
        return r.code == 0 && r.out.rfind(want_ts + " {", 0) == 0 &&
               r.out.find("\"theirUsername\":\"PartnerTwo\"") != std::string::npos;
      },
      20000ms))
      << "the engine's completed trade did not reach trade-history.db";

  // The open trade reaches the overlay page: its picture changes.
  long diff = 0;
  const bool changed = eventually(
      [&] {
        const fs::path now = shoot("overlay-trade", overlay);
        diff = differing_pixels(empty, now);
        return diff > kTradePixels;
      },
      20000ms);
  EXPECT_TRUE(changed) << "the overlay did not change after the trade (" << diff << " pixels differ)";
  std::this_thread::sleep_for(1500ms);  // rows have animated in: the picture for a reviewer
  const fs::path settled = shoot("overlay-trade-settled", overlay);
  // The trade's rows carry the bundle's pictures, not a placeholder: each item's colour and
  // the badges of "Neon Fly Ride" and "Mega" show.
  for (const auto& [what, rgb] : kPictureColours)
    EXPECT_GT(colour_pixels(settled, rgb), 40)
        << "no " << what << " picture on the overlay (overlay-trade-settled.png)";

  // A second launch with an argument hands over and ends; the first keeps running.
  const int out = ::open((tmp_.path() / "second.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  second_pid_ = spawn({VESKO_APP_BINARY, "--e2e-second-launch"}, app_env(), out);
  ::close(out);
  auto second = wait_exit(second_pid_, 30000ms);
  ASSERT_TRUE(second.has_value()) << "the second launch did not end";
  second_pid_ = -1;
  EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << slurp(tmp_.path() / "second.log");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app_alive()) << "the first instance ended after the second launch: " << app_end_text();
  EXPECT_FALSE(pids_running(installed_engine()).empty()) << "the engine ended after the second launch";

  // Quitting with the engine and the overlay up.
  terminate_and_expect_clean_end();
}

// With a value source the dashboard's tiles show the pictures of the items they stand for.
class RealApplicationWithValues : public RealApplication {
 protected:
  RealApplicationWithValues() { vendor_args_ = {"--generate", "1", "30"}; }
};

TEST_F(RealApplicationWithValues, DashboardTilesShowTheBundlesPictures) {
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  // Every picture of the bundle lands in the cache folder.
  const fs::path items = app_data() / "assets" / "items";
  ASSERT_TRUE(eventually([&] { return fs::exists(items / ".items-zip.etag"); }, 20000ms))
      << "the image bundle was not synced";
  int pictures = 0;
  for (const auto& e : fs::recursive_directory_iterator(items)) pictures += e.path().extension() == ".png";
  EXPECT_EQ(pictures, 37);
  for (auto badge : {"fly.png", "ride.png", "neon.png", "mega.png"})
    EXPECT_TRUE(fs::exists(app_data() / "assets" / "badges" / badge)) << badge;
  // The category tiles show the picture of an item of theirs (picked at random): pixels of
  // the pictures' colours, read from the vendor's files.
  std::set<std::string> colours;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path() / "vendor" / "images" / "items")) {
    if (e.path().extension() != ".png") continue;
    auto r = run_tool({"/usr/bin/convert", e.path().string(), "-format", "%[hex:p{10,10}]", "info:"}, tool_env());
    if (r.code == 0) colours.insert("#" + r.out.substr(0, 6));
  }
  ASSERT_EQ(colours.size(), 37u);
  long coloured = 0;
  const bool shown = eventually(
      [&] {
        coloured = 0;
        const fs::path shot = shoot("dashboard-tiles", dashboard_);
        auto r = run_tool({"/usr/bin/convert", shot.string(), "-alpha", "off", "-format", "%c", "histogram:info:-"},
                          tool_env(), 20000ms);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
          const auto hash = line.find('#');
          if (hash != std::string::npos && colours.count(line.substr(hash, 7))) coloured += std::atol(line.c_str());
        }
        return coloured > 800;  // two tiles' pictures
      },
      20000ms);
  EXPECT_TRUE(shown) << "no item picture on the dashboard's tiles (dashboard-tiles.png, " << coloured << " pixels)";
}

// The game items page lists the vendor's items with their values, and the item with a
// history in the vendor's databases ("Pet 00000", five daily points) draws its chart.
TEST_F(RealApplicationWithValues, GameItemsListTheVendorsItemsAndAnItemDrawsItsHistory) {
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1500ms);
  const auto click_at = [&](int x, int y) {
    run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + x), std::to_string(dashboard_.y + y),
              "sleep", "0.2", "click", "1"},
             tool_env(), 5000ms);
  };
  // The sidebar's "Game Items" entry, then the cards' values in the Ride Potion colour.
  long values = 0;
  const bool listed = eventually(
      [&] {
        click_at(kGameItemsNavX, kGameItemsNavY);
        std::this_thread::sleep_for(1000ms);
        values = colour_pixels(shoot("gameitems", dashboard_), "rgb(240,171,252)");
        return values > 300;
      },
      20000ms);
  ASSERT_TRUE(listed) << "no item values on the game items page (gameitems.png, " << values << " pixels)";
  // Searched for, then opened: its chart area holds the line of its Regular series.
  click_at(kSearchX, kSearchY);
  run_tool({"/usr/bin/xdotool", "type", "--delay", "30", "Pet 00000"}, tool_env(), 10000ms);
  run_tool({"/usr/bin/xdotool", "key", "Return"}, tool_env(), 5000ms);
  std::this_thread::sleep_for(1500ms);
  shoot("gameitems-searched", dashboard_);
  Geometry chart_area = dashboard_;
  chart_area.x += kChartX;
  chart_area.y += kChartY;
  chart_area.width = kChartWidth;
  chart_area.height = kChartHeight;
  long drawn = 0;
  const bool charted = eventually(
      [&] {
        click_at(kFirstCardX, kFirstCardY);
        std::this_thread::sleep_for(2000ms);
        shoot("itemdetail", dashboard_);
        drawn = colour_pixels(shoot("itemdetail-chart", chart_area), "rgb(156,163,175)");
        return drawn > 150;
      },
      60000ms);
  EXPECT_TRUE(charted) << "no value-history chart in the item detail (itemdetail.png, itemdetail-chart.png, " << drawn
                       << " pixels of the line)";
}

// A first start with the vendor's service unreachable (a closed port): the values banner
// shows the failure at once, and once the service answers on that port the values and the
// item pictures arrive in the same run, without a click.
class FirstStartOffline : public RealApplicationWithValues {
 protected:
  FirstStartOffline() { offline_start_ = true; }
};

TEST_F(FirstStartOffline, TheFailureShowsAndValuesAndPicturesArriveOnceTheServiceAnswers) {
  write_engine_script(100);
  const auto started = Clock::now();
  run_until_dashboard();
  if (HasFatalFailure()) return;
  // The values banner in its failure look: its full-width bar in the error colour, in the
  // band above the pages.
  Geometry band = dashboard_;
  band.height = kBannerBandHeight;
  long red = 0;
  const bool failed = eventually(
      [&] {
        red = colour_pixels(shoot("offline-banner", band), "rgb(244,112,104)");
        return red > 1500;
      },
      30000ms);
  const auto shown_after = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
  shoot("offline-start", dashboard_);
  ASSERT_TRUE(failed) << "no failed values download shown (offline-banner.png, " << red << " pixels)";
  EXPECT_LE(shown_after.count(), 30) << "the failure showed only after " << shown_after.count() << " s";

  // The service comes up on that very port, with values and pictures.
  const auto vendor_started = Clock::now();
  start_vendor(vendor_port_);
  ASSERT_GT(vendor_port_, 0) << "the fake vendor did not start on the closed port";
  // The overview's tiles need the values (their categories) and the pictures (their
  // samples): pixels of the vendor's picture colours on the dashboard, with no click.
  std::set<std::string> colours;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path() / "vendor" / "images" / "items")) {
    if (e.path().extension() != ".png") continue;
    auto r = run_tool({"/usr/bin/convert", e.path().string(), "-format", "%[hex:p{10,10}]", "info:"}, tool_env());
    if (r.code == 0) colours.insert("#" + r.out.substr(0, 6));
  }
  ASSERT_FALSE(colours.empty());
  long coloured = 0;
  const bool arrived = eventually(
      [&] {
        coloured = 0;
        const fs::path shot = shoot("offline-recovered", dashboard_);
        auto r = run_tool({"/usr/bin/convert", shot.string(), "-alpha", "off", "-format", "%c", "histogram:info:-"},
                          tool_env(), 20000ms);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
          const auto hash = line.find('#');
          if (hash != std::string::npos && colours.count(line.substr(hash, 7))) coloured += std::atol(line.c_str());
        }
        return coloured > 800;
      },
      150000ms);
  EXPECT_TRUE(arrived) << "the values and pictures did not arrive after the service came up (offline-recovered.png, "
                       << coloured << " pixels)";
  const auto arrived_after = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - vendor_started);
  std::cout << "failure shown " << shown_after.count() << " s after the start; values and pictures "
            << arrived_after.count() << " s after the service came up\n";
  RecordProperty("failure_shown_s", static_cast<int>(shown_after.count()));
  RecordProperty("recovered_s", static_cast<int>(arrived_after.count()));
  EXPECT_TRUE(fs::exists(app_data() / "assets" / "items" / ".items-zip.etag")) << "the image bundle was not synced";
  // The failure is gone with the values' arrival.
  red = colour_pixels(shoot("offline-banner-after", band), "rgb(244,112,104)");
  EXPECT_LT(red, 300) << "the failure is still shown (offline-banner-after.png)";
}

TEST_F(RealApplication, SigtermEndsTheApplicationAndALaterLaunchStartsAfresh) {
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  terminate_and_expect_clean_end();
  if (HasFatalFailure()) return;

  // What the ended instance left behind (its single-instance socket) does not turn the
  // next launch into a hand-over to nobody: it starts as the first instance again.
  start_app();
  std::map<Win, Geometry> wins;
  const bool shown = eventually(
      [&] {
        if (!app_alive()) return true;
        wins = mapped_windows();
        return wins.contains(Win::Splash) || wins.contains(Win::Dashboard);
      },
      30000ms);
  ASSERT_TRUE(app_alive()) << "the launch after SIGTERM did not stay up: " << app_end_text();
  EXPECT_TRUE(shown) << "the launch after SIGTERM showed no window";
}

// The account server's part: the fake vendor's account routes.
struct AccountCall {
  std::string out;
};
AccountCall account_call(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  httplib::Result r = method == "GET" ? c.Get(path) : c.Post(path, body, "application/json");
  return {r ? r->body : std::string()};
}

std::string query_member(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 1;
  return url.substr(from, url.find('&', from) - from);
}

TEST_F(RealApplication, SignedInAccountIsRestoredBackfilledAndItsTradesUploaded) {
  // The account server holds a settings backup and three trades of an earlier machine.
  ASSERT_EQ(
      account_call(vendor_port_, "POST", "/__fake/account/settings", R"({"overlayTheme":"rose","showPill":true})").out,
      "ok");
  Json backup = Json::array();
  for (int i = 0; i < 3; ++i)
    backup.push_back(Json{{"clientTradeId", std::string(63, 'a') + std::to_string(i)},
                          {"payload", Json{{"type", "trade_completed"}, {"timestamp", 1766000000000 + i}, {"n", i}}},
                          {"recordedAtMs", 1766000000000 + i}});
  ASSERT_EQ(account_call(vendor_port_, "POST", "/__fake/account/trades", to_json(Json{{"trades", backup}})).out, "ok");
  // Tokens the server issued, kept as an older version wrote them (not sealed); the first
  // lookup finds the token expired, so it is renewed once with the rotating refresh token.
  const std::string callback = account_call(vendor_port_, "GET", "/__fake/sign-in?login=x").out;
  const std::string token = query_member(callback, "token"), refresh = query_member(callback, "refreshToken");
  ASSERT_FALSE(token.empty() || refresh.empty()) << callback;
  spit(app_data() / "settings.json", to_json(Json{{"apiToken", token},
                                                  {"authProvider", "roblox"},
                                                  {"refreshToken", refresh},
                                                  {"robloxId", "4242"},
                                                  {"userName", "Fake Player"}}));
  ASSERT_EQ(
      account_call(vendor_port_, "POST", "/__fake/account/fault?kind=unauthorized-once&path=/api/sync/settings").out,
      "ok");

  write_engine_script(100);
  start_game();
  if (HasFatalFailure()) return;
  run_until_dashboard();
  if (HasFatalFailure()) return;

  // A fresh data folder: the server's trades fill trade-history.db.
  const fs::path db = app_data() / "trade-history.db";
  const auto rows = [&] {
    auto r =
        run_tool({"/usr/bin/sqlite3", "-readonly", db.string(), "SELECT count(*) FROM trades"}, tool_env(), 5000ms);
    return r.code == 0 ? std::atoi(r.out.c_str()) : -1;
  };
  EXPECT_TRUE(eventually([&] { return fs::exists(db) && rows() == 3; }, 30000ms)) << "backfilled rows: " << rows();

  // The renewed tokens are stored sealed; no token is in the file in clear.
  const auto sealed = [&] {
    auto doc = read_json_file(app_data() / "settings.json");
    return doc && (*doc)["apiToken"].is_object() && (*doc)["refreshToken"].is_object();
  };
  EXPECT_TRUE(eventually(sealed, 20000ms)) << slurp(app_data() / "settings.json");
  EXPECT_EQ(slurp(app_data() / "settings.json").find("fake-token-"), std::string::npos);
  EXPECT_EQ(slurp(app_data() / "settings.json").find("fake-refresh-"), std::string::npos);

  // The dashboard offers the server's settings; "Restore backup" applies them.
  std::this_thread::sleep_for(1500ms);
  shoot("restore-offer", dashboard_);
  const auto restored = [&] {
    auto doc = read_json_file(app_data() / "settings.json");
    return doc && (*doc)["overlayTheme"] == "rose" && (*doc)["syncRestoreHandled"] == true;
  };
  // The offer may still be on its way on a busy machine: click again while nothing changed
  // (a click beside the dialog lands on empty space).
  bool applied = false;
  for (int attempt = 0; attempt < 6 && !applied; ++attempt) {
    auto click = run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + kRestoreButtonX),
                           std::to_string(dashboard_.y + kRestoreButtonY), "sleep", "0.2", "click", "1"},
                          tool_env());
    ASSERT_EQ(click.code, 0) << click.out;
    applied = eventually(restored, 3000ms);
  }
  EXPECT_TRUE(applied) << "the restore did not reach settings.json; see restore-offer.png";

  // A sign-in result that no sign-in of this app asked for is ignored.
  const int out = ::open((tmp_.path() / "second.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  second_pid_ = spawn({VESKO_APP_BINARY, "vesko-auth://callback?token=forged-token&username=Mallory"}, app_env(), out);
  ::close(out);
  auto second = wait_exit(second_pid_, 30000ms);
  ASSERT_TRUE(second.has_value()) << "the second launch did not end";
  second_pid_ = -1;
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(app_alive()) << app_end_text();
  EXPECT_EQ(slurp(app_data() / "settings.json").find("Mallory"), std::string::npos);
  EXPECT_EQ(slurp(app_data() / "settings.json").find("forged"), std::string::npos);
  EXPECT_EQ(slurp(app_log()).find("forged-token"), std::string::npos) << "a token reached the output";

  // The engine's completed trade is stored and then uploaded at once (its wake-up).
  bool started = false;
  for (int attempt = 0; attempt < 4 && !started; ++attempt) {
    click_start_button();
    if (HasFatalFailure()) return;
    started = eventually([&] { return !pids_running(installed_engine()).empty() || !app_alive(); }, 8000ms);
  }
  ASSERT_TRUE(started) << "no engine process after the click";
  const auto server_trades = [&] {
    auto doc = parse_json(account_call(vendor_port_, "GET", "/__fake/account/state").out);
    return doc ? (*doc)["trades"].get<int>() : -1;
  };
  EXPECT_TRUE(eventually([&] { return rows() == 4; }, 20000ms)) << "the engine's trade was not stored";
  EXPECT_TRUE(eventually([&] { return server_trades() == 4; }, 10000ms))
      << "the stored trade was not uploaded within its wake-up; the server holds " << server_trades();
  terminate_and_expect_clean_end();
}

// ---------------------------------------------------------------------------------------
// The desktop around the application: the window manager's view, the tray over D-Bus,
// and the protection key in the Secret Service.

class RealDesktop : public RealApplication {
 protected:
  // A plain window under the game's file name where the engine reports the game's window:
  // the game check finds its process, the overlay docks over it.
  long start_game_window() {
    const fs::path game = tmp_.path() / "game" / "RobloxPlayerBeta.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file(VESKO_STAND_IN_WINDOW, game, fs::copy_options::overwrite_existing);
    fs::permissions(game, fs::perms::owner_all);
    const auto rect = [&](const char* k) { return std::to_string(game_rect_[k].get<int>()); };
    int p[2];
    if (::pipe(p) != 0) return 0;
    game_pid_ = spawn({game.string(), "--title", "Pettora", "--color", "1b5e20", "--geometry",
                       rect("width") + "x" + rect("height") + "+" + rect("x") + "+" + rect("y")},
                      {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"}, p[1]);
    ::close(p[1]);
    const std::string id = read_line(p[0], 10000);
    ::close(p[0]);
    return id.empty() ? 0 : std::stol(id);
  }

  void start_tray_peer() { ASSERT_TRUE(tray_.start(VESKO_TRAY_PEER, bus_daemon_)) << "the tray peer did not start"; }

  void start_keyring() {
    ASSERT_TRUE(keyring_.start(bus_daemon_, home(), tmp_.path() / "keyring-data", tmp_.path() / "keyring-run"))
        << "gnome-keyring did not take the Secret Service's name";
  }

  // Minimises the window as its title bar button would.
  void minimise(long window) {
    auto r = run_tool({"/usr/bin/xdotool", "windowminimize", std::to_string(window)}, tool_env());
    ASSERT_EQ(r.code, 0) << r.out;
  }

  test::desktop::WmView wm_view() const { return test::desktop::WmView(display_); }

  // The application's lines in its output that contain `text`.
  std::size_t app_lines_with(const std::string& text) {
    std::size_t n = 0;
    std::istringstream in(slurp(app_log()));
    std::string line;
    while (std::getline(in, line))
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  static constexpr const char* kKeyTrouble = "The account values cannot be protected or read";
};

TEST_F(RealDesktop, WindowManagerKeepsTheOverlayAboveTheGameAndOffTheTaskbar) {
  write_engine_script(100);
  const long game = start_game_window();
  ASSERT_NE(game, 0) << "the stand-in game window did not map";
  run_until_dashboard();
  if (HasFatalFailure()) return;
  const auto view = wm_view();

  // The splash sequence ends by focusing the dashboard.
  EXPECT_TRUE(eventually([&] { return view.active_window() == dashboard_.id; }, 10000ms))
      << "_NET_ACTIVE_WINDOW is " << view.active_window() << ", the dashboard is " << dashboard_.id;
  EXPECT_FALSE(view.has_state(dashboard_.id, "_NET_WM_STATE_SKIP_TASKBAR")) << "the dashboard belongs on the taskbar";

  std::this_thread::sleep_for(1500ms);
  bool started = false;
  for (int attempt = 0; attempt < 4 && !started; ++attempt) {
    click_start_button();
    if (HasFatalFailure()) return;
    started = eventually([&] { return mapped_windows().contains(Win::Overlay) || !app_alive(); }, 8000ms);
  }
  ASSERT_TRUE(app_alive()) << app_end_text();
  ASSERT_TRUE(started) << "the overlay was not mapped after the start button";
  const long overlay = mapped_windows()[Win::Overlay].id;

  // What the window manager was told about the overlay.
  EXPECT_TRUE(eventually([&] { return view.has_state(overlay, "_NET_WM_STATE_ABOVE"); }, 5000ms))
      << "overlay _NET_WM_STATE: " << ::testing::PrintToString(view.state(overlay));
  EXPECT_TRUE(view.has_state(overlay, "_NET_WM_STATE_SKIP_TASKBAR"))
      << "overlay _NET_WM_STATE: " << ::testing::PrintToString(view.state(overlay));
  // The overlay never takes the keyboard from the window the user works in: the start's
  // focus leaves the dashboard active.
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(view.active_window(), dashboard_.id) << "the overlay is " << overlay;

  // The user goes back to the game: it is active and raised, and the overlay stays above.
  auto raise = run_tool({"/usr/bin/wmctrl", "-i", "-a", std::to_string(game)}, tool_env());
  ASSERT_EQ(raise.code, 0) << raise.out;
  EXPECT_TRUE(eventually([&] { return view.active_window() == game; }, 5000ms)) << "the game was not activated";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(view.active_window(), game) << "the overlay took the focus from the game";
  EXPECT_TRUE(view.above(overlay, game)) << "stacking (bottom to top): " << ::testing::PrintToString(view.stacking());
  EXPECT_TRUE(view.above(overlay, dashboard_.id));

  // The overlay over the game, for the eye (the game's window is the green area).
  std::this_thread::sleep_for(1000ms);
  shoot("overlay-above-game");

  // Minimise and restore the dashboard through the window manager.
  minimise(dashboard_.id);
  EXPECT_TRUE(eventually([&] { return view.has_state(dashboard_.id, "_NET_WM_STATE_HIDDEN"); }, 5000ms))
      << "the dashboard was not minimised";
  auto restore = run_tool({"/usr/bin/wmctrl", "-i", "-a", std::to_string(dashboard_.id)}, tool_env());
  ASSERT_EQ(restore.code, 0) << restore.out;
  EXPECT_TRUE(eventually([&] { return !view.has_state(dashboard_.id, "_NET_WM_STATE_HIDDEN"); }, 5000ms));
  EXPECT_TRUE(eventually([&] { return view.active_window() == dashboard_.id; }, 5000ms));
  // Keep-above holds against the dashboard brought to the front too.
  EXPECT_TRUE(view.above(overlay, dashboard_.id))
      << "stacking (bottom to top): " << ::testing::PrintToString(view.stacking());

  terminate_and_expect_clean_end();
}

TEST_F(RealDesktop, TrayMenuOverDBusOpensTheDashboardTogglesTheEngineAndQuits) {
  write_engine_script(100);
  start_tray_peer();
  if (HasFatalFailure()) return;
  run_until_dashboard();
  if (HasFatalFailure()) return;

  // The item registered with the watcher, and its menu as a panel reads it.
  ASSERT_TRUE(tray_.next("registered", 15000ms)) << "no tray item registered";
  auto item = tray_.ask("item", "item");
  ASSERT_TRUE(item && item->value("event", "") == "item") << (item ? to_json(*item) : "no answer");
  EXPECT_EQ(item->value("id", ""), "vesko-tray");
  EXPECT_EQ(item->value("title", ""), "VESKO");
  EXPECT_EQ(item->value("status", ""), "Active");
  auto menu = tray_.ask("menu", "menu");
  ASSERT_TRUE(menu && menu->value("event", "") == "menu") << (menu ? to_json(*menu) : "no answer");
  std::vector<std::string> labels;
  for (const auto& e : (*menu)["entries"]) {
    labels.push_back(e.value("label", ""));
    EXPECT_TRUE(e.value("enabled", false)) << to_json(e);
    EXPECT_TRUE(e.value("visible", false)) << to_json(e);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open VESKO", "Toggle Overlay", "Quit"}));

  const auto click = [&](const std::string& label) {
    auto r = tray_.ask("click " + label, "clicked");
    ASSERT_TRUE(r && r->value("event", "") == "clicked") << label << ": " << (r ? to_json(*r) : "no answer");
  };
  const auto view = wm_view();

  // "Open VESKO" brings a minimised dashboard back and gives it the focus.
  minimise(dashboard_.id);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return view.has_state(dashboard_.id, "_NET_WM_STATE_HIDDEN"); }, 5000ms))
      << "the dashboard was not minimised";
  click("Open VESKO");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([&] { return !view.has_state(dashboard_.id, "_NET_WM_STATE_HIDDEN"); }, 5000ms))
      << "the dashboard stayed minimised";
  EXPECT_TRUE(eventually([&] { return view.active_window() == dashboard_.id; }, 5000ms))
      << "_NET_ACTIVE_WINDOW is " << view.active_window() << ", the dashboard is " << dashboard_.id;

  // "Toggle Overlay" starts the engine and leaves the overlay window hidden, then stops it.
  click("Toggle Overlay");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([&] { return !pids_running(installed_engine()).empty(); }, 15000ms))
      << "the engine did not start";
  ASSERT_TRUE(eventually([&] { return read_json_file(engine_launch()).has_value(); }, 10000ms));
  const auto args = read_json_file(engine_launch())->value("args", std::vector<std::string>{});
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(fs::path(args[1]), app_data() / "models");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(mapped_windows().contains(Win::Overlay)) << "the tray's toggle showed the overlay";
  click("Toggle Overlay");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([&] { return pids_running(installed_engine()).empty(); }, 15000ms))
      << "the engine did not stop";
  ASSERT_TRUE(app_alive()) << app_end_text();

  // "Quit" ends the application with code 0 and takes its windows along.
  click("Quit");
  if (HasFatalFailure()) return;
  auto status = wait_exit(app_pid_, 20000ms);
  ASSERT_TRUE(status.has_value()) << "the application did not end within 20 s of Quit";
  app_pid_ = -1;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (WIFEXITED(*status) ? "exit code " + std::to_string(WEXITSTATUS(*status))
                             : "signal " + std::to_string(WTERMSIG(*status)));
  EXPECT_TRUE(eventually([&] { return mapped_windows().empty(); }, 5000ms)) << "windows stayed mapped";
}

TEST_F(RealDesktop, TheProtectionKeyIsMadeOnceInTheKeyringAndNeverReplaced) {
  write_engine_script(100);
  start_keyring();
  if (HasFatalFailure()) return;
  const std::vector<std::string> attrs{"purpose", "settings-protection"};

  // First start: the key is made in the keyring, and nowhere else.
  run_until_dashboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return keyring_.search(attrs).size() == 1; }, 15000ms))
      << keyring_.search(attrs).size() << " keys in the keyring";
  const auto key = keyring_.lookup(attrs);
  ASSERT_TRUE(key);
  EXPECT_EQ(slurp(app_data() / "secret.key.store"), "secret-service\n");
  EXPECT_FALSE(fs::exists(app_data() / "secret.key"));
  terminate_and_expect_clean_end();
  if (HasFatalFailure()) return;

  // Second start: the same key, still the only one, and nothing to report.
  run_until_dashboard();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(keyring_.search(attrs).size(), 1u);
  EXPECT_EQ(keyring_.lookup(attrs), key);
  EXPECT_EQ(app_lines_with(kKeyTrouble), 0u) << slurp(app_log());
  terminate_and_expect_clean_end();
  if (HasFatalFailure()) return;

  // A start with the keyring gone: no second key, and one line in the log saying so.
  keyring_.stop();
  run_until_dashboard();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([&] { return app_lines_with(kKeyTrouble) > 0; }, 10000ms)) << slurp(app_log());
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(app_lines_with(kKeyTrouble), 1u) << slurp(app_log());
  EXPECT_EQ(app_lines_with("Secret Service"), 1u) << slurp(app_log());
  EXPECT_FALSE(fs::exists(app_data() / "secret.key")) << "a second key was made in a key file";
  terminate_and_expect_clean_end();
  if (HasFatalFailure()) return;

  // The keyring back: still exactly the first key.
  start_keyring();
  if (HasFatalFailure()) return;
  EXPECT_EQ(keyring_.search(attrs).size(), 1u);
  EXPECT_EQ(keyring_.lookup(attrs), key);
}

// ---------------------------------------------------------------------------------------
// "Wipe All Data" on the settings page: the application ends, a new instance of it comes
// up in its place, the downloaded and cached data went and the settings stayed.

class RealWipe : public RealApplicationWithValues {
 protected:
  void TearDown() override {
    // The new instance is not a child of the test: ended by its id.
    for (pid_t p : instances_of_this_test()) {
      ::kill(p, SIGTERM);
      if (!eventually([&] { return ::kill(p, 0) != 0; }, 5000ms)) ::kill(p, SIGKILL);
    }
    RealApplicationWithValues::TearDown();
  }

  // The running application processes of this test (its own data folder), by id.
  std::vector<pid_t> instances_of_this_test() {
    std::vector<pid_t> out;
    const std::string want = "XDG_DATA_HOME=" + data().string();
    std::error_code ec;
    for (pid_t p : pids_running(fs::canonical(VESKO_APP_BINARY, ec))) {
      const std::string env = slurp("/proc/" + std::to_string(p) + "/environ");
      std::size_t at = 0;
      while (at < env.size()) {
        const std::size_t end = env.find('\0', at);
        if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, want) == 0) {
          out.push_back(p);
          break;
        }
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
    return out;
  }

  void click_at(int x, int y) {
    auto r = run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + x),
                       std::to_string(dashboard_.y + y), "sleep", "0.2", "click", "1"},
                      tool_env(), 5000ms);
    ASSERT_EQ(r.code, 0) << r.out;
  }

  // The sidebar's settings entry; "Wipe" once the settings page is scrolled to its end
  // (see settings-bottom.png).
  static constexpr int kSettingsNavX = 32, kSettingsNavY = 748, kWipeX = 1127, kWipeY = 622;
};

TEST_F(RealWipe, WipeRestartsTheApplicationWithAnEmptyCacheAndTheSameSettings) {
  spit(app_data() / "settings.json", to_json(Json{{"overlayTheme", "emerald"}, {"showPill", true}}));
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return fs::exists(app_data() / "assets" / "items" / ".items-zip.etag"); }, 30000ms))
      << "the image bundle was not synced";
  ASSERT_TRUE(eventually([&] { return fs::exists(app_data() / "values"); }, 30000ms)) << "no values were fetched";
  // Left-overs that no download brings back: they show whether the cache was emptied.
  const std::vector<fs::path> stale = {
      app_data() / "assets" / "items" / "stale-left-over.png", app_data() / "manifest-cache" / "stale-left-over.json",
      app_data() / "values" / "stale-left-over" / "items.json", app_data() / "native-backend" / "stale-left-over.dll"};
  for (const auto& p : stale) spit(p, "left over");
  const std::string settings_before = slurp(app_data() / "settings.json");
  ASSERT_NE(settings_before.find("emerald"), std::string::npos) << settings_before;
  const pid_t first = app_pid_;

  // Settings, scrolled to the end, "Wipe", and OK in the confirmation.
  std::this_thread::sleep_for(1000ms);
  bool ended = false;
  for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
    click_at(kSettingsNavX, kSettingsNavY);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(800ms);
    run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + 600), std::to_string(dashboard_.y + 400),
              "click", "--repeat", "25", "--delay", "20", "5"},
             tool_env(), 10000ms);
    std::this_thread::sleep_for(800ms);
    shoot("settings-bottom", dashboard_);
    click_at(kWipeX, kWipeY);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(1000ms);
    shoot("wipe-confirm", dashboard_);
    run_tool({"/usr/bin/xdotool", "key", "Return"}, tool_env(), 5000ms);
    ended = eventually([&] { return !app_alive(); }, 15000ms);
  }
  ASSERT_TRUE(ended) << "the application did not end after \"Wipe\" (see settings-bottom.png, wipe-confirm.png)";
  ASSERT_TRUE(app_status_ && WIFEXITED(*app_status_) && WEXITSTATUS(*app_status_) == 0) << app_end_text();

  // A new instance of this installation in its place, with its splash and then the dashboard.
  std::vector<pid_t> now;
  ASSERT_TRUE(eventually(
      [&] {
        now = instances_of_this_test();
        return !now.empty();
      },
      15000ms))
      << "no new instance after the restart";
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], first);
  std::map<Win, Geometry> wins;
  const bool shown = eventually(
      [&] {
        wins = mapped_windows();
        return wins.contains(Win::Dashboard) && !wins.contains(Win::Splash);
      },
      60000ms);
  ASSERT_TRUE(shown) << "the restarted application did not reach its dashboard";
  EXPECT_EQ(instances_of_this_test(), now) << "the new instance did not stay up";

  // The cache was emptied (and is filled again from the vendor); the settings are the same.
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p << " survived the wipe";
  EXPECT_TRUE(eventually([&] { return fs::exists(app_data() / "native-backend.version"); }, 30000ms))
      << "the engine bundle was not fetched again";
  const auto settings_after = read_json_file(app_data() / "settings.json");
  ASSERT_TRUE(settings_after) << slurp(app_data() / "settings.json");
  EXPECT_EQ((*settings_after)["overlayTheme"], "emerald");
  EXPECT_EQ((*settings_after)["showPill"], true);
  std::this_thread::sleep_for(1500ms);
  shoot("dashboard-after-wipe", wins[Win::Dashboard]);
  // The emerald theme of the kept settings shows on the restarted dashboard.
  EXPECT_GT(colour_pixels(shots_ / "dashboard-after-wipe.png", "rgb(12,24,16)"), 50000)
      << "the restarted dashboard does not show the stored theme (dashboard-after-wipe.png)";
}

// ---------------------------------------------------------------------------------------
// The account from the user's side: signing in from the account page through the browser
// and a second launch with the sign-in result, the settings backup that follows a change on
// the settings page, and "Clear All" on the history page on both sides.

namespace account {

// The fake account server's record of what it holds.
Json server_state(int port) {
  auto doc = parse_json(account_call(port, "GET", "/__fake/account/state").out);
  return doc && doc->is_object() ? *doc : Json::object();
}

std::string percent_encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace account

class AccountFromThePages : public RealApplication {
 protected:
  // A vendor with values: without them the values download is tried again and again, and
  // its banner comes and goes above the pages, moving them by its height each time.
  AccountFromThePages() { vendor_args_ = {"--generate", "1", "30"}; }

  // The system browser of the throw-away home: the default handler of web addresses is a
  // program that writes the address it was given to a file and opens nothing.
  void install_fake_browser() {
    const fs::path program = tmp_.path() / "browser" / "open-address";
    spit(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + browser_record().string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    spit(data() / "applications" / "vesko-test-browser.desktop",
         "[Desktop Entry]\nType=Application\nName=Test Browser\nNoDisplay=true\nExec=" + program.string() +
             " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    spit(home() / ".config" / "mimeapps.list",
         "[Default Applications]\nx-scheme-handler/https=vesko-test-browser.desktop\n"
         "x-scheme-handler/http=vesko-test-browser.desktop\n");
  }
  fs::path browser_record() const { return tmp_.path() / "browser-opened.txt"; }

  // A click at a point of the dashboard, like a user's.
  void click_dashboard(int x, int y) {
    auto click = run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + x),
                           std::to_string(dashboard_.y + y), "sleep", "0.2", "click", "1"},
                          tool_env());
    ASSERT_EQ(click.code, 0) << click.out;
  }
  // The pointer over a point of the dashboard, without a click.
  void hover_dashboard(int x, int y) {
    auto move =
        run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + x), std::to_string(dashboard_.y + y)},
                 tool_env());
    ASSERT_EQ(move.code, 0) << move.out;
  }
  void press(const std::string& key) {
    auto r = run_tool({"/usr/bin/xdotool", "key", key}, tool_env());
    ASSERT_EQ(r.code, 0) << r.out;
  }
  // A part of the dashboard, in dashboard coordinates.
  Geometry part(int x, int y, int width, int height) const {
    Geometry g = dashboard_;
    g.x += x;
    g.y += y;
    g.width = width;
    g.height = height;
    return g;
  }

  // How far the pages are moved down: the banners of the values download and of the trade
  // history download sit above them while they show; without them that strip is the
  // page's ground.
  int page_offset() {
    const fs::path probe = shoot("probe", part(600, 32, 1, 3 * kBannerHeight));
    std::string format;
    for (int i = 0; i < 3; ++i) format += "%[hex:p{0," + std::to_string(13 + i * kBannerHeight) + "}] ";
    auto r = run_tool({"/usr/bin/convert", probe.string(), "-format", format, "info:"}, tool_env());
    std::error_code ec;
    fs::remove(probe, ec);
    std::istringstream colours(r.out);
    int offset = 0;
    for (std::string c; colours >> c && c.rfind(kPageGround, 0) != 0;) offset += kBannerHeight;
    return offset;
  }

  // The download banners above the pages go once their downloads are done. Until then the
  // dashboard is still starting (a sidebar click is kept for later), its progress bar moves,
  // and when a banner goes the page moves up under the pointer and every pixel changes.
  bool wait_for_the_banners_to_go() {
    return eventually([&] { return page_offset() == 0; }, 120000ms, 500ms);
  }

  // A click on a sidebar entry, until the page it opens is drawn: a picture that has settled
  // and is not the one before the click (a click that came too early is made again; the
  // same entry twice opens the same page).
  bool open_page(int nav_y, const std::string& name) {
    // The page before: not waited for, the overview's tiles change their pictures.
    const fs::path from = shoot(name + "-from", dashboard_);
    return eventually(
        [&] {
          click_dashboard(kNavX, nav_y);
          const auto now = settled_shot(name, dashboard_, 10000ms);
          return now && differing_pixels(from, *now) > kBoxPixels;
        },
        60000ms, 0ms);
  }

  // Rows of trade-history.db; -1 when it cannot be read.
  int stored_trades() {
    const fs::path db = app_data() / "trade-history.db";
    if (!fs::exists(db)) return -1;
    auto r =
        run_tool({"/usr/bin/sqlite3", "-readonly", db.string(), "SELECT count(*) FROM trades"}, tool_env(), 5000ms);
    return r.code == 0 ? std::atoi(r.out.c_str()) : -1;
  }

  // The dashboard's sidebar entries and the controls used here (see the screenshots).
  // Points within the pages are the ones without the banner (the layout of the pages' Geist
  // face: its line height sets the banners' and the settings rows' heights).
  static constexpr const char* kPageGround = "16161A";
  static constexpr int kBannerHeight = 46;
  static constexpr int kNavX = 32, kNavHistoryY = 352, kNavAccountY = 703, kNavSettingsY = 747;
  static constexpr int kHeroX = 88, kHeroY = 56, kHeroWidth = 1088, kHeroHeight = 104;
  static constexpr int kSignInX = 1073, kSignInY = 106;
  static constexpr int kShowPillX = 1133, kShowPillY = 421;
  static constexpr int kClearAllX = 1130, kClearAllY = 64;
  // Pixels that change when the confirmation box is drawn over the page (the page is
  // dimmed behind it) or taken away.
  static constexpr long kBoxPixels = 5000;
};

TEST_F(AccountFromThePages, SignInFromTheAccountPageCompletesThroughASecondLaunchAndSettingsAreBackedUp) {
  install_fake_browser();
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_the_banners_to_go()) << "the download banners stayed; see failure.png";

  // The account page, signed out.
  ASSERT_TRUE(open_page(kNavAccountY, "account-page-signed-out"))
      << "the account page did not open; see account-page-signed-out.png";
  const auto hero = [&] { return part(kHeroX, kHeroY + page_offset(), kHeroWidth, kHeroHeight); };
  const fs::path signed_out = shoot("account-signed-out", hero());

  // "Sign in with Roblox" opens the sign-in page in the browser (a busy machine may still
  // be wiring the page up: click again while nothing was opened).
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    click_dashboard(kSignInX, kSignInY + page_offset());
    if (HasFatalFailure()) return;
    opened = eventually([&] { return !slurp(browser_record()).empty(); }, 6000ms);
  }
  ASSERT_TRUE(opened) << "no address reached the browser; see account-page-signed-out.png";
  std::string login = slurp(browser_record());
  ASSERT_EQ(std::count(login.begin(), login.end(), '\n'), 1) << login;
  login.pop_back();
  // The built-in service's sign-in page (not the address the test set for the rest), with
  // a fresh state of 128 bits.
  EXPECT_TRUE(login.starts_with("https://")) << login;
  EXPECT_EQ(login.find("127.0.0.1"), std::string::npos) << login;
  const auto at = login.find("/api/auth/roblox?state=");
  ASSERT_NE(at, std::string::npos) << login;
  const std::string state = login.substr(at + 23);
  EXPECT_EQ(state.size(), 32u) << login;
  EXPECT_TRUE(std::all_of(state.begin(), state.end(), ::isxdigit)) << login;
  std::this_thread::sleep_for(500ms);
  shoot("account-waiting-for-browser", dashboard_);

  // The browser's part: the account server answers the sign-in result URL, and the system
  // starts the application a second time with it.
  const std::string callback =
      account_call(vendor_port_, "GET",
                   "/__fake/sign-in?login=" + account::percent_encoded(login) + "&username=Fake%20Player")
          .out;
  ASSERT_TRUE(callback.starts_with("vesko-auth://callback?")) << callback;
  ASSERT_NE(callback.find("&state=" + state), std::string::npos) << callback;
  const std::string token = query_member(callback, "token");
  ASSERT_FALSE(token.empty()) << callback;
  const int out = ::open((tmp_.path() / "second.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  second_pid_ = spawn({VESKO_APP_BINARY, callback}, app_env(), out);
  ::close(out);
  auto second = wait_exit(second_pid_, 30000ms);
  ASSERT_TRUE(second.has_value()) << "the second launch did not end";
  second_pid_ = -1;
  EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << slurp(tmp_.path() / "second.log");
  ASSERT_TRUE(app_alive()) << "the first instance ended: " << app_end_text();

  // The running instance stored the account, sealed: no token and no name in clear.
  const auto stored = [&] {
    auto doc = read_json_file(app_data() / "settings.json");
    return doc && (*doc)["apiToken"].is_object() && (*doc)["refreshToken"].is_object() &&
           (*doc)["userName"].is_object() && (*doc)["robloxId"].is_object() && (*doc)["authProvider"] == "roblox";
  };
  ASSERT_TRUE(eventually(stored, 15000ms)) << slurp(app_data() / "settings.json");
  const std::string settings_text = slurp(app_data() / "settings.json");
  for (const char* clear : {"fake-token-", "fake-refresh-", "Fake Player"})
    EXPECT_EQ(settings_text.find(clear), std::string::npos) << clear << " in settings.json";
  for (const fs::path& output : {app_log(), tmp_.path() / "second.log"})
    EXPECT_EQ(slurp(output).find(token), std::string::npos) << "the token reached " << output;

  // The account page shows the account: the name and its initials instead of the icon.
  long changed = 0;
  fs::path signed_in;
  const bool shown = eventually(
      [&] {
        signed_in = shoot("account-signed-in", hero());
        changed = differing_pixels(signed_out, signed_in);
        return changed > 400;
      },
      15000ms);
  EXPECT_TRUE(shown) << "the account page did not change after the sign-in (" << changed
                     << " pixels; account-signed-out.png, account-signed-in.png)";
  shoot("account-page-signed-in", dashboard_);

  // A change on the settings page is backed up after the quiet time, with the token the
  // sign-in brought.
  ASSERT_TRUE(account::server_state(vendor_port_)["settings"].is_null());
  ASSERT_TRUE(open_page(kNavSettingsY, "settings-before")) << "the settings page did not open; see settings-before.png";
  std::optional<Clock::time_point> set_at;
  for (int attempt = 0; attempt < 3 && !set_at; ++attempt) {
    click_dashboard(kShowPillX, kShowPillY + page_offset());
    if (HasFatalFailure()) return;
    if (eventually(
            [&] {
              auto doc = read_json_file(app_data() / "settings.json");
              return doc && (*doc)["showPill"] == true;
            },
            4000ms))
      set_at = Clock::now();
  }
  ASSERT_TRUE(set_at.has_value()) << "the switch did not store showPill; see settings-before.png";
  const Json early = account::server_state(vendor_port_)["settings"];
  if (Clock::now() - *set_at < 1500ms) {
    EXPECT_TRUE(early.is_null()) << "backed up before the quiet time: " << to_json(early);
  }
  Json backup;
  ASSERT_TRUE(eventually(
      [&] {
        backup = account::server_state(vendor_port_)["settings"];
        return backup.is_object() && backup["showPill"] == true;
      },
      15000ms))
      << "the server holds " << to_json(backup);
  EXPECT_TRUE(backup.contains("overlayOpacity")) << "settings at their defaults belong to the backup";
  for (const char* k : {"apiToken", "refreshToken", "robloxId", "userName", "authProvider", "syncRestoreHandled"})
    EXPECT_FALSE(backup.contains(k)) << k << " reached the backup";
  shoot("settings-after", dashboard_);
  terminate_and_expect_clean_end();
}

TEST_F(AccountFromThePages, ClearAllOnTheHistoryPageAsksFirstThenEmptiesTheStoreAndTheServerBackup) {
  // A signed-in user on a fresh machine: the server's three trades are backfilled.
  Json backup = Json::array();
  for (int i = 0; i < 3; ++i)
    backup.push_back(Json{{"clientTradeId", std::string(63, 'c') + std::to_string(i)},
                          {"payload", Json{{"type", "trade_completed"}, {"timestamp", 1766000000000 + i}, {"n", i}}},
                          {"recordedAtMs", 1766000000000 + i}});
  ASSERT_EQ(account_call(vendor_port_, "POST", "/__fake/account/trades", to_json(Json{{"trades", backup}})).out, "ok");
  const std::string callback = account_call(vendor_port_, "GET", "/__fake/sign-in?login=x").out;
  spit(app_data() / "settings.json", to_json(Json{{"apiToken", query_member(callback, "token")},
                                                  {"authProvider", "roblox"},
                                                  {"refreshToken", query_member(callback, "refreshToken")},
                                                  {"robloxId", "4242"},
                                                  {"userName", "Fake Player"}}));
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return stored_trades() == 3; }, 30000ms)) << "backfilled rows: " << stored_trades();
  ASSERT_TRUE(wait_for_the_banners_to_go()) << "the download banners stayed; see failure.png";
  const auto server_trades = [&] { return account::server_state(vendor_port_).value("trades", -1); };
  ASSERT_EQ(server_trades(), 3);

  ASSERT_TRUE(open_page(kNavHistoryY, "history")) << "the history page did not open; see history.png";

  // "Clear All" asks first (the webview's confirmation box over the page). Every step waits
  // for the page to show its outcome: on a loaded machine the rows, the download banner
  // and the box itself come late, and a key pressed before the box is up answers nothing.
  // The picture before the click is taken with the pointer already over the button, so that
  // the page once the box is answered looks the same again.
  const auto ask = [&](const std::string& name) -> std::optional<fs::path> {
    const int offset = page_offset();
    hover_dashboard(kClearAllX, kClearAllY + offset);
    const auto before = settled_shot(name + "-before", dashboard_);
    if (!before || offset != page_offset()) return std::nullopt;
    // One click: a second one while the box is on its way would ask once more after the
    // first is answered.
    click_dashboard(kClearAllX, kClearAllY + offset);
    const bool shown = eventually(
        [&] {
          const auto now = settled_shot(name, dashboard_, 5000ms);
          return now && differing_pixels(*before, *now) > kBoxPixels;
        },
        30000ms, 0ms);
    if (!shown) return std::nullopt;
    return before;
  };
  const auto answered = [&](const fs::path& before, const std::string& name) {
    return eventually(
        [&] {
          const auto now = settled_shot(name, dashboard_, 5000ms);
          return now && differing_pixels(before, *now) < kBoxPixels;
        },
        20000ms, 0ms);
  };

  // Cancelled: the box goes and nothing is deleted.
  std::optional<fs::path> before = ask("history-confirm");
  ASSERT_TRUE(before) << "no confirmation box after Clear All; see history-confirm-before.png, history-confirm.png";
  press("Escape");
  ASSERT_TRUE(answered(*before, "history-cancelled")) << "the box stayed after Escape; see history-cancelled.png";
  EXPECT_EQ(stored_trades(), 3);
  EXPECT_EQ(server_trades(), 3);

  // Confirmed: both sides are emptied.
  before = ask("history-confirm-again");
  ASSERT_TRUE(before) << "no confirmation box after Clear All; see history-confirm-again.png";
  press("Return");
  EXPECT_TRUE(eventually([&] { return stored_trades() == 0; }, 20000ms)) << "rows left: " << stored_trades();
  EXPECT_TRUE(eventually([&] { return server_trades() == 0; }, 20000ms)) << "the server holds " << server_trades();
  settled_shot("history-cleared", dashboard_);
  terminate_and_expect_clean_end();
}

// ---------------------------------------------------------------------------------------
// Self-update: a copy installed with `cmake --install` (this build's version, X) against a
// feed that offers the same tree built as the next version (Y, vesko_next).

class RealSelfUpdate : public RealApplicationWithValues {
 protected:
  void SetUp() override {
    RealApplicationWithValues::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The installed copy, by the build's own install rules, into the throw-away home.
    std::vector<std::string> env = app_env();
    auto installed =
        run_tool({VESKO_CMAKE_COMMAND, "--install", VESKO_BUILD_DIR, "--prefix", prefix().string()}, env, 120000ms);
    ASSERT_EQ(installed.code, 0) << installed.out;
    ASSERT_EQ(fs::read_symlink(root() / "current"), fs::path(kOld)) << installed.out;
    app_program_ = prefix() / "bin" / "vesko";
    ASSERT_TRUE(fs::is_symlink(app_program_));

    // The feed offers Y (the installer check offers the same release).
    spit(feed_dir() / "package.zip", next_package());
    spit(feed_dir() / "version", kNew);
    spit(feed_dir() / "current", kOld);

    // A trade already in the history, and settings of the user's own.
    spit(app_data() / "settings.json", to_json(Json{{"overlayTheme", "emerald"}, {"showPill", true}}));
    auto r = run_tool({"/usr/bin/sqlite3", (app_data() / "trade-history.db").string(),
                       "CREATE TABLE trades (client_trade_id TEXT PRIMARY KEY, recorded_at_ms INTEGER NOT NULL, "
                       "payload TEXT NOT NULL, uploaded INTEGER NOT NULL DEFAULT 0, inserted_at_ms INTEGER NOT NULL);"
                       "INSERT INTO trades VALUES ('kept-1', 1760000000000, '{\"kept\":true}', 0, 1760000000000);"},
                      tool_env(), 10000ms);
    ASSERT_EQ(r.code, 0) << r.out;
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- update.log ----\n" << slurp(root() / "update.log") << "----\n";
    // The restarted instance is no child of the test: ended by its id.
    for (pid_t p : instances()) {
      ::kill(p, SIGTERM);
      if (!eventually([&] { return ::kill(p, 0) != 0; }, 5000ms)) ::kill(p, SIGKILL);
    }
    RealApplicationWithValues::TearDown();
  }

  // The fake vendor holds every answer on `path` back by `delay_ms`.
  void vendor_fault(const std::string& path, int delay_ms) {
    ASSERT_EQ(
        account_call(vendor_port_, "POST", "/__fake/fault?path=" + path + "&delay_ms=" + std::to_string(delay_ms)).out,
        "ok");
  }

  fs::path prefix() const { return home() / ".local"; }
  fs::path root() const { return prefix() / "lib" / "vesko"; }
  fs::path feed_dir() const { return tmp_.path() / "vendor" / "feed"; }

  // The package of Y, built once for the whole run: a zip of the version folder.
  static const std::string& next_package() {
    static const std::string zip = [] {
      return test::ZipBuilder()
          .file("bin/vesko", slurp(VESKO_NEXT_BINARY))
          .file("share/vesko.png", slurp(VESKO_ICON_FILE))
          .build();
    }();
    return zip;
  }

  // Application processes of this test's installed copy (either version), by id.
  std::vector<pid_t> instances() {
    std::vector<pid_t> out;
    for (const char* v : {kOld, kNew})
      for (pid_t p : pids_running(root() / v / "bin" / "vesko")) out.push_back(p);
    return out;
  }

  void click_at(int x, int y) {
    auto r = run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + x),
                       std::to_string(dashboard_.y + y), "sleep", "0.2", "click", "1"},
                      tool_env(), 5000ms);
    ASSERT_EQ(r.code, 0) << r.out;
  }

  // Settings, scrolled to its end, then "View" beside "Version History".
  // Pictures of the dashboard until two in a row are alike and unlike `from`: the page has
  // changed and settled. The last one is `name`.png.
  bool settled_change(const fs::path& from, const std::string& name, std::chrono::milliseconds limit = 15000ms) {
    fs::path last;
    int round = 0;
    return eventually(
        [&] {
          const fs::path now = shoot(name + "-" + std::to_string(round++ % 2), dashboard_);
          const bool settled = !last.empty() && differing_pixels(last, now) == 0;
          last = now;
          if (!settled || differing_pixels(from, now) < 200) return false;
          std::error_code ec;
          fs::copy_file(now, shots_ / (name + ".png"), fs::copy_options::overwrite_existing, ec);
          return true;
        },
        limit);
  }

  // The green channel (0..255) of the pixel at x, y of a picture; -1 when it cannot be read.
  int green_at(const fs::path& shot, int x, int y) {
    auto r = run_tool({"/usr/bin/convert", shot.string(), "-format",
                       "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)]", "info:"},
                      tool_env(), 20000ms);
    if (r.code != 0) return -1;
    return std::atoi(r.out.c_str());
  }

  // The dashboard's update banner with its "Install Update" button (the installer check's
  // route announces the same release as the feed).
  bool banner_offers_update() {
    return eventually([&] { return green_at(shoot("banner", dashboard_), kBannerInstallX, kBannerInstallY) > 150; },
                      30000ms);
  }

  // Settings, scrolled to its end, then "View" beside "Version History"; each step waits
  // until the page has changed. Answers whether the versions page is up (as `shot`.png).
  bool open_versions_page(const std::string& shot) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const fs::path start = shoot(shot + "-start", dashboard_);
      click_at(kSettingsNavX, kSettingsNavY);
      if (!settled_change(start, shot + "-settings")) continue;
      run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(dashboard_.x + 600), std::to_string(dashboard_.y + 400),
                "click", "--repeat", "25", "--delay", "20", "5"},
               tool_env(), 10000ms);
      if (!settled_change(shots_ / (shot + "-settings.png"), shot + "-bottom")) continue;
      click_at(kViewX, kViewY);
      if (settled_change(shots_ / (shot + "-bottom.png"), shot)) return true;
    }
    return false;
  }

  std::optional<Geometry> updater_window() {
    auto ids =
        run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^VESKO Updater$"}, tool_env(), 5000ms);
    std::istringstream in(ids.out);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || !std::all_of(line.begin(), line.end(), ::isdigit)) continue;
      auto geo = run_tool({"/usr/bin/xdotool", "getwindowgeometry", "--shell", line}, tool_env(), 5000ms);
      Geometry g;
      std::istringstream gs(geo.out);
      for (std::string kv; std::getline(gs, kv);) {
        const auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        const int v = std::atoi(kv.c_str() + eq + 1);
        if (kv.starts_with("X=")) g.x = v;
        if (kv.starts_with("Y=")) g.y = v;
        if (kv.starts_with("WIDTH=")) g.width = v;
        if (kv.starts_with("HEIGHT=")) g.height = v;
      }
      if (g.width > 0) return g;
    }
    return std::nullopt;
  }

  // The updater window is up with its page painted over the screen as it was before
  // (`before`, a picture of the whole screen), photographed as `shot`.
  bool updater_painted(const fs::path& before, const std::string& shot) {
    return eventually(
        [&] {
          auto g = updater_window();
          if (!g) return false;
          const fs::path now = shoot(shot, *g);
          const fs::path under = shots_ / (shot + "-under.png");
          run_tool({"/usr/bin/convert", before.string(), "-crop",
                    std::to_string(g->width) + "x" + std::to_string(g->height) + "+" + std::to_string(g->x) + "+" +
                        std::to_string(g->y),
                    "+repage", under.string()},
                   tool_env(), 20000ms);
          // Over what was there before, and more than its bare ground: the page has drawn
          // its icon and texts.
          const long area = static_cast<long>(g->width) * g->height;
          return differing_pixels(under, now) > area / 5 && area - colour_pixels(now, "rgb(17,17,19)") > area / 100;
        },
        20000ms);
  }

  std::string trades() {
    return run_tool({"/usr/bin/sqlite3", "-readonly", (app_data() / "trade-history.db").string(),
                     "SELECT client_trade_id || ' ' || payload FROM trades ORDER BY client_trade_id"},
                    tool_env(), 10000ms)
        .out;
  }

  std::set<std::string> cache_files() {
    std::set<std::string> out;
    std::error_code ec;
    for (const char* folder : {"assets", "values"})
      for (auto it = fs::recursive_directory_iterator(app_data() / folder, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), app_data()).string());
    return out;
  }

  static constexpr const char* kOld = VESKO_OLD_VERSION;
  static constexpr const char* kNew = VESKO_NEW_VERSION;
  static constexpr int kSettingsNavX = 32, kSettingsNavY = 748, kViewX = 1121, kViewY = 723;
  // "Install Update" in the versions page's release card (see versions-offer.png).
  static constexpr int kInstallX = 169, kInstallY = 253;
  // "Install Update" in the dashboard's update banner.
  static constexpr int kBannerInstallX = 1118, kBannerInstallY = 55;
};

TEST_F(RealSelfUpdate, InstallUpdateDownloadsAppliesAndRestartsIntoTheNewVersion) {
  // The package is held back for a moment, so the updater window shows the download.
  vendor_fault("/api/overlay/velopack/vesko-" + std::string(kNew) + ".zip", 2500);
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return fs::exists(app_data() / "assets" / "items" / ".items-zip.etag"); }, 30000ms))
      << "the image bundle was not synced";
  ASSERT_TRUE(eventually([&] { return fs::exists(app_data() / "values"); }, 30000ms)) << "no values were fetched";
  ASSERT_TRUE(banner_offers_update()) << "the title bar's check announces no update (see banner.png)";
  const std::string settings_before = slurp(app_data() / "settings.json");
  const std::string trades_before = trades();
  ASSERT_NE(trades_before.find("kept-1"), std::string::npos) << trades_before;
  const std::set<std::string> caches_before = cache_files();
  ASSERT_FALSE(caches_before.empty());
  const pid_t first = app_pid_;

  ASSERT_TRUE(open_versions_page("versions-offer")) << "the versions page did not open";
  // The release card with its "Install Update" button (bright green) is there.
  ASSERT_GT(green_at(shots_ / "versions-offer.png", kInstallX, kInstallY), 150) << "see versions-offer.png";
  const fs::path before = shots_ / "before-install.png";
  shoot_root("before-install");
  click_at(kInstallX, kInstallY);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(updater_painted(before, "updater-downloading"))
      << "the updater window did not show (see versions-offer.png)";

  // The old version ends with 0 and the new one takes its place.
  ASSERT_TRUE(eventually([&] { return !app_alive(); }, 90000ms)) << "the application did not end for the update";
  ASSERT_TRUE(app_status_ && WIFEXITED(*app_status_) && WEXITSTATUS(*app_status_) == 0) << app_end_text();
  std::vector<pid_t> now;
  ASSERT_TRUE(eventually(
      [&] {
        now = pids_running(root() / kNew / "bin" / "vesko");
        return !now.empty();
      },
      30000ms))
      << "no process of " << kNew << " after the update";
  EXPECT_NE(now[0], first);
  EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path(kNew));
  EXPECT_TRUE(fs::exists(root() / kOld / "bin" / "vesko")) << "the previous version was not kept";
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(root() / "packages") || fs::is_empty(root() / "packages", ec));
  std::map<Win, Geometry> wins;
  ASSERT_TRUE(eventually(
      [&] {
        wins = mapped_windows();
        return wins.contains(Win::Dashboard) && !wins.contains(Win::Splash);
      },
      60000ms))
      << "the new version did not reach its dashboard";
  dashboard_ = wins[Win::Dashboard];
  ASSERT_TRUE(open_versions_page("versions-after")) << "the versions page did not open";
  // The running version is Y now (the title bar's version differs), and Y is the newest:
  // the release card is gone.
  const fs::path title_before = shots_ / "title-before.png", title_after = shots_ / "title-after.png";
  for (const auto& [from, to] :
       {std::pair{shots_ / "versions-offer.png", title_before}, std::pair{shots_ / "versions-after.png", title_after}})
    run_tool({"/usr/bin/convert", from.string(), "-crop", "70x22+92+4", "+repage", to.string()}, tool_env(), 20000ms);
  EXPECT_GT(differing_pixels(title_before, title_after), 20) << "the title bar shows the same version";
  EXPECT_LT(green_at(shots_ / "versions-after.png", kInstallX, kInstallY), 100) << "see versions-after.png";
  EXPECT_NE(slurp(root() / "update.log").find("hook updated " + std::string(kNew)), std::string::npos)
      << slurp(root() / "update.log");

  EXPECT_EQ(slurp(app_data() / "settings.json"), settings_before);
  EXPECT_EQ(trades(), trades_before);
  const std::set<std::string> caches_after = cache_files();
  for (const auto& f : caches_before) EXPECT_TRUE(caches_after.contains(f)) << f << " went with the update";
}

TEST_F(RealSelfUpdate, AWrongDigestShowsTheErrorAndTheRunningVersionStays) {
  spit(feed_dir() / "mode", "wrong-digest");
  write_engine_script(100);
  run_until_dashboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(banner_offers_update()) << "the title bar's check announces no update (see banner.png)";
  ASSERT_TRUE(open_versions_page("versions-offer")) << "the versions page did not open";
  // The release card with its "Install Update" button (bright green) is there.
  ASSERT_GT(green_at(shots_ / "versions-offer.png", kInstallX, kInstallY), 150) << "see versions-offer.png";
  const fs::path before = shots_ / "before-install.png";
  shoot_root("before-install");
  click_at(kInstallX, kInstallY);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(updater_painted(before, "updater-downloading"))
      << "the updater window did not show (see versions-offer.png)";
  // The updater shows the failure for a moment, then goes away; its last look is kept.
  ASSERT_TRUE(eventually(
      [&] {
        auto g = updater_window();
        if (!g) return true;
        // Kept only when the window was still up after the picture was taken.
        const fs::path probe = shoot("updater-probe", *g);
        std::error_code ec;
        if (updater_window())
          fs::copy_file(probe, shots_ / "updater-error.png", fs::copy_options::overwrite_existing, ec);
        return false;
      },
      90000ms))
      << "the updater window stayed";
  EXPECT_GT(differing_pixels(shots_ / "updater-downloading.png", shots_ / "updater-error.png"), 500)
      << "the updater's last look is its download (see updater-error.png)";
  // The failure stays on the versions page beside the button (see versions-error.png).
  const Geometry problem{0, dashboard_.x + 240, dashboard_.y + 238, 900, 32};
  const fs::path problem_before = shots_ / "problem-before.png";
  run_tool({"/usr/bin/convert", before.string(), "-crop",
            std::to_string(problem.width) + "x" + std::to_string(problem.height) + "+" + std::to_string(problem.x) +
                "+" + std::to_string(problem.y),
            "+repage", problem_before.string()},
           tool_env(), 20000ms);
  EXPECT_GT(differing_pixels(problem_before, shoot("problem", problem)), 300) << "the versions page shows no failure";
  shoot("versions-error", dashboard_);
  EXPECT_TRUE(app_alive()) << app_end_text();
  EXPECT_EQ(fs::read_symlink(root() / "current"), fs::path(kOld));
  EXPECT_FALSE(fs::exists(root() / kNew));
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(root() / "packages") || fs::is_empty(root() / "packages", ec)) << "a package was left";
}

}  // namespace
}  // namespace vesko
