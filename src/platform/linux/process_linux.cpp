/*
 * Starts a child process with its three standard streams piped to the parent and wraps it in an
 * object for reading, writing, waiting and killing. spawn() creates the pipes, describes the
 * child's descriptors, signals, arguments and environment, starts it, and moves the parent's pipe
 * ends into the child object. That object remembers the exit code once the process has been
 * reaped, and later calls answer from it without touching the process id again. Standard input and
 * the exit state have separate locks, so a blocked write doesn't hold up a wait or a kill.
 */
#include "platform/linux/process_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace vesko::platform {

namespace {

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

// A normal exit with code 3 gives 3; death by SIGKILL, signal 9, gives 137. A status that is
// neither gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class LinuxChild : public ChildProcess {
 public:
  LinuxChild(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
  ~LinuxChild() override {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    // The process is not ended here; reap it if it already has.
    std::lock_guard lk(mu_);
    if (!exit_code_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = decode_status(status);
    }
  }

  int pid() const override { return pid_; }

  // The lock is held until all bytes are written or an error occurs, so writes from several
  // threads don't mix and close_stdin() can't close the descriptor midway.
  std::expected<void, std::string> write_stdin(std::string_view bytes) override {
    std::lock_guard lk(in_mu_);
    if (in_ < 0) return std::unexpected(std::string("standard input is closed"));
    while (!bytes.empty()) {
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text("write", errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // The child sees end of input once it has read what is still in the pipe. A second call does
  // nothing, since close_fd leaves -1 behind.
  void close_stdin() override {
    std::lock_guard lk(in_mu_);
    close_fd(in_);
  }

  std::expected<std::size_t, std::string> read_stdout(char* buf, std::size_t len) override {
    return read_fd(out_, buf, len);
  }
  std::expected<std::size_t, std::string> read_stderr(char* buf, std::size_t len) override {
    return read_fd(err_, buf, len);
  }

  std::optional<int> try_wait() override {
    std::lock_guard lk(mu_);
    // A reaped process id may be given to another process, so the stored code must be tested
    // before any waitpid.
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t r;
    do {
      // WNOHANG returns 0 while the child still runs; neither branch below applies then, and the
      // empty result means "not finished".
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      exit_code_ = decode_status(status);
    } else if (r < 0) {
      exit_code_ = -1;  // not our child any more (reaped elsewhere): the code is unknown
    }
    return exit_code_;
  }

  std::expected<void, std::string> terminate() override {
    std::lock_guard lk(mu_);
    if (exit_code_) return {};
    // The lock keeps try_wait() from reaping the child between the test above and this kill, which
    // could otherwise hit a reused process id. ESRCH is no failure here: the wait below settles
    // the exit code.
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(errno_text("kill", errno));
    int status = 0;
    pid_t r;
    do {
      // Without WNOHANG this blocks until the child is gone, so success means it has ended and
      // left no zombie.
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      exit_code_ = decode_status(status);
    } else {
      exit_code_ = -1;
      return std::unexpected(errno_text("waitpid", errno));
    }
    return {};
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  static std::expected<std::size_t, std::string> read_fd(int fd, char* buf, std::size_t len) {
    // A descriptor that is not open reads as end of stream, not as an error.
    if (fd < 0) return std::size_t{0};
    for (;;) {
      ssize_t n = ::read(fd, buf, len);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("read", errno));
    }
  }

  pid_t pid_;
  std::mutex in_mu_;
  int in_;
  int out_;  // read by one thread each; closed only by the destructor
  int err_;
  std::mutex mu_;
  std::optional<int> exit_code_;
};

// Owns both ends of a pipe and closes whatever has not been taken, which covers every early return
// in spawn().
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int& f : fd)
      if (f >= 0) ::close(f);
  }
  int take(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

LinuxProcessSpawner::LinuxProcessSpawner() { ignore_sigpipe(); }

std::expected<std::unique_ptr<ChildProcess>, std::string> LinuxProcessSpawner::spawn(const SpawnOptions& options) {
  Pipe in, out, err;
  // Close-on-exec is set as the pipes are created, leaving no moment in which a spawn on another
  // thread could inherit them.
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return std::unexpected(errno_text("pipe", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's standard descriptors only.
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::string wd;
  if (options.working_dir) {
    wd = options.working_dir->string();
    // The change of folder happens in the child alone; the parent's working folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, wd.c_str());
  }

  // The child starts with default signal dispositions (SIGPIPE included) and no blocked signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = options.program.string();
  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_s, so that vector must be complete before this
  // loop and stay unchanged until the spawn. The same holds for env_s and envp.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  if (!options.extra_env.empty()) {
    // Inherited entries with an overridden name are left out, so no name appears twice. With A=1
    // and B=3 inherited and A=2 requested, the child gets B=3 and A=2.
    std::map<std::string, std::string> overrides(options.extra_env.begin(), options.extra_env.end());
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      std::string key(kv.substr(0, eq));
      if (!overrides.contains(key)) env_s.emplace_back(kv);
    }
    for (auto& [k, v] : overrides) env_s.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                         options.extra_env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, so `rc` is what gets reported.
  if (rc != 0) return std::unexpected(errno_text("spawn", rc));

  // The child's ends stay in the Pipe objects and are closed on return. If the parent kept the
  // write ends of the output pipes, its reads would never reach end of stream.
  return std::make_unique<LinuxChild>(pid, in.take(1), out.take(0), err.take(0));
}

}  // namespace vesko::platform
