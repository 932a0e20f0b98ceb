// Background writes that "Wipe All Data" can stop. A feature that downloads or writes
// files on its own (pollers, retries, syncs on the workers) runs each piece of that work
// under a pass of its WriteHold. Before the wipe removes anything it holds every feature's
// writes and waits a bounded time for the passes out: from then on no new piece starts,
// and a running one sees the hold at its next step (its download's progress callback
// answers false, which cancels the transfer) and ends without writing more and without
// telling the user of a failure, for the service did not fail. The hold lasts until the
// process ends: the wipe restarts the application.
//
//   auto pass = hold.enter();
//   if (!pass) return stopped;                  // the wipe is under way
//   req.on_progress = [&](auto, auto) { return !hold.held(); };
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace vesko {

// The failure text of work that ended because the writes were held.
inline constexpr std::string_view kWritesHeld = "stopped: the data is being wiped";

class WriteHold {
 public:
  // One piece of work under way; it ends when the pass goes. A pass of no hold counts nothing.
  class Pass {
   public:
    explicit Pass(WriteHold* hold) : hold_(hold) {}
    Pass(Pass&& o) noexcept : hold_(o.hold_) { o.hold_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    WriteHold* hold_;
  };

  WriteHold() = default;
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

  // A pass for one piece of work; none once the writes are held.
  std::optional<Pass> enter();
  bool held() const;
  // From now on no new piece of work starts, and the running ones stop at their next step.
  void hold();
  // Waits until no piece of work runs, at most until `deadline`; true when none is left.
  bool wait_idle(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable idle_;
  bool held_ = false;
  std::size_t running_ = 0;
};

// A pass of `hold`, or one that counts nothing when there is no hold.
inline std::optional<WriteHold::Pass> enter_writes(const std::shared_ptr<WriteHold>& hold) {
  if (!hold) return WriteHold::Pass(nullptr);
  return hold->enter();
}

// True when `hold` exists and is held.
inline bool writes_held(const std::shared_ptr<WriteHold>& hold) { return hold && hold->held(); }

}  // namespace vesko
