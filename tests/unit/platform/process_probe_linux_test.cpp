/*
 * Checks how the probe decides that a program is running, first on a made-up process tree and then
 * on a real child process. The made-up tree gives the probe a root with numbered folders holding
 * comm, cmdline or exe entries, so each source of a name can be tried alone. The last test uses
 * the default root and follows one process from before its start until after its end.
 */
#include "platform/linux/process_probe_linux.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace vesko::platform {
namespace {

// Creates the parent folders too, so a case only needs to name the file it wants in the process
// folder.
void write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(LinuxProcessProbe, MatchesCommandNameFirstArgumentOrExecutable) {
  const std::string name = "RobloxPlayerBeta.exe";
  struct {
    const char* what;
    std::function<void(const std::filesystem::path& pid_dir)> make;
    bool found;
  } cases[] = {
      {"comm", [&](auto d) { write(d / "comm", name + "\n"); }, true},
      {"windows path argv0",
       [&](auto d) {
         write(d / "comm", "RobloxPlayerBet\n");  // the kernel cuts names to 15 characters
         // The explicit length of 7 keeps both null bytes around `--app`; built from the plain
         // literal, the string would end at the first one and be empty.
         write(d / "cmdline", std::string("C:\\Program Files\\Roblox\\") + name + std::string("\0--app\0", 7));
       },
       true},
      {"unix path argv0", [&](auto d) { write(d / "cmdline", "/games/" + name + std::string("\0", 1)); }, true},
      {"exe link",
       [&](auto d) {
         std::filesystem::create_directories(d);
         // The target need not exist, as the name has to come from the link's own text.
         std::filesystem::create_symlink("/opt/wine/" + name, d / "exe");
       },
       true},
      {"truncated comm alone", [&](auto d) { write(d / "comm", "RobloxPlayerBet\n"); }, false},
      {"name in a later argument",
       [&](auto d) { write(d / "cmdline", std::string("wine\0", 5) + name + std::string("\0", 1)); }, false},
      {"other case", [&](auto d) { write(d / "comm", "robloxplayerbeta.exe\n"); }, false},
      {"longer name", [&](auto d) { write(d / "cmdline", "/x/" + name + ".bak"); }, false},
  };
  // A fresh root for each case keeps files of an earlier one from causing a match.
  for (const auto& c : cases) {
    test::TempDir proc;
    write(proc.path() / "self" / "comm", name + "\n");  // not a process folder: skipped
    // A process that does not match, which must not end the search.
    write(proc.path() / "1" / "comm", "init\n");
    c.make(proc.path() / "4242");
    LinuxProcessProbe probe(proc.path());
    auto r = probe.is_running(name);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(*r, c.found) << c.what;
  }
}

TEST(LinuxProcessProbe, UnreadableRootIsAnError) {
  LinuxProcessProbe probe("/nonexistent-proc-root");
  EXPECT_FALSE(probe.is_running("x").has_value());
}

TEST(LinuxProcessProbe, FindsARealProcessByName) {
  test::TempDir dir;
  // A name of this run only, longer than the kernel's 15-character command name.
  const std::string name = "RobloxPlayerBeta-" + std::to_string(getpid()) + ".exe";
  const auto exe = dir.path() / name;
  std::filesystem::copy_file("/bin/sleep", exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  LinuxProcessProbe probe;
  ASSERT_EQ(probe.is_running(name), false) << "no such process runs before the test starts it";

  pid_t pid = 0;
  std::string path = exe.string();
  char arg1[] = "30";
  char* argv[] = {path.data(), arg1, nullptr};
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  bool seen = false;
  // Allows up to 200 tries with 10 ms between them, about 2 s; a failed read counts as not seen
  // yet.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = probe.is_running(name).value_or(false);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // EXPECT and not ASSERT, so that a miss still reaches the kill below and leaves no sleeper
  // behind.
  EXPECT_TRUE(seen);
  EXPECT_EQ(probe.is_running("NoSuchProgram-7f3a.exe"), false);
  kill(pid, SIGKILL);
  // A killed process keeps its folder in /proc until its parent reaps it, so the wait has to come
  // before the last check.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(probe.is_running(name), false) << "gone once it has ended";
}

}  // namespace
}  // namespace vesko::platform
