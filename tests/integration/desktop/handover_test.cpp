// Sign-in URLs reach the running instance without becoming any process's arguments: the
// desktop opens the D-Bus activatable entry with GIO, which calls the running instance's
// org.freedesktop.Application.Open. A watcher reads every process's command line in a
// tight loop the whole time and never sees the token.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/crypto.h"
#include "common/fs.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/url_scheme_linux.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads /proc/<pid>/cmdline of every process, over and over, until told to stop; counts
// the command lines that hold `needle`.
class CmdlineWatcher {
 public:
  explicit CmdlineWatcher(std::string needle) : needle_(std::move(needle)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
          std::ifstream in(it->path() / "cmdline", std::ios::binary);
          std::stringstream s;
          s << in.rdbuf();
          if (s.str().find(needle_) != std::string::npos) ++sightings_;
        }
        ++sweeps_;
      }
    });
  }
  ~CmdlineWatcher() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sightings() const { return sightings_; }
  int sweeps() const { return sweeps_; }

 private:
  std::string needle_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sightings_{0}, sweeps_{0};
  std::thread thread_;
};

TEST(SignInHandOver, TheDesktopHandsTheUrlOverTheBusNeverAsAnArgument) {
  test::TempDir tmp;
  test::desktop::SessionBus bus(tmp.path() / "bus");
  ASSERT_TRUE(bus.start());
  const fs::path run = tmp.path() / "run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (tmp.path() / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (tmp.path() / "none").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "", 1);

  // The entry as the program writes it at every start, for a program that takes nothing
  // (a hand-over that started it with the URL would be seen and would never arrive).
  platform::LinuxUrlSchemeRegistrar registrar(tmp.path() / "data", tmp.path() / "config", "/bin/false");
  registrar.set_app_id("com.vesko.overlay");
  ASSERT_TRUE(registrar.register_scheme("vesko-auth", "URL:com.vesko.overlay protocol"));
  const std::string entry = read_file(registrar.desktop_file("vesko-auth")).value_or("");
  EXPECT_NE(entry.find("DBusActivatable=true\n"), std::string::npos) << entry;
  EXPECT_EQ(registrar.desktop_file("vesko-auth").filename(), "com.vesko.overlay.desktop");
  EXPECT_TRUE(fs::exists(registrar.dbus_service_file()));

  // The running instance.
  platform::LinuxSingleInstance first(run, "com.vesko.overlay.instance", "com.vesko.overlay");
  const auto acquired = first.acquire({"vesko"});
  ASSERT_TRUE(acquired && *acquired);
  std::vector<std::vector<std::string>> received;
  first.on_second_launch([&](std::vector<std::string> args) { received.push_back(std::move(args)); });
  const auto pump_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (const auto until = Clock::now() + limit; !done() && Clock::now() < until;)
      g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(1ms), true);
    return done();
  };
  ASSERT_TRUE(pump_until([&] { return bus.has_owner("com.vesko.overlay"); }, 10s));

  const std::string secret = "secret-" + random_hex(16);
  constexpr int kHandOvers = 20;
  CmdlineWatcher watcher(secret);
  for (int i = 0; i < kHandOvers; ++i) {
    const std::string url = "vesko-auth://callback?token=" + secret + "&n=" + std::to_string(i);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    ASSERT_TRUE(pump_until([&] { return received.size() == static_cast<std::size_t>(i + 1); }, 10s)) << i;
    EXPECT_EQ(received.back(), (std::vector<std::string>{"", url}));
    // Two more sweeps: one of them lay wholly within this hand-over and its aftermath.
    const int swept = watcher.sweeps();
    ASSERT_TRUE(pump_until([&] { return watcher.sweeps() >= swept + 2; }, 10s));
  }
  watcher.stop();
  std::printf("[ figure ] %d hand-overs over the bus, %d sweeps of every command line, %d sightings of the token\n",
              kHandOvers, watcher.sweeps(), watcher.sightings());
  EXPECT_GE(watcher.sweeps(), 2 * kHandOvers);
  EXPECT_EQ(watcher.sightings(), 0);

  // A launcher that still passes the URL as an argument: the real program, started as a
  // later launch, overwrites it before anything of its own runs and hands it over. The
  // time between the exec and that first act (the loader's) is outside the program's
  // reach, so this figure is reported, not held to zero.
  const std::string argv_secret = "secret-" + random_hex(16);
  CmdlineWatcher argv_watcher(argv_secret);
  constexpr int kArgvHandOvers = 5;
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (tmp.path() / "home").string(),
                                  "XDG_RUNTIME_DIR=" + run.string(), "XDG_DATA_HOME=" + (tmp.path() / "data").string(),
                                  "XDG_CONFIG_HOME=" + (tmp.path() / "config").string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  int late_sightings = 0;
  for (int i = 0; i < kArgvHandOvers; ++i) {
    const std::string url = "vesko-auth://callback?token=" + argv_secret + "&n=" + std::to_string(i);
    const std::size_t before = received.size();
    pid_t pid = test::desktop::spawn({VESKO_APP_BINARY, url}, env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(pump_until([&] { return received.size() == before + 1; }, 60s)) << "hand-over " << i;
    EXPECT_EQ(received.back(), (std::vector<std::string>{VESKO_APP_BINARY, url}));
    // By the time it hands over, its command line holds no token.
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    late_sightings += cmdline.find(argv_secret) != std::string::npos;
    const auto status = test::desktop::wait_exit(pid, 30s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the later launch ends with 0";
  }
  argv_watcher.stop();
  std::printf("[ figure ] %d hand-overs as an argument, %d sweeps, %d sightings before the overwrite\n", kArgvHandOvers,
              argv_watcher.sweeps(), argv_watcher.sightings());
  EXPECT_EQ(late_sightings, 0);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vesko
