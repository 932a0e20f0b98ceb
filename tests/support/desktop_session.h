// The pieces of a user's desktop for the GUI and end-to-end tests, each a real program
// started on the test's own display and bus and ended (and reaped) by its owner: a
// private session bus that activates nothing, the openbox window manager, gnome-keyring
// as the Secret Service, and the tray peer standing in for the panel's tray host. Plus
// the window manager's view of the windows, read with xprop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace vesko::test::desktop {

using namespace std::chrono_literals;

// Child processes. `spawn` starts argv[0] with exactly `env` in a process group of its
// own; stdout and stderr go to `out_fd` when given, stdin comes from `in_fd` (else
// /dev/null); `keep_fd` stays open in the child. The child gets SIGTERM when the thread
// that started it ends, so a test killed by its time-out leaves no process behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1,
            int keep_fd = -1, int in_fd = -1);
// The raw wait status, or nullopt while the child still runs after `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);
// SIGTERM, then SIGKILL after `grace`; always reaped; `pid` reads -1 afterwards.
void end_child(pid_t& pid, std::chrono::milliseconds grace = 3000ms);
// One line that a child writes on `fd`, without its newline; empty after `timeout_ms`.
std::string read_line(int fd, int timeout_ms);

struct RunResult {
  int code = -1;  // exit code; -1 when killed, not started or timed out
  std::string out;
};
// Runs a short tool to its end (at most `limit`), with `input` on its stdin.
RunResult run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::milliseconds limit = 15000ms, const std::string& input = "");
// Polls `done` every `step` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 50ms);

// The programs these helpers need that are missing, as a text for a failure message
// ("" when all are there).
std::string missing_programs(const std::vector<std::string>& paths);

// A session bus of the test's own, from a configuration without service folders: nothing
// is activated on it, so nothing outlives the test.
class SessionBus {
 public:
  explicit SessionBus(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~SessionBus() { stop(); }
  bool start();
  void stop() { end_child(pid_, 2000ms); }
  const std::string& address() const { return address_; }
  // Whether `name` has an owner on the bus.
  bool has_owner(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// openbox on `display`; start() returns once it manages the screen.
class WindowManager {
 public:
  ~WindowManager() { stop(); }
  bool start(const std::string& display, const std::filesystem::path& home);
  void stop() { end_child(pid_, 2000ms); }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// gnome-keyring's Secret Service on the bus at `bus`, with its keyrings under
// `data_home`/keyrings, unlocked with `password`. start() returns once it owns
// org.freedesktop.secrets.
class Keyring {
 public:
  ~Keyring() { stop(); }
  bool start(const SessionBus& bus, const std::filesystem::path& home, const std::filesystem::path& data_home,
             const std::filesystem::path& runtime_dir, const std::string& password = "vesko-test-password");
  void stop();
  bool running() const { return pid_ > 0; }
  // The environment for secret-tool against this keyring.
  std::vector<std::string> tool_env() const { return env_; }
  // `secret-tool search --all` for these attributes: one entry per stored item, each the
  // item's lines ("label = ...", "secret = ...", "attribute.x = ...").
  std::vector<std::vector<std::string>> search(const std::vector<std::string>& attributes) const;
  // `secret-tool lookup`; nullopt when nothing is stored.
  std::optional<std::string> lookup(const std::vector<std::string>& attributes) const;

 private:
  pid_t pid_ = -1;
  const SessionBus* bus_ = nullptr;
  std::vector<std::string> env_;
};

// The tray host stand-in (tools/tray_peer) on the bus, talking JSON lines.
class TrayPeer {
 public:
  ~TrayPeer() { stop(); }
  bool start(const std::string& binary, const SessionBus& bus);
  void stop();
  // Sends one command line ("item", "menu", "click <label>").
  bool send(const std::string& line);
  // The next line whose "event" is `event` (lines of other events are kept for later);
  // nullopt after `limit`.
  std::optional<Json> next(const std::string& event, std::chrono::milliseconds limit = 10000ms);
  // Sends `command` and waits for its answer: `event`, or an "error" line (returned too).
  std::optional<Json> ask(const std::string& command, const std::string& event,
                          std::chrono::milliseconds limit = 10000ms);

 private:
  std::optional<Json> take(const std::string& event);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::vector<Json> seen_;
};

// The window manager's view, through xprop on `display`.
class WmView {
 public:
  explicit WmView(std::string display) : display_(std::move(display)) {}
  // The atoms of _NET_WM_STATE of a client window ("_NET_WM_STATE_ABOVE", ...).
  std::vector<std::string> state(long window) const;
  bool has_state(long window, const std::string& atom) const;
  // _NET_ACTIVE_WINDOW of the root window (0 when none).
  long active_window() const;
  // _NET_CLIENT_LIST_STACKING, bottom to top.
  std::vector<long> stacking() const;
  // Whether `upper` stands above `lower` in the stacking order (both must be listed).
  bool above(long upper, long lower) const;
  // Whether a window manager has announced itself (_NET_SUPPORTING_WM_CHECK).
  bool managed() const;
  std::vector<std::string> env() const { return {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"}; }

 private:
  std::string xprop(const std::vector<std::string>& args) const;
  std::string display_;
};

}  // namespace vesko::test::desktop
