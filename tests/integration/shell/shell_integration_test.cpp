// Runs the shell probe (the real shell with test pages) under a private Xvfb with a
// temporary HOME and checks what it saw. Screenshots land in the build folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;

// Forks and runs argv[0] with exactly `env` as its environment, so nothing of the test's own
// variables reaches the child unless it is listed. argv[0] must be a full path, because execve
// does not search PATH. The parent gets the pid back at once and has to reap it with wait_for; an
// exec that fails shows up there as exit code 127.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1,
            int keep_fd = -1) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The copy onto stdout has to come before the loop below, which closes out_fd itself; descriptor
  // 1 then keeps the target open.
  if (out_fd >= 0) {
    ::dup2(out_fd, 1);
  }
  // Only 0, 1, 2 and keep_fd survive into the new program. keep_fd stays open under its own
  // number, so a number written into the arguments, as SessionBus does, still holds after the
  // exec.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  // Both arrays point into the strings of `argv` and `env`, which live until execve replaces the
  // process, and each needs the closing null pointer.
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  ::execve(av[0], av.data(), ev.data());
  ::_exit(127);
}

// Waits for the process at most `limit`; kills it when it overstays. Returns the exit code or -1.
int wait_for(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // WNOHANG makes this return 0 while the process still runs, so the loop polls every 50 ms
    // until the limit.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A process ended by a signal has no exit code and also gives -1, so callers cannot tell a
    // crash from an overstay.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A private X server on a display number claimed with the X servers' own lock.
using Xvfb = vesko::test::XDisplay;

// A private session bus, so the tray goes the indicator's D-Bus way; empty address when
// no bus daemon is installed (the tray then keeps only its menu).
class SessionBus {
 public:
  SessionBus() {
    if (!fs::exists("/usr/bin/dbus-daemon")) return;
    int p[2];
    if (::pipe(p) != 0) return;
    // The daemon prints its address into the pipe's write end, named by number and spared by
    // keep_fd. With --nofork the pid from spawn is the daemon itself, which the destructor can
    // then stop.
    pid_ = spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(p[1])},
        {"PATH=/usr/bin:/bin"}, -1, p[1]);
    ::close(p[1]);
    // The parent's write end is closed by now, so if the daemon exits without printing, read
    // returns 0 and the loop ends instead of waiting for the timeout.
    std::string text;
    char buf[256];
    pollfd pfd{p[0], POLLIN, 0};
    // The address may arrive in pieces, so reading goes on until a newline. The 10 seconds apply
    // to each wait, not to the whole loop.
    while (text.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) > 0) {
      ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(p[0]);
    // Only a complete line counts; a part of one leaves the address empty, which probe_env treats
    // as having no bus.
    if (text.find('\n') != std::string::npos) address_ = text.substr(0, text.find('\n'));
  }
  ~SessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Reaps the daemon, and kills it if it ignores SIGTERM for 5 seconds.
      wait_for(pid_, std::chrono::seconds(5));
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Builds the probe's whole environment. Home, config, data, cache and runtime folders all point at
// the given paths, so the probe does not touch the user's own settings.
std::vector<std::string> probe_env(const std::string& display, const fs::path& home, const fs::path& run,
                                   const std::string& bus) {
  std::vector<std::string> env{
      "DISPLAY=" + display, "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(), "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
      "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "GDK_BACKEND=x11",
      // The toolkit's own allocations are still alive at exit; leaks are not what this test checks.
      "ASAN_OPTIONS=detect_leaks=0",
      // Our own bus, or none at all: nothing may start one.
      "DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? std::string("unix:path=/nonexistent/vesko-test-bus") : bus),
      "UBSAN_OPTIONS=print_stacktrace=1"};
  // spawn passes nothing on by itself, so the locale has to be copied over when it is set.
  if (const char* lang = std::getenv("LANG")) env.push_back(std::string("LANG=") + lang);
  return env;
}

// The defaults describe a run that never started: code -1 and no checks, which fails both tests.
struct ProbeRun {
  int code = -1;
  std::optional<vesko::Json> checks;
  fs::path shots;
};

