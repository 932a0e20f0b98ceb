// The private X display of the GUI tests: a number is claimed with the X servers' own lock
// file and never shared, whoever else starts X servers at the same time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/scoped_env.h"
#include "support/x_display.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using test::XDisplay;

// A number in a range the GUI tests never reach, with neither a lock nor a socket.
int unused_number() {
  for (int n = 900 + static_cast<int>(::getpid() % 50) * 4;; n += 4)
    if (!fs::exists(XDisplay::lock_path(n)) && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !fs::exists(XDisplay::lock_path(n + 1)))
      return n;
}

// Writes display n's lock as an X server does, naming `pid`, `age` old.
void write_lock(int n, pid_t pid, std::chrono::seconds age) {
  const std::string path = XDisplay::lock_path(n);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
  ASSERT_GE(fd, 0) << path;
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  ASSERT_EQ(::write(fd, text, 11), 11);
  ::close(fd);
  const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
  const timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string lock_text(int n) {
  std::FILE* f = std::fopen(XDisplay::lock_path(n).c_str(), "r");
  if (!f) return {};
  char buf[32] = {};
  const std::size_t got = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  return std::string(buf, got);
}

class XDisplayClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
    n_ = unused_number();
  }
  void TearDown() override {
    for (int k = n_; k < n_ + 2; ++k) {
      const std::string text = lock_text(k);
      if (!text.empty() && std::stoi(text) == ::getpid()) ::unlink(XDisplay::lock_path(k).c_str());
    }
  }
  XDisplay::Options range(int count) const {
    XDisplay::Options o;
    o.range = test::XDisplayRange{n_, n_ + count - 1};
    o.screen = "64x64x24";
    return o;
  }
  int n_ = -1;
};

TEST_F(XDisplayClaim, TwoAtOnceGetTwoNumbersEachLockedForItsServerUntilStopped) {
  XDisplay a(range(2)), b(range(2));
  ASSERT_FALSE(a.display().empty()) << a.failure();
  ASSERT_FALSE(b.display().empty()) << b.failure();
  EXPECT_NE(a.number(), b.number());
  for (const XDisplay* d : {&a, &b}) {
    EXPECT_EQ(d->display(), ":" + std::to_string(d->number()));
    EXPECT_EQ(std::stoi(lock_text(d->number())), d->pid());
  }
  const int number = a.number();
  a.stop();
  EXPECT_FALSE(fs::exists(XDisplay::lock_path(number)));
}

// Whose lock is honoured: a live holder's always, a dead one's once it is old enough.
TEST_F(XDisplayClaim, ALockIsTakenOverOnlyWhenItsProcessIsGoneAndItIsOld) {
  struct Case {
    const char* what;
    bool holder_alive;
    std::chrono::seconds age;
    bool taken;
  };
  for (const Case c : {Case{"a live holder", true, std::chrono::seconds(600), false},
                       Case{"a dead holder, old", false, std::chrono::seconds(600), true},
                       Case{"a dead holder, just written", false, std::chrono::seconds(0), false}}) {
    SCOPED_TRACE(c.what);
    const pid_t holder = c.holder_alive ? ::getpid() : dead_pid();
    write_lock(n_, holder, c.age);
    if (HasFatalFailure()) return;
    {
      XDisplay d(range(1));
      EXPECT_EQ(d.display().empty(), !c.taken) << d.failure();
      if (!c.taken) {
        EXPECT_EQ(std::stoi(lock_text(n_)), holder) << "the lock was not left alone";
      } else {
        EXPECT_EQ(std::stoi(lock_text(n_)), d.pid());
      }
    }
    ::unlink(XDisplay::lock_path(n_).c_str());
  }
}

// A server that locks nothing holds the first number: the next one is used, and the
// first one's lock is given back.
TEST_F(XDisplayClaim, ANumberHeldByAServerWithoutLockIsPassedOver) {
  const std::string display = ":" + std::to_string(n_);
  const pid_t other = ::fork();
  if (other == 0) {
    const int quiet = ::open("/dev/null", O_RDWR);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-nolock", "-screen", "0", "64x64x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n_)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    XDisplay d(range(2));
    EXPECT_EQ(d.number(), n_ + 1) << d.failure();
    EXPECT_FALSE(fs::exists(XDisplay::lock_path(n_)));
  }
  ::kill(other, SIGTERM);
  ::waitpid(other, nullptr, 0);
}

// The numbers come from VESKO_TEST_DISPLAYS; a value that names no range is said, not
// replaced by some other range behind the user's back.
TEST(XDisplayRange, TheRangeIsReadFromTheEnvironmentAndAMalformedOneIsRefused) {
  struct Case {
    const char* text;
    int first, last;  // 0, 0: refused
  };
  for (const Case c :
       {Case{"200-399", 200, 399}, Case{"7-7", 7, 7}, Case{"64-63", 0, 0}, Case{"200", 0, 0}, Case{"-399", 0, 0},
        Case{"200-", 0, 0}, Case{"a-b", 0, 0}, Case{"0-10", 0, 0}, Case{"1-99999", 0, 0}, Case{" 1-2", 0, 0}}) {
    SCOPED_TRACE(c.text);
    const auto r = test::parse_display_range(c.text);
    if (c.first == 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->first, c.first);
      EXPECT_EQ(r->last, c.last);
    }
  }
}

TEST(XDisplayRange, AServerIsStartedOnANumberInTheRangeTheEnvironmentNames) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  const int n = unused_number();
  test::ScopedEnv range("VESKO_TEST_DISPLAYS", std::to_string(n) + "-" + std::to_string(n + 1));
  {
    XDisplay::Options o;
    o.screen = "64x64x24";
    XDisplay d(o);
    ASSERT_FALSE(d.display().empty()) << d.failure();
    EXPECT_GE(d.number(), n);
    EXPECT_LE(d.number(), n + 1);
  }
  {
    test::ScopedEnv malformed("VESKO_TEST_DISPLAYS", "nine");
    XDisplay d;
    EXPECT_TRUE(d.display().empty());
    EXPECT_NE(d.failure().find("nine"), std::string::npos) << d.failure();
  }
}

}  // namespace
}  // namespace vesko
