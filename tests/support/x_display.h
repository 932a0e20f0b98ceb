// A private X display for the tests that run windows: Xvfb on a display number that this
// process claimed first with the X server's own lock file, so that test programs, worktrees
// and anything else on the machine that starts X servers at once never share a display.
//
// The claim follows the X servers' locking: /tmp/.X<n>-lock holds the pid of the server
// (ten digits and a newline) and is made with link(), which fails when the name exists, so
// of two claimants exactly one wins. A lock whose process is gone is stale and is taken
// over once it is old enough that no claimant can still be between its link() and its
// server's start. The server itself runs with -nolock on the claimed number; a server that
// locks nothing (one started with -displayfd alone) may hold that number already, and then
// the new server cannot listen and ends, and the next number is tried.
//
// The numbers tried come from VESKO_TEST_DISPLAYS ("<first>-<last>", default 200-399): a
// high range, clear of a desktop's own displays, that two machines' users or two kinds of
// runs on one machine can split between them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesko::test {

// The display numbers a test may claim, first to last.
struct XDisplayRange {
  int first = 200;
  int last = 399;
};

// "<first>-<last>" (e.g. "200-399"), or why it is not one.
inline std::expected<XDisplayRange, std::string> parse_display_range(std::string_view text) {
  const auto bad = [&] {
    return std::unexpected("VESKO_TEST_DISPLAYS=\"" + std::string(text) +
                           "\" is not a range of X display numbers such as 200-399");
  };
  const auto dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return bad();
  const auto number = [](std::string_view digits) -> std::optional<int> {
    if (digits.size() > 5) return std::nullopt;
    int n = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  const auto first = number(text.substr(0, dash)), last = number(text.substr(dash + 1));
  if (!first || !last || *first < 1 || *last < *first || *last > 65535) return bad();
  return XDisplayRange{*first, *last};
}

// The range VESKO_TEST_DISPLAYS names, the default one when it is unset or empty.
inline std::expected<XDisplayRange, std::string> display_range_from_env() {
  const char* text = std::getenv("VESKO_TEST_DISPLAYS");
  if (!text || !*text) return XDisplayRange{};
  return parse_display_range(text);
}

struct XDisplayOptions {
  std::string screen = "1600x1000x24";
  std::optional<XDisplayRange> range;             // the numbers tried, in order; unset: display_range_from_env()
  std::chrono::milliseconds ready_within{20000};  // per attempt
  std::vector<std::string> extra_args;            // more Xvfb arguments
};

class XDisplay {
 public:
  using Options = XDisplayOptions;

  explicit XDisplay(Options options = {}) : options_(std::move(options)) { start(); }
  ~XDisplay() { stop(); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":<n>", or empty when no server could be started (failure() says why).
  const std::string& display() const { return display_; }
  int number() const { return number_; }
  pid_t pid() const { return pid_; }
  const std::string& failure() const { return failure_; }

  // Ends the server (SIGTERM, then SIGKILL) and gives the number back.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (!reaped_within(pid_, std::chrono::milliseconds(3000))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (number_ >= 0) release_lock(number_, pid_);
    pid_ = -1;
    number_ = -1;
    display_.clear();
  }

  static std::string lock_path(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

 private:
  static constexpr int kReadyFd = 3;
  // How old a stale lock must be before it is taken over.
  static constexpr std::chrono::seconds kStaleAfter{30};

  void start() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      failure_ = "/usr/bin/Xvfb is not installed";
      return;
    }
    const auto range =
        options_.range ? std::expected<XDisplayRange, std::string>(*options_.range) : display_range_from_env();
    if (!range) {
      failure_ = range.error();
      return;
    }
    // Where the servers' sockets live; made as the X servers make it.
    ::mkdir("/tmp/.X11-unix", 01777);
    int busy = 0, failed = 0;
    for (int n = range->first; n <= range->last; ++n) {
      if (::access(lock_path(n).c_str(), F_OK) == 0 && !stale(lock_path(n))) {
        ++busy;  // held: no child for it
        continue;
      }
      // Everything the child needs is made before fork(): it only waits, then execs.
      const std::vector<std::string> args = server_args(n);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // A child that waits for the go, so that the lock can name its pid first.
      int go[2], ready[2];
      if (::pipe2(go, O_CLOEXEC) != 0) break;
      if (::pipe(ready) != 0) {
        ::close(go[0]);
        ::close(go[1]);
        break;
      }
      const pid_t child = ::fork();
      if (child == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test that started it
        ::close(go[1]);
        ::close(ready[0]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(126);  // not wanted after all
        exec_server(argv.data(), ready[1]);
      }
      ::close(go[0]);
      ::close(ready[1]);
      if (child < 0) {
        ::close(go[1]);
        ::close(ready[0]);
        break;
      }
      if (!claim(n, child)) {
        ++busy;
        ::close(go[1]);
        ::close(ready[0]);
        ::waitpid(child, nullptr, 0);
        continue;
      }
      const char byte = 1;
      const bool sent = ::write(go[1], &byte, 1) == 1;
      ::close(go[1]);
      const std::string said = sent ? read_line(ready[0], options_.ready_within) : std::string();
      ::close(ready[0]);
      if (said == std::to_string(n)) {
        pid_ = child;
        number_ = n;
        display_ = ":" + said;
        return;
      }
      // The number is held by a server that locks nothing, or Xvfb did not come up.
      ++failed;
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      release_lock(n, child);
    }
    failure_ = "no X display could be started in " + std::to_string(range->first) + "-" + std::to_string(range->last) +
               " (" + std::to_string(busy) + " numbers locked, " + std::to_string(failed) + " servers failed)";
  }

  // Xvfb on display n, telling on `kReadyFd` when it accepts clients.
  std::vector<std::string> server_args(int n) const {
    std::vector<std::string> args{"/usr/bin/Xvfb",
                                  ":" + std::to_string(n),
                                  "-nolock",
                                  "-displayfd",
                                  std::to_string(kReadyFd),
                                  "-screen",
                                  "0",
                                  options_.screen,
                                  "-nolisten",
                                  "tcp",
                                  "-noreset"};
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
    return args;
  }

  // In the forked child: only calls that are safe between fork() and exec().
  [[noreturn]] static void exec_server(char* const* argv, int ready_fd) {
    if (ready_fd != kReadyFd) {
      ::dup2(ready_fd, kReadyFd);
      ::close(ready_fd);
    }
    // Its chatter about the keyboard map and the missing fonts is of no interest.
    const int quiet = ::open("/dev/null", O_RDWR);
    if (quiet >= 0) {
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    for (int f = 3; f < 1024; ++f)
      if (f != kReadyFd) ::close(f);
    static char path[] = "PATH=/usr/bin:/bin";
    static char* envp[] = {path, nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }

  // The X lock for display n, made for `server`; false when another live process holds it.
  static bool claim(int n, pid_t server) {
    const std::string lock = lock_path(n);
    const std::string tmp = "/tmp/.vesko-X" + std::to_string(n) + "-" + std::to_string(::getpid()) + ".tmp";
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(server));
    for (int attempt = 0; attempt < 2; ++attempt) {
      ::unlink(tmp.c_str());
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd < 0) return false;
      const bool written = ::write(fd, text, 11) == 11;
      ::close(fd);
      if (!written) {
        ::unlink(tmp.c_str());
        return false;
      }
      const int linked = ::link(tmp.c_str(), lock.c_str());
      const int link_errno = errno;
      ::unlink(tmp.c_str());
      if (linked == 0) return true;
      if (link_errno != EEXIST) return false;
      if (!stale(lock)) return false;
      ::unlink(lock.c_str());  // then one more try
    }
    return false;
  }

  // A lock whose process is gone, old enough that no claimant is still starting its server.
  static bool stale(const std::string& lock) {
    const auto holder = lock_holder(lock);
    if (!holder) return false;  // unreadable or being written: treated as held
    if (::kill(*holder, 0) == 0 || errno == EPERM) return false;
    struct stat st {};
    if (::stat(lock.c_str(), &st) != 0) return false;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    return age > kStaleAfter;
  }

  static std::optional<pid_t> lock_holder(const std::string& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[16] = {};
    const ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (got != 11) return std::nullopt;
    try {
      const long pid = std::stol(std::string(buf, 10));
      if (pid <= 0) return std::nullopt;
      return static_cast<pid_t>(pid);
    } catch (...) {
      return std::nullopt;
    }
  }

  // Removes the lock of display n when it is still the one made for `server`.
  static void release_lock(int n, pid_t server) {
    const std::string lock = lock_path(n);
    if (lock_holder(lock) == server) ::unlink(lock.c_str());
  }

  static bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      if (r == pid || r < 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + limit;
    pollfd pfd{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[32];
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) break;
      text.append(buf, static_cast<std::size_t>(got));
    }
    const auto nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(0, nl);
  }

  Options options_;
  std::string display_;
  std::string failure_;
  int number_ = -1;
  pid_t pid_ = -1;
};

}  // namespace vesko::test
