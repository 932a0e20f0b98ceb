// The Linux process spawner and the engine socket, against real processes and sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/linux/pipe_linux.h"
#include "platform/linux/process_linux.h"
#include "support/fake_process.h"
#include "support/temp_dir.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;

// Checks the process spawner with short shell scripts and the pipe connector with a hand-made Unix
// socket listener. The process tests start a child through sh, talk to it over its standard
// streams, and collect the result with read_all, which reads one stream to its end, and wait_exit,
// which polls for the code. The pipe tests go from the folder check and the name mapping to a full
// connection that depends on both.
std::string read_all(ChildProcess& c, bool err) {
  std::string out;
  char buf[256];
  for (;;) {
    auto n = err ? c.read_stderr(buf, sizeof buf) : c.read_stdout(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Gives -999 if the child is still running after 10 s, a value that none of the expected codes can
// equal.
int wait_exit(ChildProcess& c) {
  std::optional<int> code;
  test::wait_until([&] { return (code = c.try_wait()).has_value(); }, 10000ms);
  return code.value_or(-999);
}

// A failed spawn is recorded here and gives null, so callers must check the pointer before they
// use it.
std::unique_ptr<ChildProcess> sh(LinuxProcessSpawner& s, const std::string& script,
                                 std::vector<std::pair<std::string, std::string>> env = {}) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.extra_env = std::move(env);
  auto c = s.spawn(o);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

TEST(LinuxProcess, PipesEnvironmentAndExitCodes) {
  LinuxProcessSpawner s;
  auto c = sh(s, "read x; echo \"got:$x:$VESKO_T\"; echo err >&2; exit 3", {{"VESKO_T", "v1"}});
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->write_stdin("hello\n"));
  c->close_stdin();
  EXPECT_EQ(read_all(*c, false), "got:hello:v1\n");
  EXPECT_EQ(read_all(*c, true), "err\n");
  EXPECT_EQ(wait_exit(*c), 3);
  EXPECT_EQ(c->try_wait(), 3) << "the code stays readable";

  // Death by a signal is reported as 128 plus the signal number, as shells do: SIGTERM (15) gives
  // 143 and SIGKILL (9) gives 137.
  struct Case {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& k : cases) {
    auto p = sh(s, k.script);
    ASSERT_TRUE(p);
    EXPECT_EQ(wait_exit(*p), k.code) << k.script;
  }
}

TEST(LinuxProcess, TerminateKillsAndReaps) {
  LinuxProcessSpawner s;
  // exec puts sleep in place of the shell, so the kill hits the sleeping process itself and leaves
  // no grandchild behind.
  auto c = sh(s, "exec sleep 30");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->try_wait(), std::nullopt);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->terminate());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(c->try_wait(), 128 + SIGKILL);
  EXPECT_NE(::kill(c->pid(), 0), 0) << "reaped: the pid is gone";
  EXPECT_TRUE(c->terminate()) << "a second terminate is harmless";
}

TEST(LinuxProcess, WritingToAClosedInputFailsWithoutSignal) {
  LinuxProcessSpawner s;
  auto c = sh(s, "exec 0<&-; exit 0");
  ASSERT_TRUE(c);
  // Once the child has ended, nobody holds the reading end, so the write below must come back as
  // an error. An unhandled SIGPIPE would end the whole test program.
  EXPECT_EQ(wait_exit(*c), 0);
  std::string big(1 << 20, 'x');
  auto r = c->write_stdin(big);
  EXPECT_FALSE(r.has_value());
  c->close_stdin();
}

TEST(LinuxProcess, ParentEndsAreNotInherited) {
  LinuxProcessSpawner s;
  auto first = sh(s, "exec sleep 30");
  ASSERT_TRUE(first);
  // The pipes of the first child, as the system names them.
  std::vector<std::string> first_pipes;
  for (int fd = 0; fd < 3; ++fd) {
    std::error_code ec;
    // Both ends of a pipe show the same "pipe:[inode]" text, so the names read from the child also
    // identify the ends kept by the parent.
    auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(first->pid()) + "/fd/" + std::to_string(fd), ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(target.string().starts_with("pipe:")) << target;
    first_pipes.push_back(target.string());
  }
  // A second child holds none of them.
  auto second = sh(s, "for f in /proc/self/fd/*; do readlink $f; done; exit 0");
  ASSERT_TRUE(second);
  second->close_stdin();
  std::string links = read_all(*second, false);
  EXPECT_EQ(wait_exit(*second), 0);
  // Shows that the listing worked at all; with an empty one the search below would pass without
  // proving anything.
  EXPECT_NE(links.find("pipe:"), std::string::npos) << links;
  for (const auto& p : first_pipes) EXPECT_EQ(links.find(p), std::string::npos) << p << " in " << links;
  (void)first->terminate();
}

