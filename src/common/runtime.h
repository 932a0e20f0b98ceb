// The asynchronous runtime: one io_context run by a small worker pool for asynchronous
// commands and background tasks (C++20 coroutines on asio::awaitable), and a separate pool
// for blocking work (HTTP transfers, zip extraction, large file and database work).
#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace vesko {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a coroutine on the workers; an exception that escapes it is swallowed
  // (tasks report their own failures).
  template <class F>
  void spawn(F&& make_task) {
    asio::co_spawn(io_, std::forward<F>(make_task), [](std::exception_ptr) {});
  }

  // Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own
  // executor with the result. An exception thrown by `fn` is rethrown in the coroutine.
  template <class F, class R = std::invoke_result_t<F&>>
  Task<R> run_blocking(F fn);

  // Fire-and-forget blocking work.
  void post_blocking(std::function<void()> fn) { asio::post(blocking_, std::move(fn)); }

  // Stops the workers and the blocking pool and joins them. Idempotent.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::once_flag stopped_;
};

// A small pool of its own for one class of blocking work (the account server's requests),
// so that however long that class waits on its peer it holds no thread another class
// needs. Work queues for a free thread of the lane; the awaiting coroutine waits on its
// own executor.
class BlockingLane {
 public:
  explicit BlockingLane(std::size_t threads);
  ~BlockingLane();
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  // Like Runtime::run_blocking, on the lane's threads.
  template <class F, class R = std::invoke_result_t<F&>>
  Task<R> run(F fn);

  // Stops the lane and joins its threads (work already running finishes first). Idempotent.
  void stop();

 private:
  asio::thread_pool pool_;
  std::once_flag stopped_;
};

// Sleeps on a steady timer of the calling coroutine's executor.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// How long to wait before the next try of work that keeps failing: `first` after the
// first failure, twice as long after each further one, never longer than `max`.
struct Backoff {
  std::chrono::milliseconds first{5000};
  std::chrono::milliseconds max{120000};
  // The wait after `failures` failures in a row (1 for the first).
  std::chrono::milliseconds after(unsigned failures) const;
};

// Runs `attempt` on the blocking pool until it answers true, waiting on the runtime (no
// thread held) between tries as `backoff` says.
Task<void> retry_blocking(Runtime& runtime, std::function<bool()> attempt, Backoff backoff);

// A wake-up signal that stores at most one pending wake-up: wake-ups given while nobody
// waits collapse into one, which ends the next wait at once.
class Notify {
 public:
  void notify_one();
  // Waits for a wake-up or the time-out; true when woken.
  Task<bool> wait_for(std::chrono::steady_clock::duration timeout);
  Task<void> wait();
  bool has_pending() const;
  // Takes the pending wake-up, if any, without waiting.
  bool try_take();

 private:
  struct Waiter;
  mutable std::mutex mu_;
  bool pending_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Unbounded multi-producer channel. After close() sends fail, and receivers drain what
// is queued and then get nullopt.
template <class T>
class Channel {
 public:
  // False when the channel is closed (the value is dropped).
  bool send(T value) {
    std::function<void(std::optional<T>)> h;
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      if (!receivers_.empty()) {
        h = std::move(receivers_.front());
        receivers_.pop_front();
      } else {
        queue_.push_back(std::move(value));
        return true;
      }
    }
    h(std::move(value));
    return true;
  }

  void close() {
    std::deque<std::function<void(std::optional<T>)>> waiting;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      if (!queue_.empty()) return;  // receivers are only waiting when the queue is empty
      waiting.swap(receivers_);
    }
    for (auto& h : waiting) h(std::nullopt);
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  std::optional<T> try_recv() {
    std::lock_guard lk(mu_);
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  Task<std::optional<T>> recv() {
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [this, ex](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto complete = [shared, ex](std::optional<T> v) {
            asio::post(ex, [shared, v = std::move(v)]() mutable { (*shared)(std::move(v)); });
          };
          std::unique_lock lk(mu_);
          if (!queue_.empty()) {
            T v = std::move(queue_.front());
            queue_.pop_front();
            lk.unlock();
            complete(std::move(v));
          } else if (closed_) {
            lk.unlock();
            complete(std::nullopt);
          } else {
            receivers_.push_back(std::move(complete));
          }
        },
        asio::use_awaitable);
  }

 private:
  mutable std::mutex mu_;
  bool closed_ = false;
  std::deque<T> queue_;
  std::deque<std::function<void(std::optional<T>)>> receivers_;
};

// A lock handed from one holder to the next in arrival order. Coroutines wait for it on
// their own executor (lock), so a waiter never holds a blocking-pool thread; a caller
// that already runs on a blocking thread may take it with lock_blocking.
class SerialLock {
 public:
  Task<void> lock();
  void lock_blocking();
  void unlock();

