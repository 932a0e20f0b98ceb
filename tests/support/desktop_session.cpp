/*
 * Starts each helper program with fork and execve, waits until it answers, and ends and reaps it
 * again. Every child comes from spawn(); a start() then waits for a line on a pipe, an owned bus
 * name or a window manager's mark on the root window. SessionBus has to start first, as Keyring
 * and TrayPeer copy its address into their children's environment. Questions to the bus, the
 * keyring and the window manager each run a short tool through run_tool() and parse its text, so
 * no connection is kept between calls.
 */
#include "support/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace vesko::test::desktop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The parent gets the child's pid, or -1 when fork failed. A program that cannot be executed shows
// only later, as exit code 127.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int keep_fd,
            int in_fd) {
  // Built before the fork: in a program with threads, the child must not allocate between fork and
  // execve, since another thread may have held the allocator's lock. The pointers borrow from
  // `argv` and `env`.
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  // Ends with this program even when it is killed (a test run's time-out).
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // dup2 leaves close-on-exec off on the copies, so callers can pass descriptors opened with
  // O_CLOEXEC.
  if (out_fd >= 0) {
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
  }
  if (in_fd >= 0) {
    ::dup2(in_fd, 0);
  } else {
    // A child that reads stdin then sees its end at once instead of sharing the test's own input.
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
  }
  // Also closes pipe ends that belong to other children. An inherited write end would keep that
  // pipe's reader from ever seeing the end.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  ::execve(av[0], av.data(), ev.data());
  ::_exit(127);
}

// A limit of 0ms checks exactly once. A returned status means the child is reaped, so its pid must
// not be signalled or waited for again.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    // waitpid fails when the pid is no child of this process or was reaped before. The caller gets
    // nullopt here too, the same as for a time-out.
    if (r < 0) return std::nullopt;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void end_child(pid_t& pid, std::chrono::milliseconds grace) {
  // kill() takes 0 as the caller's own group and -1 as every process it may signal, so neither may
  // get through. This also makes a second call do nothing.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!wait_exit(pid, grace)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// Reads byte by byte, so whatever follows the newline stays in the pipe for the next reader.
std::string read_line(int fd, int timeout_ms) {
  std::string text;
  char c = 0;
  pollfd pfd{fd, POLLIN, 0};
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    const int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // The time left can round down to 0 or turn negative after the loop's check, and poll() waits
    // without limit on a negative time-out.
    if (::poll(&pfd, 1, std::max(left, 1)) <= 0) break;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return text;
    text.push_back(c);
  }
  // Reached on time-out, end of input or a read error. A line begun but not finished is dropped.
  return {};
}

RunResult run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::milliseconds limit, const std::string& input) {
  RunResult r;
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  // The parent's copies of the child's ends are closed right after this. With out[1] still open
  // here, the read loop would never see the end of the output.
  pid_t pid = spawn(argv, env, out[1], -1, in[0]);
  ::close(out[1]);
  ::close(in[0]);
  // A tool that exits without reading its input would otherwise end the whole test program with
  // SIGPIPE. The setting is process-wide and stays.
  if (!input.empty()) {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  const auto until = Clock::now() + limit;
  char buf[4096];
  pollfd pfd{out[0], POLLIN, 0};
  while (Clock::now() < until) {
    // Short waits let the loop notice the deadline even when the tool stays silent.
    if (::poll(&pfd, 1, 50) > 0) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  // Closing stdout comes shortly before exiting, so the child gets at least 100 ms. With a limit
  // of 5000 ms and output ending at 4990 ms, it has 100 ms left, not 10.
  auto status = wait_exit(pid, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::max(until - Clock::now(), Clock::duration(100ms))));
  // The code stays -1 on a time-out, but the output read so far is kept.
  if (!status) {
    end_child(pid, 500ms);
    return r;
  }
  r.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return r;
}

// `done` is asked before the clock is checked, so it runs at least once even with a zero limit,
// and once more after the last sleep.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
}

std::string missing_programs(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths)
    if (::access(p.c_str(), X_OK) != 0) out += (out.empty() ? "" : ", ") + p;
  if (!out.empty()) out += " missing (scripts/install-deps.sh installs them)";
  return out;
}

// ---- session bus ----

bool SessionBus::start() {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  ::chmod(dir_.c_str(), 0700);
  const fs::path conf = dir_ / "session.conf";
  {
    // The inner block closes the stream, so the configuration is on disk before the daemon reads
    // it.
    std::ofstream f(conf);
    // `unix:dir=` lets the daemon pick the socket's name inside the folder, which is why the
    // address has to be read back from it.
    f << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir="
      << dir_.string()
      << "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  }
  int p[2];
  // Made without O_CLOEXEC because the daemon must inherit p[1] under the same number:
  // --print-address names it and `keep_fd` spares it in spawn().
  if (::pipe(p) != 0) return false;
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--nopidfile",
                "--print-address=" + std::to_string(p[1])},
               {"PATH=/usr/bin:/bin"}, quiet, p[1]);
  if (quiet >= 0) ::close(quiet);
  ::close(p[1]);
  // With p[1] closed here, a daemon that dies early ends the read at once instead of using up the
  // 10 seconds.
  address_ = read_line(p[0], 10000);
  ::close(p[0]);
  return !address_.empty();
}

