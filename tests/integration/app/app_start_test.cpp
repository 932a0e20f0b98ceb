// Starts the real application binary without windows in a throw-away home and checks what
// it leaves behind and how it ends.
#include <gtest/gtest.h>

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
  Home() {
    fs::create_directories(home());
    fs::create_directories(run());
    ::chmod(run().c_str(), 0700);
  }
};

// Starts the binary with a clean environment pointing into `h`; returns the pid.
pid_t start_app(const Home& h, std::vector<std::string> extra_env = {}) {
  std::vector<std::string> env = {
      "HOME=" + h.home().string(),
      "XDG_DATA_HOME=" + h.data().string(),
      "XDG_RUNTIME_DIR=" + h.run().string(),
      "TMPDIR=" + h.dir.path().string(),
      "VESKO_HEADLESS=1",
      "PATH=/usr/bin:/bin",
  };
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("UBSAN_OPTIONS=", 0) == 0 || v.rfind("LSAN_OPTIONS=", 0) == 0)
      env.push_back(v);
  }
  for (auto& e : extra_env) env.push_back(std::move(e));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = VESKO_APP_BINARY;
  std::vector<char*> argv = {prog.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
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
