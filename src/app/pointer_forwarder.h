// Pointer forwarding to the overlay page. The overlay ignores pointer input while it is
// click-through, so it never sees the pointer itself: a thread of its own looks every
// 33 ms and the tick sends "cursor-forward" to the overlay window while the pointer is
// over it (plus one event when it leaves).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"
#include "platform/desktop.h"
#include "platform/window_host.h"

namespace vesko {

inline constexpr std::string_view kCursorForwardEvent = "cursor-forward";
inline constexpr std::chrono::milliseconds kPointerPollPeriod{33};

// The event payload {inside, x, y}; a coordinate that is not finite is written as null.
Json cursor_forward_payload(bool inside, double x, double y);

// One tick of the loop at a time; keeps the last-inside flag between ticks. Runs on the
// main thread (it queries the window host).
class PointerForwarder {
 public:
  PointerForwarder(platform::WindowHost& windows, platform::PointerSource& pointer)
      : windows_(windows), pointer_(pointer) {}

  // Looks once and sends at most one event to the overlay window; returns the payload
  // it sent. Geometry is worked out in 64 bits; a window rectangle whose right or bottom
  // edge leaves the signed 32-bit range is treated like an unreadable one (tick skipped).
  std::optional<Json> tick();

  bool last_inside() const { return last_inside_; }

 private:
  platform::WindowHost& windows_;
  platform::PointerSource& pointer_;
  bool last_inside_ = false;
};

// The thread that paces the ticks. Each period it hands one tick to the main thread
// through post_to_main and never waits for it; while a tick is still queued (the main
// thread is busy) no second one is queued behind it.
class PointerThread {
 public:
  PointerThread(platform::WindowHost& windows, std::shared_ptr<PointerForwarder> forwarder,
                std::chrono::milliseconds period = kPointerPollPeriod);
  ~PointerThread();  // stops and joins
  PointerThread(const PointerThread&) = delete;
  PointerThread& operator=(const PointerThread&) = delete;

  // Starts the thread; false when it cannot be created. A second call does nothing.
  bool start();
  void stop();

 private:
  void run();

  platform::WindowHost& windows_;
  std::shared_ptr<PointerForwarder> forwarder_;
  std::chrono::milliseconds period_;
  std::shared_ptr<std::atomic<bool>> tick_queued_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vesko