bool SessionBus::has_owner(const std::string& name) const {
  // The reply time-out is shorter than the limit for the tool, so dbus-send normally gives up by
  // itself. Any failure counts as "no owner".
  auto r = run_tool(
      {"/usr/bin/dbus-send", "--bus=" + address_, "--print-reply", "--reply-timeout=2000",
       "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
      {"PATH=/usr/bin:/bin"}, 5000ms);
  return r.code == 0 && r.out.find("boolean true") != std::string::npos;
}

// ---- window manager ----

bool WindowManager::start(const std::string& display, const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home, ec);
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The folders under `home` keep the user's own settings out, and the bus address leads nowhere,
  // so openbox cannot reach a real session bus.
  pid_ = spawn({"/usr/bin/openbox", "--sm-disable"},
               {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesko-no-bus"},
               quiet);
  if (quiet >= 0) ::close(quiet);
  if (pid_ <= 0) return false;
  WmView view(display);
  // The wait also ends when openbox exits, so managed() is asked again to tell success from an
  // early exit.
  return eventually([&] { return view.managed() || wait_exit(pid_, 0ms).has_value(); }, 15000ms) && view.managed();
}

// ---- keyring ----

bool Keyring::start(const SessionBus& bus, const fs::path& home, const fs::path& data_home, const fs::path& runtime_dir,
                    const std::string& password) {
  // Kept for stop(), which the destructor calls too, so the bus object must outlive this one.
  bus_ = &bus;
  std::error_code ec;
  fs::create_directories(home, ec);
  fs::create_directories(data_home, ec);
  fs::create_directories(runtime_dir, ec);
  ::chmod(runtime_dir.c_str(), 0700);
  // Kept in a member because search() and lookup() run secret-tool in the same environment as the
  // daemon.
  env_ = {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + data_home.string(),
          "XDG_RUNTIME_DIR=" + runtime_dir.string(),
          "XDG_CONFIG_HOME=" + (home / ".config").string(),
          "XDG_CACHE_HOME=" + (home / ".cache").string(),
          "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
          "PATH=/usr/bin:/bin"};
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // --unlock reads the password on stdin, up to its end.
  pid_ = spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, env_, quiet, -1,
               in[0]);
  if (quiet >= 0) ::close(quiet);
  ::close(in[0]);
  (void)!::write(in[1], password.data(), password.size());
  ::close(in[1]);
  if (pid_ <= 0) return false;
  return eventually([&] { return bus.has_owner("org.freedesktop.secrets") || wait_exit(pid_, 0ms).has_value(); },
                    15000ms) &&
         bus.has_owner("org.freedesktop.secrets");
}

void Keyring::stop() {
  end_child(pid_, 3000ms);
  // Waits for the name to be released, so that a later start() does not take the old owner for the
  // new daemon. On a stopped bus has_owner() is false and the wait ends at once.
  if (bus_) eventually([&] { return !bus_->has_owner("org.freedesktop.secrets"); }, 5000ms);
}

std::vector<std::vector<std::string>> Keyring::search(const std::vector<std::string>& attributes) const {
  std::vector<std::string> argv{"/usr/bin/secret-tool", "search", "--all"};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  auto r = run_tool(argv, env_, 10000ms);
  std::vector<std::vector<std::string>> items;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // An object path in brackets opens a new item, and the lines after it belong to that item.
    // "[/x/1]", "label = a", "secret = b" give one item of two lines; anything before the first
    // path is dropped.
    if (line.starts_with("[/")) {
      items.emplace_back();
      continue;
    }
    if (!items.empty() && !line.empty()) items.back().push_back(line);
  }
  return items;
}

std::optional<std::string> Keyring::lookup(const std::vector<std::string>& attributes) const {
  std::vector<std::string> argv{"/usr/bin/secret-tool", "lookup"};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  auto r = run_tool(argv, env_, 10000ms);
  // The text is returned as the tool printed it, untrimmed.
  if (r.code != 0 || r.out.empty()) return std::nullopt;
  return r.out;
}

// ---- tray peer ----

bool TrayPeer::start(const std::string& binary, const SessionBus& bus) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = spawn({binary},
               {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"},
               out[1], -1, in[0]);
  ::close(in[0]);
  ::close(out[1]);
  // Both descriptors must be set before next() is called below, as it reads from out_.
  in_ = in[1];
  out_ = out[0];
  return pid_ > 0 && next("ready", 10000ms).has_value();
}

