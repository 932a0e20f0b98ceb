/*
 * Runs coroutines on worker threads that share one io_context, keeps blocking work on separate
 * pools, and provides waits during which a coroutine holds no thread. The lock and the wake-up
 * signal work alike: each queues a completion per waiter under a mutex, and whoever ends the wait
 * takes it out and calls it after releasing the mutex. For a coroutine that call posts the
 * resumption to its own executor.
 */
#include "common/runtime.h"

#include <algorithm>

namespace vesko {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    // The work guard keeps run() from returning while nothing is queued, so the threads live until
    // stop().
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

// Must not be called on a worker, since a thread cannot join itself. The workers are joined before
// the blocking pool is stopped.
void Runtime::stop() {
  std::call_once(stopped_, [this] {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    blocking_.stop();
    blocking_.join();
  });
}

BlockingLane::BlockingLane(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}

BlockingLane::~BlockingLane() { stop(); }

void BlockingLane::stop() {
  std::call_once(stopped_, [this] {
    pool_.stop();
    pool_.join();
  });
}

Task<void> SerialLock::lock() {
  auto ex = co_await asio::this_coro::executor;
  auto initiation = [this, ex](auto handler) {
    // std::function needs a copyable target and the handler can only be moved, so it is held by
    // shared pointer.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto resume = [shared, ex] { asio::post(ex, [shared]() mutable { (*shared)(); }); };
    {
      std::lock_guard lk(mu_);
      if (held_) {
        waiters_.push_back(std::move(resume));
        return;
      }
      held_ = true;
    }
    resume();
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
}

// Queues in the same line as lock(), so both kinds of waiter are served in order of arrival. It
// blocks the thread, so the holder must be able to reach unlock() without that thread.
void SerialLock::lock_blocking() {
  auto handed = std::make_shared<std::promise<void>>();
  {
    std::lock_guard lk(mu_);
    if (!held_) {
      held_ = true;
      return;
    }
    waiters_.push_back([handed] { handed->set_value(); });
  }
  handed->get_future().wait();
}

void SerialLock::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lk(mu_);
    // `held_` is cleared only when nobody waits; otherwise a newcomer could overtake the queue.
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();  // the lock stays held: it passes to the next waiter
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

std::chrono::milliseconds Backoff::after(unsigned failures) const {
  std::chrono::milliseconds wait = first;
  // With the defaults, 3 failures give 20 seconds, and 6 reach 160 and are cut to 120. Stopping at
  // `max` also keeps a large count from overflowing.
  for (unsigned i = 1; i < failures && wait < max; ++i) wait *= 2;
  return std::min(wait, max);
}

Task<void> retry_blocking(Runtime& runtime, std::function<bool()> attempt, Backoff backoff) {
  for (unsigned failures = 1;; ++failures) {
    auto job = attempt;  // named: a closure made inside co_await is destroyed twice by GCC 12
    if (co_await runtime.run_blocking(std::move(job))) co_return;
    co_await sleep_for(backoff.after(failures));
  }
}

// One wait in progress. An empty `complete` means the wait has ended, so a wake-up and a time-out
// cannot both finish it.
struct Notify::Waiter {
  explicit Waiter(asio::any_io_executor ex) : timer(ex), executor(ex) {}
  asio::steady_timer timer;
  asio::any_io_executor executor;
  std::function<void(bool)> complete;  // set while waiting; taken by whoever ends the wait
};

void Notify::notify_one() {
  std::shared_ptr<Waiter> w;
  std::function<void(bool)> complete;
  {
    std::lock_guard lk(mu_);
    while (!waiters_.empty()) {
      w = std::move(waiters_.front());
      waiters_.pop_front();
      if (w->complete) break;
      w.reset();
    }
    if (!w) {
      pending_ = true;
      return;
    }
    complete = std::move(w->complete);
    w->complete = nullptr;
    // The timer's handler still runs after this, finds `complete` empty and returns.
    w->timer.cancel();
  }
  complete(true);
}

bool Notify::has_pending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

bool Notify::try_take() {
  std::lock_guard lk(mu_);
  const bool was = pending_;
  pending_ = false;
  return was;
}

Task<bool> Notify::wait_for(std::chrono::steady_clock::duration timeout) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, ex, timeout](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto complete = [shared, ex](bool woken) { asio::post(ex, [shared, woken]() mutable { (*shared)(woken); }); };
        std::unique_lock lk(mu_);
        if (pending_) {
          pending_ = false;
          lk.unlock();
          complete(true);
          return;
        }
        auto w = std::make_shared<Waiter>(ex);
        w->complete = std::move(complete);
        waiters_.push_back(w);
        w->timer.expires_after(timeout);
        // The error code is ignored because cancelling comes too late for a timer that has already
        // expired; `complete` alone decides who won. Capturing `w` keeps the waiter alive until
        // the handler has run.
        w->timer.async_wait([this, w](const asio::error_code&) {
          std::function<void(bool)> c;
          {
            std::lock_guard lk2(mu_);
            if (!w->complete) return;  // already woken
            c = std::move(w->complete);
            w->complete = nullptr;
            std::erase(waiters_, w);
          }
          c(false);
        });
      },
      asio::use_awaitable);
}

Task<void> Notify::wait() {
  // Not written as `while (!co_await ...)`: GCC 12 miscompiles a co_await in a loop
  // condition (the sanitizer build traps there).
  for (;;) {
    // A time-out just starts another round. A wake-up that falls between two rounds is kept in
    // `pending_` and ends the next one at once.
    bool woken = co_await wait_for(std::chrono::hours(24));
    if (woken) co_return;
  }
}

}  // namespace vesko
