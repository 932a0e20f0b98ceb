/*
 * Keeps the hold flag and the count of running passes under one mutex, so a piece of work is
 * either counted or refused. Call hold() before wait_idle(), or new work may start after the wait
 * succeeds.
 */
#include "common/write_hold.h"

namespace vesko {

WriteHold::Pass::~Pass() {
  // A moved-from pass has a null hold_, so each piece of work is subtracted once.
  if (!hold_) return;
  std::lock_guard lk(hold_->mu_);
  if (--hold_->running_ == 0) hold_->idle_.notify_all();
}

std::optional<WriteHold::Pass> WriteHold::enter() {
  std::lock_guard lk(mu_);
  if (held_) return std::nullopt;
  ++running_;
  return Pass(this);
}

bool WriteHold::held() const {
  std::lock_guard lk(mu_);
  return held_;
}

void WriteHold::hold() {
  std::lock_guard lk(mu_);
  held_ = true;
}

bool WriteHold::wait_idle(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lk(mu_);
  return idle_.wait_until(lk, deadline, [this] { return running_ == 0; });
}

}  // namespace vesko