// The output pipe is closed last, so the peer can still write while it shuts down.
void TrayPeer::stop() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  // The end of its input ends it; SIGTERM otherwise.
  if (pid_ > 0 && !wait_exit(pid_, 2000ms)) end_child(pid_, 2000ms);
  // wait_exit() may have reaped the peer without changing pid_. Without this reset, a second
  // stop() would act on a pid the system can reuse.
  pid_ = -1;
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

bool TrayPeer::send(const std::string& line) {
  if (in_ < 0) return false;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string text = line + "\n";
  return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<Json> TrayPeer::take(const std::string& event) {
  // The oldest match goes first, and it is removed so that one event answers one call only.
  for (auto it = seen_.begin(); it != seen_.end(); ++it) {
    if (it->value("event", "") == event) {
      Json j = std::move(*it);
      seen_.erase(it);
      return j;
    }
  }
  return std::nullopt;
}

std::optional<Json> TrayPeer::next(const std::string& event, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // Kept events are tried before the deadline and the pipe are checked, so they are found even
    // with a zero limit or after the peer has gone.
    if (auto j = take(event)) return j;
    if (out_ < 0 || Clock::now() >= until) return std::nullopt;
    pollfd pfd{out_, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    // One read may bring several lines or part of one. After `{"event":"a"}\n{"ev` one event is
    // stored, and `{"ev` waits in buffer_ for its rest.
    for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
      auto j = parse_json(buffer_.substr(0, nl));
      buffer_.erase(0, nl + 1);
      if (j && j->is_object()) seen_.push_back(std::move(*j));
    }
  }
}

std::optional<Json> TrayPeer::ask(const std::string& command, const std::string& event,
                                  std::chrono::milliseconds limit) {
  // Errors left from earlier commands would otherwise be taken for the answer to this one.
  while (take("error")) {
  }
  if (!send(command)) return std::nullopt;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    // next() sets an error line aside in seen_ and goes on waiting, so it is called in short
    // slices with a look for errors in between.
    if (auto j = next(event, 50ms)) return j;
    if (auto e = take("error")) return e;
  }
  return std::nullopt;
}

// ---- window manager's view ----

std::string WmView::xprop(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/xprop", "-display", display_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, env(), 5000ms).out;
}

namespace {

// The values after "=" of an xprop line, split at commas.
std::vector<std::string> xprop_values(const std::string& text) {
  std::vector<std::string> out;
  const auto eq = text.find('=');
  // xprop prints no "=" for a property that is not set, so that reads as an empty list, as does a
  // failed run.
  if (eq == std::string::npos) return out;
  std::string rest = text.substr(eq + 1);
  std::istringstream in(rest);
  std::string item;
  while (std::getline(in, item, ',')) {
    item.erase(0, item.find_first_not_of(" \t\n"));
    // For a blank item find_last_not_of() gives npos, and npos + 1 wraps to 0, which leaves it
    // empty.
    item.erase(item.find_last_not_of(" \t\n") + 1);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

long parse_window(const std::string& s) {
  try {
    // Base 0 accepts the 0x prefix: "0x400001" becomes 4194305. Text that is no number gives 0,
    // which is never a real window.
    return std::stol(s, nullptr, 0);
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::vector<std::string> WmView::state(long window) const {
  return xprop_values(xprop({"-id", std::to_string(window), "_NET_WM_STATE"}));
}

bool WmView::has_state(long window, const std::string& atom) const {
  const auto s = state(window);
  return std::find(s.begin(), s.end(), atom) != s.end();
}

namespace {

// The windows of an xprop line such as "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x400001"
// (several, comma-separated, for a list).
std::vector<long> xprop_windows(const std::string& text) {
  std::vector<long> out;
  const auto mark = text.find("window id #");
  if (mark == std::string::npos) return out;
  // 11 is the length of "window id #", so the list begins with the first number.
  std::istringstream in(text.substr(mark + 11));
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto hex = item.find("0x");
    if (hex != std::string::npos) out.push_back(parse_window(item.substr(hex)));
  }
  return out;
}

}  // namespace

long WmView::active_window() const {
  const auto v = xprop_windows(xprop({"-root", "_NET_ACTIVE_WINDOW"}));
  return v.empty() ? 0 : v[0];
}

std::vector<long> WmView::stacking() const { return xprop_windows(xprop({"-root", "_NET_CLIENT_LIST_STACKING"})); }

bool WmView::above(long upper, long lower) const {
  const auto s = stacking();
  const auto u = std::find(s.begin(), s.end(), upper);
  const auto l = std::find(s.begin(), s.end(), lower);
  // The list runs from bottom to top, so a later position is higher: with {5, 9}, above(9, 5)
  // holds and above(5, 9) does not.
  return u != s.end() && l != s.end() && u > l;
}

bool WmView::managed() const {
  return xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id #") != std::string::npos;
}

}  // namespace vesko::test::desktop
