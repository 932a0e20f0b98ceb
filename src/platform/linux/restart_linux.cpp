/*
 * Restarts the application by starting a second copy and then asking this one to quit. The two
 * halves run in different processes and are linked by an environment variable: restart() puts its
 * own process id there, and the new copy reads it in wait_for_previous_instance() before it takes
 * over the instance socket. The wait ends when the old socket or the old process is gone, or when
 * the time limit is reached.
 */
#include "platform/linux/restart_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vesko::platform {

LinuxRestarter::LinuxRestarter(std::filesystem::path executable, std::vector<std::string> args,
                               std::function<void()> quit)
    : executable_(std::move(executable)), args_(std::move(args)), quit_(std::move(quit)) {}

std::expected<void, std::string> LinuxRestarter::restart() {
  if (executable_.empty()) return std::unexpected(std::string("the application's own program file is unknown"));

  std::vector<std::string> argv_text;
  argv_text.push_back(executable_.string());
  // Starts at 1 because args_[0] is the old program name, replaced above by the executable path.
  // An empty list works too.
  for (std::size_t i = 1; i < args_.size(); ++i) argv_text.push_back(args_[i]);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // This environment, with the marker naming this process (an inherited one is dropped).
  const std::string prefix = std::string(kRestartAfterEnv) + "=";
  // The prefix includes "=", so a variable whose name merely begins with the marker's name is
  // kept.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env_text.emplace_back(*e);
  env_text.push_back(prefix + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return std::unexpected(std::string("cannot prepare the restart"));
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return std::unexpected(std::string("cannot prepare the restart"));
  }
  // A session of its own, every signal back to its default and none blocked; standard
  // output and error stay, standard input is empty, nothing else open is passed on.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("cannot start " + argv_text[0] + ": " + std::strerror(rc));
  // Reached only after the new copy has started; on a failed start this instance keeps running.
  if (quit_) quit_();
  return {};
}

// True means a valid marker was found and the wait is over, even if it ended by the time limit.
// False means there was nothing to wait for.
bool wait_for_previous_instance(const std::filesystem::path& socket_path, std::chrono::milliseconds limit) {
  const char* marker = std::getenv(kRestartAfterEnv);
  if (!marker) return false;
  const std::string text = marker;
  ::unsetenv(kRestartAfterEnv);  // not for the engine, not for a later restart
  long pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be a number, so "12x" is refused. Values of 0 and below would make kill
  // address groups of processes, and the own id would mean waiting for oneself.
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 1 || pid == ::getpid()) return false;

  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    struct stat st {};
    // Only ENOENT proves the socket is gone; after any other lstat error the wait goes on.
    if (::lstat(socket_path.c_str(), &st) != 0 && errno == ENOENT) return true;
    // Signal 0 delivers nothing and just tests whether the process exists. A refusal for lack of
    // permission still means that it does.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // Tested after the two checks, so even a limit of 0 looks once. The steady clock keeps changes
    // of the system time from stretching or cutting the wait.
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vesko::platform
