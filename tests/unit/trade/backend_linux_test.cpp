// The engine handle's pipe tasks over Unix socket pairs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/linux/pipe_linux.h"
#include "support/fake_process.h"
#include "support/trade_world.h"
#include "trade/backend.h"
#include "trade/pipe_client.h"
#include "unit/trade/backend_fixture.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// The first connection waits until the test lets it fail; later ones get a socket pair.
class HeldConnector : public platform::PipeConnector {
 public:
  std::expected<std::unique_ptr<platform::PipeStream>, std::string> connect(const std::string&) override {
    std::unique_lock lk(mu);
    if (calls++ == 0) {
      cv.wait(lk, [&] { return released; });
      return std::unexpected(std::string("gone"));
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(std::string("pair"));
    engine_fd = fds[1];
    return platform::make_socket_stream(fds[0]);
  }
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool released = false;
  int engine_fd = -1;
};

TEST_F(BackendLaunchTest, AStalePipeTaskEndingLateLeavesTheNewSenderAlone) {
  auto pipes = std::make_shared<HeldConnector>();
  auto s = world.services();
  s.spawner = spawner;
  s.pipes = pipes;
  s.connect_tries = 1;
  world.control.backend->set_services(std::move(s));

  ASSERT_TRUE(launch());
  spawner->child(0)->push_stdout("[pipe] Listening on a\n");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lk(pipes->mu);
    return pipes->calls == 1;  // the first launch's connection is under way
  }));
  ASSERT_NE(backend()->pipe_writer(), nullptr);
  stop_backend(*backend());
  ASSERT_TRUE(launch());
  spawner->child(1)->push_stdout("[pipe] Listening on b\n");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lk(pipes->mu);
    return pipes->engine_fd >= 0;
  }));
  auto sender = backend()->pipe_writer();
  ASSERT_NE(sender, nullptr);

  pipes->release();  // the first launch's connection gives up now
  ASSERT_TRUE(wait_until([&] { return world.log_count("Pipe client disconnected") == 1; }));
  EXPECT_EQ(backend()->pipe_writer(), sender);
  EXPECT_TRUE(backend()->is_running());

  ::close(pipes->engine_fd);  // the second connection ends too: now its sender goes
  ASSERT_TRUE(wait_until([&] { return world.log_count("Pipe client disconnected") == 2; }));
  EXPECT_EQ(backend()->pipe_writer(), nullptr);
}

}  // namespace
}  // namespace vesko