 private:
  std::mutex mu_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

// One piece of blocking work at a time, joined by everyone who asks while it runs. The
// first caller runs the work on the blocking pool; callers that arrive meanwhile wait on
// their own executor (never on a pool thread) and get the same result. A caller that is
// already on a blocking thread may use run_here, which runs the work inline or, while
// another caller's work runs, waits for its result.
template <class T>
class SingleFlight {
 public:
  template <class F>
  Task<T> run(Runtime& runtime, F job);

  template <class F>
  T run_here(F job);

  bool running() const {
    std::lock_guard lk(mu_);
    return running_;
  }

 private:
  using Waiter = std::function<void(std::exception_ptr, std::shared_ptr<const T>)>;

  // True when the caller became the owner; otherwise `waiter` was queued.
  bool claim_or_wait(Waiter waiter) {
    std::lock_guard lk(mu_);
    if (running_) {
      waiters_.push_back(std::move(waiter));
      return false;
    }
    running_ = true;
    return true;
  }

  void finish(std::exception_ptr err, std::shared_ptr<const T> value) {
    std::vector<Waiter> waiting;
    {
      std::lock_guard lk(mu_);
      running_ = false;
      waiting.swap(waiters_);
    }
    for (auto& w : waiting) w(err, value);
  }

  template <class F>
  std::pair<std::exception_ptr, std::shared_ptr<const T>> invoke(F& job) {
    try {
      return {nullptr, std::make_shared<const T>(job())};
    } catch (...) {
      return {std::current_exception(), nullptr};
    }
  }

  mutable std::mutex mu_;
  bool running_ = false;
  std::vector<Waiter> waiters_;
};

template <class T>
template <class F>
Task<T> SingleFlight<T>::run(Runtime& runtime, F job) {
  auto ex = co_await asio::this_coro::executor;
  using Joined = std::pair<std::exception_ptr, std::shared_ptr<const T>>;
  // Named initiation (see run_blocking). Completes with a null value for the owner.
  auto initiation = [this, ex](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    Waiter waiter = [shared, ex](std::exception_ptr err, std::shared_ptr<const T> value) {
      asio::post(ex, [shared, err, value]() mutable { (*shared)(Joined{err, value}); });
    };
    if (claim_or_wait(waiter)) asio::post(ex, [shared]() mutable { (*shared)(Joined{nullptr, nullptr}); });
  };
  Joined joined = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Joined)>(std::move(initiation),
                                                                                             asio::use_awaitable);
  if (joined.first) std::rethrow_exception(joined.first);
  if (joined.second) co_return *joined.second;

  auto work = [this, job = std::move(job)]() mutable { return invoke(job); };
  Joined mine;
  try {
    mine = co_await runtime.run_blocking(std::move(work));
  } catch (...) {
    mine = Joined{std::current_exception(), nullptr};
  }
  finish(mine.first, mine.second);
  if (mine.first) std::rethrow_exception(mine.first);
  co_return *mine.second;
}

template <class T>
template <class F>
T SingleFlight<T>::run_here(F job) {
  auto promise = std::make_shared<std::promise<std::shared_ptr<const T>>>();
  auto future = promise->get_future();
  Waiter waiter = [promise](std::exception_ptr err, std::shared_ptr<const T> value) {
    if (err)
      promise->set_exception(err);
    else
      promise->set_value(std::move(value));
  };
  if (!claim_or_wait(std::move(waiter))) return *future.get();
  auto [err, value] = invoke(job);
  finish(err, value);
  if (err) std::rethrow_exception(err);
  return *value;
}

namespace detail {

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor with the
// result; an exception thrown by `fn` is rethrown in the coroutine.
template <class F, class R>
Task<R> run_on_pool(asio::thread_pool& pool, F fn) {
  auto ex = co_await asio::this_coro::executor;
  using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  // A named initiation: GCC 12 destroys a lambda temporary that is created inside a
  // co_await expression and passed by value to a coroutine twice.
  auto initiation = [&pool, ex, fn = std::move(fn)](auto handler) mutable {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    asio::post(pool, [ex, shared, fn = std::move(fn)]() mutable {
      std::exception_ptr err;
      std::optional<Result> value;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          value.emplace();
        } else {
          value.emplace(fn());
        }
      } catch (...) {
        err = std::current_exception();
      }
      asio::post(ex, [shared, err, value = std::move(value)]() mutable { (*shared)(err, std::move(value)); });
    });
  };
  auto result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<Result>)>(
          std::move(initiation), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace detail

template <class F, class R>
Task<R> Runtime::run_blocking(F fn) {
  co_return co_await detail::run_on_pool<F, R>(blocking_, std::move(fn));
}

template <class F, class R>
Task<R> BlockingLane::run(F fn) {
  co_return co_await detail::run_on_pool<F, R>(pool_, std::move(fn));
}

}  // namespace vesko