TEST(LinuxProcess, MissingProgramIsAnError) {
  LinuxProcessSpawner s;
  SpawnOptions o;
  o.program = "/nonexistent/ZavazEdizez.exe";
  auto c = s.spawn(o);
  ASSERT_FALSE(c.has_value());
  // Error 2 is ENOENT: the failed start is reported by spawn itself, not as a child that exits
  // with some code.
  EXPECT_NE(c.error().find("os error 2"), std::string::npos) << c.error();
}

TEST(LinuxPipe, PrivateFolderRules) {
  test::TempDir dir;
  auto d = dir.path() / "p";
  std::filesystem::create_directory(d);
  ::chmod(d.c_str(), 0700);
  EXPECT_TRUE(check_private_dir(d));
  ::chmod(d.c_str(), 0750);
  EXPECT_FALSE(check_private_dir(d));
  ::chmod(d.c_str(), 0700);
  auto link = dir.path() / "link";
  // The target is back at 0700 by now, so only the link can be the reason for the refusal.
  std::filesystem::create_directory_symlink(d, link);
  EXPECT_FALSE(check_private_dir(link)) << "a link is not the folder itself";
  EXPECT_FALSE(check_private_dir(dir.path() / "missing"));
}

TEST(LinuxPipe, NameMapping) {
  std::filesystem::path d = "/run/user/1/vesko";
  // Only a prefixed plain name maps to a path. The refused rows include a missing prefix, an empty
  // name, "..", both kinds of separator and 65 characters. The last row passes its length, 9 for
  // the prefix plus 3, because the constructor would otherwise stop at the zero byte.
  struct Case {
    std::string name;
    std::optional<std::string> path;
  } cases[] = {
      {"\\\\.\\pipe\\pettora-trade-0a1b2c3d", "/run/user/1/vesko/pettora-trade-0a1b2c3d"},
      {"pettora-trade-0a1b2c3d", std::nullopt},
      {"\\\\.\\pipe\\", std::nullopt},
      {"\\\\.\\pipe\\..", std::nullopt},
      {"\\\\.\\pipe\\a/b", std::nullopt},
      {"\\\\.\\pipe\\a\\b", std::nullopt},
      {"\\\\.\\pipe\\" + std::string(65, 'a'), std::nullopt},
      {std::string("\\\\.\\pipe\\a\0b", 12), std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = pipe_socket_path(d, c.name);
    EXPECT_EQ(p ? std::optional<std::string>(p->string()) : std::nullopt, c.path) << c.name;
  }
}

TEST(LinuxPipe, ConnectsToASocketInThePrivateFolder) {
  test::TempDir dir;
  auto d = dir.path() / "p";
  std::filesystem::create_directory(d);
  ::chmod(d.c_str(), 0700);
  UnixSocketPipeConnector connector(d);
  const std::string name = "\\\\.\\pipe\\pettora-trade-00c0ffee";
  EXPECT_FALSE(connector.connect(name).has_value()) << "nobody listens yet";

  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (d / "pettora-trade-00c0ffee").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes a connect while it waits in the backlog, so one thread can connect first
  // and accept afterwards.
  ASSERT_EQ(::listen(lfd, 1), 0);

  auto stream = connector.connect(name);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  int peer = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE((*stream)->write_all("ping\n"));
  char buf[16];
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 5);
  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  auto n = (*stream)->read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "pong");

  // The peer goes away: writes fail and SIGPIPE (left at its default here) never fires.
  ::close(peer);
  std::string chunk(64 * 1024, 'x');
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) failed = !(*stream)->write_all(chunk).has_value();
  EXPECT_TRUE(failed);
  // 0 means end of stream; 99 stands for a read error, so the two cannot be confused.
  EXPECT_EQ((*stream)->read(buf, sizeof buf).value_or(99), 0u);
  ::close(lfd);

  ::chmod(d.c_str(), 0755);
  // The listener is already closed, so a connect would fail anyway; the error text shows that the
  // folder check refused it.
  auto refused = connector.connect(name);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("open to other users"), std::string::npos);
}

}  // namespace
}  // namespace vesko::platform