ProbeRun run_probe(const std::vector<std::string>& extra) {
  ProbeRun out;
  // The display, the bus and the temporary folder are destroyed in reverse order on return, after
  // wait_for has reaped the probe that uses them.
  Xvfb x;
  if (x.display().empty()) return out;
  SessionBus bus;
  vesko::test::TempDir tmp;
  fs::path home = tmp.path() / "home", run = tmp.path() / "run";
  fs::create_directories(home);
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  // Beside the test program, in the build folder.
  fs::path shots = fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
  fs::create_directories(shots);
  // The result lies in the temporary folder and must be read before this function returns; the
  // screenshots lie outside it and remain.
  fs::path result = tmp.path() / "result.json";

  std::vector<std::string> argv{VESKO_SHELL_PROBE, "--result", result.string(), "--shots", shots.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  pid_t pid = spawn(argv, probe_env(x.display(), home, run, bus.address()));
  out.code = wait_for(pid, std::chrono::seconds(150));
  // If the probe wrote no file, the stream stays empty and the parser gets an empty text.
  std::ifstream in(result);
  std::stringstream ss;
  ss << in.rdbuf();
  out.checks = vesko::parse_json(ss.str());
  out.shots = shots;
  return out;
}

void expect_checks(const vesko::Json& checks, std::initializer_list<const char*> expected) {
  for (const char* name : expected) {
    auto it = checks.find(name);
    // A missing name is reported and the loop goes on, so one run lists every check that was not
    // reached as well as those that failed.
    if (it == checks.end()) {
      ADD_FAILURE() << name << ": not reached";
      continue;
    }
    EXPECT_TRUE((*it)["ok"].get<bool>()) << name << ": " << (*it)["detail"].get<std::string>();
  }
  // This entry must be absent: its mere presence fails the test, whatever its "ok" says.
  EXPECT_FALSE(checks.contains("scenario_finished_in_time"));
}

TEST(ShellUnderXvfb, WindowsPagesBridgeAndSecondLaunch) {
  auto run = run_probe({});
  EXPECT_EQ(run.code, 0);
  // Has to stop the test here, since the lines below dereference the checks. The exit code is
  // compared first so that it is reported even without a result.
  ASSERT_TRUE(run.checks && run.checks->is_object()) << "no result from the probe";
  const auto& shots = run.shots;
  expect_checks(*run.checks, {"updater_made_on_first_use",
                              "pages_loaded",
                              "splash_mapped",
                              "hidden_dashboard",
                              "hidden_overlay",
                              "hidden_updater",
                              "uri_splash",
                              "uri_dashboard",
                              "uri_overlay",
                              "uri_updater",
                              "no_frames",
                              "pages_share_one_web_process",
                              "titles",
                              "splash_size",
                              "splash_page_from_table",
                              "module_scripts_load",
                              "relative_picture_loads",
                              "shell_object",
                              "invoke_get_app_version",
                              "invoke_error_rejects",
                              "refused_calls_are_answered",
                              "replaced_stringify_sees_no_key",
                              "invoke_async_answer",
                              "answers_whole_and_to_their_calls",
                              "page_scripts_cannot_reach_the_bridge_node",
                              "event_reaches_page",
                              "event_to_one_window",
                              "events_only_to_listening_windows",
                              "behind_page_gets_every_completed_trade_and_the_newest_state",
                              "late_listener_gets_newest_state",
                              "calls_carry_window_label",
                              "call_without_key_refused",
                              "frames_cannot_reach_the_handler",
                              "navigation_away_refused",
                              "screenshot_splash",
                              "screenshot_dashboard",
                              "screenshot_overlay",
                              "screenshot_updater",
                              "foreign_origin_refused",
                              "foreign_page_has_no_bridge",
                              "item_img_404_by_default",
                              "item_img_handler_answers",
                              "click_through_input_shape",
                              "zoom",
                              "position_and_size",
                              "unknown_label_fails",
                              "pointer_position",
                              "clipboard",
                              "crashed_web_process_reloads",
                              "reloaded_page_gets_state_again",
                              "dashboard_close_request_hides",
                              "page_closes_own_window",
                              "tray_built",
                              "tray_entries",
                              "tray_clicks_reach_handler",
                              "second_launch_exit_0",
                              "second_launch_args_forwarded"});
  // A missing picture counts as size 0, so it fails under its label instead of making file_size
  // throw.
  for (const char* l : {"splash", "dashboard", "overlay", "updater"})
    EXPECT_GT(fs::exists(shots / (std::string(l) + ".png")) ? fs::file_size(shots / (std::string(l) + ".png")) : 0u, 0u)
        << l;
}

// The application's own pages from the built-in table: loaded, only the splash shown,
// the bridge answering; screenshots for a reviewer (app-<label>.png).
TEST(ShellUnderXvfb, ApplicationPagesLoad) {
  auto run = run_probe({"--app-pages"});
  EXPECT_EQ(run.code, 0);
  ASSERT_TRUE(run.checks && run.checks->is_object()) << "no result from the probe";
  expect_checks(*run.checks, {"app_splash_loaded", "app_only_splash_visible", "app_splash_uri",
                              "app_invoke_get_app_version", "app_screenshot_splash", "app_screenshot_dashboard",
                              "app_screenshot_overlay", "app_screenshot_updater"});
}

}  // namespace
