// Starts the real application binary without windows in a throw-away home and checks what
// it leaves behind, which start steps it runs and how it ends. The vendor service's address
// is one where nothing listens, so the bundle syncs fail at once and nothing leaves the
// machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Home {
  test::TempDir dir;
  fs::path home() const { return dir.path() / "home"; }
  fs::path data() const { return dir.path() / "data"; }
  fs::path run() const { return dir.path() / "run"; }
  fs::path app_data() const { return data() / "com.vesko.overlay"; }
  fs::path work() const { return run() / "pettora-overlay"; }
  fs::path log() const { return dir.path() / "stderr.log"; }
  Home() {
    fs::create_directories(home());
    fs::create_directories(run());
    ::chmod(run().c_str(), 0700);
  }
};

// Starts the binary with `args` and a clean environment pointing into `h`, its standard
// error appended to h.log(); returns the pid.
pid_t start_app(const Home& h, std::vector<std::string> args = {}) {
  std::vector<std::string> env = {
      "HOME=" + h.home().string(),
      "XDG_DATA_HOME=" + h.data().string(),
      "XDG_CONFIG_HOME=" + (h.home() / "config").string(),
      "XDG_RUNTIME_DIR=" + h.run().string(),
      "TMPDIR=" + h.dir.path().string(),
      "VESKO_HEADLESS=1",
      "PETTORA_API_BASE=http://127.0.0.1:9",
      "PATH=/usr/bin:/bin",
  };
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("UBSAN_OPTIONS=", 0) == 0 || v.rfind("LSAN_OPTIONS=", 0) == 0)
      env.push_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = VESKO_APP_BINARY;
  std::vector<char*> argv = {prog.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawn_file_actions_addopen(&files, 2, h.log().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, prog.c_str(), &files, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&files);
  return rc == 0 ? pid : -1;
}

// Waits for the child to end, up to `limit`; the exit status or nullopt.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

bool wait_for(const fs::path& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (path_exists(p)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string log_of(const Home& h) { return read_file(h.log()).value_or(""); }

// Waits until the app log on standard error holds `line`.
bool wait_for_log(const Home& h, std::string_view line, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (log_of(h).find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Ends the child for good when a test gives up on it.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

class AppStart : public ::testing::TestWithParam<int> {};

TEST_P(AppStart, CreatesItsFoldersAndEndsCleanlyOnSignal) {
  Home h;
  const pid_t pid = start_app(h);
  ASSERT_GT(pid, 0);
  // The badge cache folder is the last folder the set-up creates.
  const bool ready = wait_for(h.app_data() / "assets" / "badges", 20s);
  if (!ready) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the application did not finish its set-up";
  }
  // Still running: it waits for the signal.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(wait_exit(pid, 10ms).has_value());

  EXPECT_TRUE(fs::is_directory(h.app_data() / "models"));
  EXPECT_TRUE(fs::is_directory(h.work() / "debug_captures"));
  EXPECT_FALSE(path_exists(h.app_data() / "settings.json"));
  EXPECT_FALSE(path_exists(h.app_data() / "trade-history.db"));
  EXPECT_FALSE(path_exists(h.home() / ".local"));  // XDG_DATA_HOME wins over HOME

  ASSERT_EQ(::kill(pid, GetParam()), 0);
  auto status = wait_exit(pid, 20s);
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the application did not end after the signal";
  }
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, AppStart, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

// Without windows every start step that needs none runs: the sign-in scheme's desktop
// entry is written, the splash sequence's bundle syncs are tried (and fail, nothing
// listens), and the core keeps one instance per user: a later launch hands its arguments
// over and ends with 0, one with "--quit" ends the running core with 0.
TEST(AppStartEnv, RunsTheStartStepsAndALaterLaunchWithQuitEndsIt) {
  Home h;
  const pid_t pid = start_app(h);
  ASSERT_GT(pid, 0);
  if (!wait_for_log(h, "[info] app: start-up finished", 30s)) {
    kill_and_reap(pid);
    FAIL() << "the start steps did not finish:\n" << log_of(h);
  }
  EXPECT_TRUE(path_exists(h.data() / "applications" / "com.vesko.overlay.desktop")) << log_of(h);
  EXPECT_NE(log_of(h).find("backend"), std::string::npos) << "no engine bundle sync was tried\n" << log_of(h);
  EXPECT_FALSE(path_exists(h.app_data() / "trade-history.db"));

  // A later launch without "--quit" only hands over.
  const pid_t later = start_app(h, {"vesko-auth://callback?code=abc"});
  ASSERT_GT(later, 0);
  auto later_status = wait_exit(later, 20s);
  if (!later_status) kill_and_reap(later);
  ASSERT_TRUE(later_status && WIFEXITED(*later_status));
  EXPECT_EQ(WEXITSTATUS(*later_status), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(wait_exit(pid, 10ms).has_value()) << "a later launch ended the running core\n" << log_of(h);

  const pid_t quit = start_app(h, {"--quit"});
  ASSERT_GT(quit, 0);
  auto quit_status = wait_exit(quit, 20s);
  if (!quit_status) kill_and_reap(quit);
  ASSERT_TRUE(quit_status && WIFEXITED(*quit_status));
  EXPECT_EQ(WEXITSTATUS(*quit_status), 0);
  auto status = wait_exit(pid, 20s);
  if (!status) {
    kill_and_reap(pid);
    FAIL() << "the core did not end after \"--quit\"\n" << log_of(h);
  }
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(log_of(h).find("quit requested by a later launch"), std::string::npos) << log_of(h);
  // The instance lock is let go: nothing is left where the next start looks for it.
  EXPECT_FALSE(path_exists(h.run() / "com.vesko.overlay.instance"));

  // "--quit" with no core running ends at once and starts nothing.
  fs::remove_all(h.app_data());
  const pid_t lone = start_app(h, {"--quit"});
  ASSERT_GT(lone, 0);
  auto lone_status = wait_exit(lone, 20s);
  if (!lone_status) kill_and_reap(lone);
  ASSERT_TRUE(lone_status && WIFEXITED(*lone_status));
  EXPECT_EQ(WEXITSTATUS(*lone_status), 0);
  EXPECT_FALSE(path_exists(h.app_data()));
}

TEST(AppStartEnv, AKeptSettingsFileIsNotTouched) {
  Home h;
  fs::create_directories(h.app_data());
  const std::string corrupt = "{\"showPill\": tr";
  ASSERT_TRUE(write_file_atomic(h.app_data() / "settings.json", corrupt));
  const pid_t pid = start_app(h);
  ASSERT_GT(pid, 0);
  const bool ready = wait_for(h.app_data() / "assets" / "badges", 20s);
  ::kill(pid, ready ? SIGTERM : SIGKILL);
  auto status = wait_exit(pid, 20s);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // Loading never writes: the unreadable file is still there, unchanged.
  EXPECT_EQ(*read_file(h.app_data() / "settings.json"), corrupt);
}

}  // namespace
}  // namespace vesko
