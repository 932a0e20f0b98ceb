// The restart after "Wipe": the new process gets this one's arguments and the marker that
// names it, in a session of its own; started with the marker, a process waits for the old
// one to let the single-instance socket go (or to end) before it goes on.
#include "platform/linux/restart_linux.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(LinuxRestarter, StartsTheProgramWithTheArgumentsAndTheMarkerThenQuits) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  ::setenv(kRestartAfterEnv, "1", 1);  // a marker this process inherited is not passed on
  int quits = 0;
  // The shell writes the marker, its two arguments, its session id and its own pid.
  LinuxRestarter r("/bin/sh",
                   {"/old/path/vesko", "-c",
                    "printf '%s|%s|%s|%s|%s' \"$" + std::string(kRestartAfterEnv) +
                        "\" \"$0\" \"$1\" \"$(cut -d' ' -f6 /proc/$$/stat)\" \"$$\" > '" + out.string() +
                        ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'",
                    "first", "second word"},
                   [&] { ++quits; });
  ASSERT_TRUE(r.restart().has_value());
  ::unsetenv(kRestartAfterEnv);
  EXPECT_EQ(quits, 1);
  ASSERT_TRUE(eventually([&] { return fs::exists(out); })) << "the new process did not run";
  std::string text = read(out);
  const std::string pid = std::to_string(::getpid()) + "|first|second word|";
  ASSERT_EQ(text.rfind(pid, 0), 0u) << text;
  text = text.substr(pid.size());
  const auto bar = text.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(text.substr(0, bar), text.substr(bar + 1)) << "a session of its own: " << text;
  ::waitpid(-1, nullptr, WNOHANG);
}

TEST(LinuxRestarter, AProgramThatCannotStartIsAnErrorAndNothingQuits) {
  int quits = 0;
  LinuxRestarter missing("/nonexistent/vesko", {"vesko"}, [&] { ++quits; });
  auto r = missing.restart();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot start /nonexistent/vesko: No such file or directory");
  LinuxRestarter unknown("", {"vesko"}, [&] { ++quits; });
  EXPECT_FALSE(unknown.restart().has_value());
  EXPECT_EQ(quits, 0);
}

// A process that stands for the instance going away.
pid_t start_sleeper() {
  pid_t pid = 0;
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(WaitForPreviousInstance, WaitsUntilTheSocketIsReleasedOrTheOldProcessHasEnded) {
  test::TempDir dir;
  const fs::path socket = dir.path() / "instance";
  const pid_t old = start_sleeper();
  ASSERT_GT(old, 0);

  // The old instance releases its socket after a while.
  std::ofstream(socket) << "";
  ::setenv(kRestartAfterEnv, std::to_string(old).c_str(), 1);
  std::thread release([&] {
    std::this_thread::sleep_for(400ms);
    fs::remove(socket);
  });
  auto t0 = Clock::now();
  EXPECT_TRUE(wait_for_previous_instance(socket, 20s));
  EXPECT_GE(Clock::now() - t0, 350ms) << "went on while the socket was still held";
  EXPECT_EQ(std::getenv(kRestartAfterEnv), nullptr) << "the marker is not passed on";
  release.join();

  // It is held on, but its owner ended (a crash): go on at once.
  std::ofstream(socket) << "";
  end(old);
  ::setenv(kRestartAfterEnv, std::to_string(old).c_str(), 1);
  t0 = Clock::now();
  EXPECT_TRUE(wait_for_previous_instance(socket, 20s));
  EXPECT_LT(Clock::now() - t0, 5s);

  // An owner that never lets go: given up after the limit.
  const pid_t stuck = start_sleeper();
  ASSERT_GT(stuck, 0);
  ::setenv(kRestartAfterEnv, std::to_string(stuck).c_str(), 1);
  t0 = Clock::now();
  EXPECT_TRUE(wait_for_previous_instance(socket, 300ms));
  EXPECT_GE(Clock::now() - t0, 300ms);
  end(stuck);
}

TEST(WaitForPreviousInstance, WithoutAUsableMarkerItReturnsAtOnce) {
  test::TempDir dir;
  const fs::path socket = dir.path() / "instance";
  std::ofstream(socket) << "";
  ::unsetenv(kRestartAfterEnv);
  EXPECT_FALSE(wait_for_previous_instance(socket, 20s));
  for (const char* marker : {"", "abc", "12x", "-5", "0", "1"}) {
    SCOPED_TRACE(marker);
    ::setenv(kRestartAfterEnv, marker, 1);
    const auto t0 = Clock::now();
    EXPECT_FALSE(wait_for_previous_instance(socket, 20s));
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_EQ(std::getenv(kRestartAfterEnv), nullptr);
  }
  ::setenv(kRestartAfterEnv, std::to_string(::getpid()).c_str(), 1);
  EXPECT_FALSE(wait_for_previous_instance(socket, 20s)) << "never waits for itself";
}

}  // namespace
}  // namespace vesko::platform
