// The updater window follows the update phases: it appears with the first "downloading"
// of an update (either path) and goes away once "up-to-date" or "error" has been on screen
// for a moment, so the user can read it. A new download in the meantime keeps it open.
//
// The window (and its page) is not made at start: an application that never updates never
// pays for it. It is made hidden once a check finds a newer version, so that its page has
// loaded (in the web process the other windows share) by the time the download brings it
// up; a download without such a check makes it then. Its page learns the phases from
// "updater-status" alone and starts listening only once it has loaded, possibly after the
// status that brought the window up; so whenever the page starts listening it is sent the
// newest status again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "platform/window_host.h"

namespace vesko::updates {

inline constexpr std::string_view kUpdaterWindow = "updater";
inline constexpr std::chrono::milliseconds kUpdaterHideDelay{3000};

class UpdaterWindow {
 public:
  // Runs `fn` once `delay` has passed (on any thread).
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  UpdaterWindow(platform::WindowHost& windows, Scheduler after);

  // Given every "updater-status" payload before it is sent, from any thread.
  void on_status(const Json& payload);

  // A newer version is known: makes the window, hidden, unless it was made already.
  void prepare();

  // What a page that starts listening now is sent: the newest status, carrying the newest
  // release version sent so far when it has none of its own. Nullopt before any status.
  std::optional<Json> replay() const;

 private:
  void page_listens(std::string_view label, std::string_view event);

  platform::WindowHost& windows_;
  Scheduler after_;
  mutable std::mutex mu_;
  bool shown_ = false;
  bool made_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Json> last_;
  std::string last_version_;
};

}  // namespace vesko::updates
