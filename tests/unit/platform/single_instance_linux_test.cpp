/*
 * Drives the single-instance socket from both ends: the owner lives on the test's thread, while a
 * later launch or a raw socket client talks to it from another. The owner answers its peers from
 * the main loop, so a test has to iterate that loop while the other side waits, and only then
 * collect the result. Other tests cover what acquire does with a leftover socket file and with a
 * folder open to others.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/linux/shell_test_driver.h"
#include "platform/linux/single_instance_linux.h"
#include "support/temp_dir.h"

namespace {

using vesko::platform::LinuxSingleInstance;
namespace drv = vesko::platform::testing;

// Gives each test a folder of its own with mode 0700, set explicitly because the umask decides
// what a new folder gets and acquire refuses one that others can enter.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() / "private";
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
  }
  vesko::test::TempDir tmp_;
  std::filesystem::path dir_;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsItsArgumentsOver) {
  LinuxSingleInstance first(dir_, "instance");
  std::vector<std::vector<std::string>> received;
  // Set before acquire, so that no launch can arrive while there is no handler.
  first.on_second_launch([&](std::vector<std::string> a) { received.push_back(std::move(a)); });
  ASSERT_EQ(first.acquire({"vesko"}), true);

  const std::vector<std::string> args{"vesko", "vesko-auth://cb?code=1", "--dev"};
  // Runs on another thread because acquire waits for the owner's answer, which comes only while
  // the loop below is iterated.
  auto second = std::async(std::launch::async, [&] { return LinuxSingleInstance(dir_, "instance").acquire(args); });
  EXPECT_TRUE(drv::iterate_main_loop(5000, [&] { return !received.empty(); }));
  auto r = second.get();
  ASSERT_TRUE(r) << r.error();
  // False is the success of a later launch: its arguments were handed over and it should not go on
  // as an instance.
  EXPECT_FALSE(*r);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], args);
}

TEST_F(SingleInstanceTest, StaleSocketIsTakenOver) {
  // A socket file left by an instance that ended without removing it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir_ / "instance").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the file and closing the descriptor leaves it there with nobody listening,
  // just as after a crash.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  LinuxSingleInstance first(dir_, "instance");
  EXPECT_EQ(first.acquire({"vesko"}), true);
}

TEST_F(SingleInstanceTest, FolderOpenToOthersIsRefused) {
  ::chmod(dir_.c_str(), 0755);
  LinuxSingleInstance first(dir_, "instance");
  // This tests for an error, not for the value false: acquire returns a result that holds a bool.
  EXPECT_FALSE(first.acquire({"vesko"}));
}

TEST_F(SingleInstanceTest, GarbageFromAPeerIsRefusedAndNotDelivered) {
  LinuxSingleInstance first(dir_, "instance");
  int calls = 0;
  first.on_second_launch([&](std::vector<std::string>) { ++calls; });
  ASSERT_EQ(first.acquire({"vesko"}), true);
  auto answer = std::async(std::launch::async, [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = first.socket_path().string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::string("no connect");
    // Well-formed JSON, so it is the shape, an object in place of an array, that gets refused.
    const char junk[] = "{\"not\":\"an array\"}\n";
    (void)!::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    char buf[64] = {};
    // Blocks until the owner answers or closes the connection; a close without an answer gives an
    // empty string.
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  });
  EXPECT_TRUE(drv::iterate_main_loop(
      5000, [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), "refused\n");
  EXPECT_EQ(calls, 0);
}

TEST_F(SingleInstanceTest, APeerThatTricklesItsBytesIsCutOffAtTheOverallDeadline) {
  LinuxSingleInstance first(dir_, "instance");
  int calls = 0;
  first.on_second_launch([&](std::vector<std::string>) { ++calls; });
  ASSERT_EQ(first.acquire({"vesko"}), true);
  // One byte every 500 ms for 8 s: each piece arrives well within any per-piece wait.
  constexpr int kBytes = 16;
  auto client = std::async(std::launch::async, [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = first.socket_path().string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::pair(-1, std::string());
    // The text has 17 characters and at most 16 are sent, so the closing bracket never arrives and
    // the message stays incomplete.
    const std::string text = "[\"vesko\", \"slow\"]";
    for (int i = 0; i < kBytes; ++i) {
      char buf[64] = {};
      // Does not wait: -1 means no answer yet, while zero or more means the owner closed or
      // answered, and `i` is then the number of bytes sent.
      const ssize_t n = ::recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
      if (n >= 0) {
        ::close(fd);
        return std::pair(i, std::string(buf, static_cast<size_t>(n)));
      }
      (void)!::send(fd, text.data() + (i % text.size()), 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ::close(fd);
    return std::pair(kBytes, std::string());
  });
  EXPECT_TRUE(drv::iterate_main_loop(
      20000, [&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const auto [sent, answer] = client.get();
  // At most 7 pieces went out, so the cut-off was noticed about 3.5 s after connecting, well
  // before the client's 8 s were over.
  EXPECT_LT(sent, 8) << "the main loop was held for " << sent << " pieces";
  EXPECT_EQ(answer, "refused\n");
  EXPECT_EQ(calls, 0);
}

}  // namespace
