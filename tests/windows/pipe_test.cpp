/*
 * Checks that the connector opens a pipe only when its server is the process named by the
 * callback, and that the stream then reads, writes, ends and shuts down properly. A helper process
 * serves the pipe in the first test; in the second this process is both server and client, so its
 * own id is the expected one.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/pipe_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

// The process id keeps test processes running side by side apart. The remainder holds it to eight
// digits: 123456789 becomes "23456789t".
std::string pipe_name() {
  return "\\\\.\\pipe\\pettora-trade-" + std::to_string(::GetCurrentProcessId() % 100000000) + "t";
}

TEST(NamedPipeConnector, AcceptsOnlyThePipeOfTheExpectedServer) {
  const std::string name = pipe_name();
  auto server = test::spawn_helper({"serve-pipe", name});
  ASSERT_EQ(test::read_line(*server), "ready");

  // A pipe served by another process than the engine is refused.
  NamedPipeConnector wrong([&]() -> std::optional<unsigned long> { return server->pid() + 4; });
  auto refused = wrong.connect(name);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not by the engine"), std::string::npos) << refused.error();

  // The serving helper stands in for the engine this app started (one instance: the
  // refused connection above was closed, the server took the next one).
  server->write_stdin("");
  server->terminate();
  server = test::spawn_helper({"serve-pipe", name});
  ASSERT_EQ(test::read_line(*server), "ready");
  // The callback captures server by reference, so it gives the id of the helper just restarted,
  // not of the one terminated above.
  NamedPipeConnector right([&]() -> std::optional<unsigned long> { return server->pid(); });
  auto stream = right.connect(name);
  ASSERT_TRUE(stream) << stream.error();
  std::string got;
  char buf[16];
  // A byte pipe may deliver "hello" in pieces, so reading goes on until five bytes are there.
  while (got.size() < 5) {
    auto n = (*stream)->read(buf, sizeof(buf));
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "hello");
  server->close_stdin();
  EXPECT_EQ(test::wait_exit(*server), 0);
  // The server is gone: the stream ends instead of failing or blocking.
  auto end = (*stream)->read(buf, sizeof(buf));
  // An error would turn into 1 here, so only a successful read of zero bytes passes.
  EXPECT_EQ(end.value_or(1), 0u);
}

TEST(NamedPipeConnector, ReadBlockedOnOneThreadDoesNotHoldUpWritesOrShutdown) {
  const std::wstring wname = L"\\\\.\\pipe\\vesko-duplex-" + std::to_wstring(::GetCurrentProcessId());
  // A client can open the instance as soon as it exists, so the server side needs no
  // ConnectNamedPipe before connect.
  HANDLE srv =
      ::CreateNamedPipeW(wname.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(srv, INVALID_HANDLE_VALUE);
  // Copying character by character is enough because the name is plain ASCII.
  std::string name(wname.begin(), wname.end());
  NamedPipeConnector c([] { return std::optional<unsigned long>(::GetCurrentProcessId()); });
  auto stream = c.connect(name);
  ASSERT_TRUE(stream) << stream.error();
  std::atomic<bool> read_ended{false};
  std::thread reader([&] {
    char b[8];
    (void)(*stream)->read(b, sizeof(b));
    read_ended = true;
  });
  ::Sleep(100);
  // The server has sent nothing, so the reader is still waiting. A write queued behind that read
  // would hang here.
  ASSERT_TRUE((*stream)->write_all("ping"));
  char b[8];
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(srv, b, 4, &got, nullptr));
  EXPECT_EQ(std::string(b, got), "ping");
  (*stream)->shutdown();
  // The join returns only if shutdown woke the blocked read, as the server end is still open and
  // silent.
  reader.join();
  EXPECT_TRUE(read_ended);
  ::CloseHandle(srv);
}

TEST(NamedPipeConnector, RefusesBadNamesMissingPipesAndNoEngine) {
  NamedPipeConnector c([] { return std::optional<unsigned long>(1); });
  for (const std::string& bad :
       std::vector<std::string>{"pettora-trade-1", "\\\\.\\pipe\\", "\\\\.\\pipe\\a\\b", "\\\\.\\pipe\\..",
                                "\\\\server\\pipe\\x", "\\\\.\\pipe\\" + std::string(65, 'a')})
    EXPECT_FALSE(c.connect(bad)) << bad;
  EXPECT_TRUE(valid_pipe_name("\\\\.\\pipe\\pettora-trade-0a1b2c3d"));
  auto missing = c.connect("\\\\.\\pipe\\vesko-missing-pipe");
  ASSERT_FALSE(missing);
  // The name is one accepted above, so the refusal comes from the empty process id and not from
  // the name.
  NamedPipeConnector none([] { return std::optional<unsigned long>(); });
  auto no_engine = none.connect("\\\\.\\pipe\\pettora-trade-0a1b2c3d");
  ASSERT_FALSE(no_engine);
  EXPECT_NE(no_engine.error().find("no engine"), std::string::npos);
}

}  // namespace
}  // namespace vesko::platform
