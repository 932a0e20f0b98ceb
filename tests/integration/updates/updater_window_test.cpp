// Runs the update probes under a private Xvfb with a temporary HOME: the updater window
// appears for the download, shows the install, then the failure for a moment, and goes;
// the dashboard shows a newer release from the fake vendor and a Linux install fails
// readably. Screenshots land beside the test program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd = -1) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  ::execve(av[0], av.data(), ev.data());
  ::_exit(127);
}

int wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A private X server on a display number claimed with the X servers' own lock.
using Xvfb = vesko::test::XDisplay;

// Runs `probe` with a display and a throw-away home; answers its checks (null when none).
std::optional<vesko::Json> run_probe(const char* probe, const fs::path& shots) {
  Xvfb x;
  if (x.display().empty()) return std::nullopt;
  vesko::test::TempDir tmp;
  const fs::path home = tmp.path() / "home", run = tmp.path() / "run";
  fs::create_directories(home);
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  fs::create_directories(shots);
  const fs::path result = tmp.path() / "result.json";
  const std::vector<std::string> env{
      "DISPLAY=" + x.display(), "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(), "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
      "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "GDK_BACKEND=x11",
      "ASAN_OPTIONS=detect_leaks=0", "UBSAN_OPTIONS=print_stacktrace=1",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesko-test-bus"};
  const pid_t pid = spawn({probe, "--result", result.string(), "--shots", shots.string()}, env);
  EXPECT_EQ(wait_for(pid, std::chrono::seconds(150)), 0) << probe;
  std::ifstream in(result);
  std::stringstream ss;
  ss << in.rdbuf();
  return vesko::parse_json(ss.str());
}

void expect_checks(const std::optional<vesko::Json>& checks, std::initializer_list<const char*> names) {
  ASSERT_TRUE(checks && checks->is_object()) << "no result";
  for (const char* name : names) {
    auto it = checks->find(name);
    if (it == checks->end()) {
      ADD_FAILURE() << name << ": not reached";
      continue;
    }
    EXPECT_TRUE((*it)["ok"].get<bool>()) << name << ": " << (*it)["detail"].get<std::string>();
  }
  EXPECT_FALSE(checks->contains("scenario_finished_in_time"));
}

fs::path shots_folder() { return fs::read_symlink("/proc/self/exe").parent_path() / "screenshots"; }

TEST(UpdaterWindowUnderXvfb, MadeOnTheFirstDownloadFollowsTwoSelfUpdatesThroughTheirPhases) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  const auto checks = run_probe(VESKO_UPDATER_PROBE, shots_folder());
  expect_checks(checks, {"absent_at_start", "made_and_loaded_on_first_download", "downloading_title",
                         "downloading_window_shown",
                         "downloading_screenshot", "installing_title", "installing_window_shown",
                         "installing_screenshot", "error_title", "error_window_shown", "error_screenshot",
                         "error_detail", "error_still_shown_after_1_5_s", "hidden_after_the_error",
                         "framework_steps", "second_downloading_title", "second_downloading_window_shown",
                         "second_downloading_screenshot", "second_update_same_window", "second_update_version",
                         "second_error_title", "second_error_window_shown", "second_error_screenshot",
                         "second_update_hidden_after_the_error", "drag_moves_the_window"});
  for (const char* shot : {"downloading", "installing", "error", "second_downloading", "second_error"})
    EXPECT_TRUE(fs::exists(shots_folder() / (std::string("updater-window-") + shot + ".png"))) << shot;
}

TEST(DashboardUnderXvfb, ANewerReleaseShowsInTheBannerAndTheVersionsPageAndLinuxInstallFailsReadably) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  const auto checks = run_probe(VESKO_DASHBOARD_PROBE, shots_folder());
  expect_checks(checks, {"dashboard_ready", "banner_shows_the_release", "titlebar_says_so",
                         "screenshot_dashboard-update-banner", "versions_page_card", "screenshot_versions-page",
                         "install_fails_readably", "screenshot_versions-install-failed",
                         "updater_window_stays_hidden"});
}

}  // namespace
