/*
 * Polls the pointer in two halves: a pacing thread posts ticks through the window host, and each
 * tick compares the pointer with the overlay's rectangle and emits the result. The last-inside
 * flag links one tick to the next, so leaving the overlay still produces an event. The mutex
 * guards the stop flag and the thread object; the queued flag is atomic because the pacing thread
 * sets it and the tick clears it.
 */
#include "app/pointer_forwarder.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "trade/overlay_placement.h"

namespace vesko {
namespace {

// JSON has no NaN or infinity. A scale of 0 would produce them: 0 / 0 is NaN and 5 / 0 is
// infinite.
Json coordinate(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json cursor_forward_payload(bool inside, double x, double y) {
  Json j = Json::object();
  j["inside"] = inside;
  j["x"] = coordinate(x);
  j["y"] = coordinate(y);
  return j;
}

std::optional<Json> PointerForwarder::tick() {
  if (!windows_.exists(kOverlayWindow)) return std::nullopt;

  const auto visible = windows_.is_visible(kOverlayWindow);
  // Unknown visibility counts as hidden. An overlay hidden under the pointer gets one leave event
  // at 0, 0, then nothing more.
  if (!visible.value_or(false)) {
    std::optional<Json> sent;
    if (last_inside_) {
      sent = cursor_forward_payload(false, 0.0, 0.0);
      windows_.emit_to(kOverlayWindow, kCursorForwardEvent, *sent);
    }
    last_inside_ = false;
    return sent;
  }

  const auto pos = windows_.outer_position(kOverlayWindow);
  const auto size = windows_.outer_size(kOverlayWindow);
  // Skipping leaves the last-inside flag as it was, so a leave event still due goes out on a later
  // tick.
  if (!pos || !size) return std::nullopt;

  double scale = windows_.scale_factor(kOverlayWindow).value_or(1.0);

  const auto pointer = pointer_.position();
  if (!pointer) return std::nullopt;

  const std::int64_t wx = pos->x;
  const std::int64_t wy = pos->y;
  const std::int64_t right = wx + static_cast<std::int64_t>(size->width);
  const std::int64_t bottom = wy + static_cast<std::int64_t>(size->height);
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (right > kMax || bottom > kMax) return std::nullopt;

  const std::int64_t px = pointer->x;
  const std::int64_t py = pointer->y;
  // The right and bottom edges are outside: with wx = 100 and a width of 200, 100 to 299 count as
  // inside and 300 does not.
  const bool inside = px >= wx && py >= wy && px < right && py < bottom;

  std::optional<Json> sent;
  if (inside || last_inside_) {
    // Physical pixels become window-relative logical ones: px = 250, wx = 100 and scale 1.5 give
    // 100. In a leave event the values can be negative or beyond the window's size.
    sent = cursor_forward_payload(inside, static_cast<double>(px - wx) / scale, static_cast<double>(py - wy) / scale);
    windows_.emit_to(kOverlayWindow, kCursorForwardEvent, *sent);
  }
  last_inside_ = inside;
  return sent;
}

PointerThread::PointerThread(platform::WindowHost& windows, std::shared_ptr<PointerForwarder> forwarder,
                             std::chrono::milliseconds period)
    : windows_(windows), forwarder_(std::move(forwarder)), period_(period) {}

PointerThread::~PointerThread() { stop(); }

bool PointerThread::start() {
  std::lock_guard lk(mu_);
  // A running thread gives true. After stop() the answer is false, as the stop flag is never
  // reset.
  if (thread_.joinable() || stopping_) return thread_.joinable();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PointerThread::stop() {
  std::thread t;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // Moved out under the lock but joined outside it: run() needs the mutex to see the flag and
    // leave, so joining with it held would deadlock. A second stop() finds nothing to join.
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (t.joinable()) t.join();
}

void PointerThread::run() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (cv_.wait_for(lk, period_, [this] { return stopping_; })) break;
    if (tick_queued_->exchange(true)) continue;  // the previous tick has not run yet
    // The host may run the work right here, and stop() must be able to take the mutex meanwhile.
    lk.unlock();
    // The tick holds its own references, so it may still run after this object is gone.
    windows_.post_to_main([forwarder = forwarder_, queued = tick_queued_] {
      // Cleared before the tick, so an exception in the tick cannot leave the flag set and block
      // later ones.
      queued->store(false);
      forwarder->tick();
    });
    lk.lock();
  }
}

}  // namespace vesko
