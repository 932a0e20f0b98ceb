// A ProcessSpawner whose children live in memory: the test feeds their output, ends them
// and sees what was written to them. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/wait_until.h"

namespace vesko::test {

// The state of one child, shared by the test and the FakeChild handed to the code under test. One
// mutex guards all that changes, and the test can still look at it after the FakeChild is
// destroyed.
class FakeChildControl {
 public:
  explicit FakeChildControl(int pid) : pid_(pid) {}
  int pid() const { return pid_; }

  void push_stdout(const std::string& bytes) { push(out_, bytes); }
  void push_stderr(const std::string& bytes) { push(err_, bytes); }
  // The child ends by itself with this code; its streams end.
  void exit(int code) {
    std::lock_guard lk(mu_);
    exit_code_ = code;
    // Bytes pushed earlier stay readable; only when they are used up do readers get 0.
    out_.closed = err_.closed = true;
    cv_.notify_all();
  }

  std::string stdin_data() const {
    std::lock_guard lk(mu_);
    return stdin_;
  }
  bool stdin_closed() const {
    std::lock_guard lk(mu_);
    return stdin_closed_;
  }
  bool terminated() const {
    std::lock_guard lk(mu_);
    return terminated_;
  }
  bool ended() const {
    std::lock_guard lk(mu_);
    return exit_code_.has_value();
  }

  // ---- used by FakeChild ----
  struct Stream {
    std::deque<char> bytes;
    bool closed = false;
  };
  void write_stdin(std::string_view b) {
    std::lock_guard lk(mu_);
    stdin_.append(b);
  }
  void close_stdin() {
    std::lock_guard lk(mu_);
    stdin_closed_ = true;
  }
  // Blocks until there is a byte or the stream is closed, then takes what is there, up to `len`.
  // With "hello" pushed and a `len` of 4, the reads give "hell" and "o"; the next one waits, or
  // returns 0 once closed.
  std::size_t read(bool err, char* buf, std::size_t len) {
    std::unique_lock lk(mu_);
    Stream& s = err ? err_ : out_;
    cv_.wait(lk, [&] { return !s.bytes.empty() || s.closed; });
    std::size_t n = 0;
    while (n < len && !s.bytes.empty()) {
      buf[n++] = s.bytes.front();
      s.bytes.pop_front();
    }
    return n;
  }
  // Never blocks and uses nothing up: after the end, each call gives the same code.
  std::optional<int> try_wait() {
    std::lock_guard lk(mu_);
    return exit_code_;
  }
  void terminate() {
    std::lock_guard lk(mu_);
    // A child that has already ended keeps its own code, and terminated() stays false. Otherwise
    // the code is 137, the shell's form for death by signal 9.
    if (!exit_code_) {
      terminated_ = true;
      exit_code_ = 128 + 9;
    }
    out_.closed = err_.closed = true;
    cv_.notify_all();
  }

 private:
  void push(Stream& s, const std::string& bytes) {
    std::lock_guard lk(mu_);
    s.bytes.insert(s.bytes.end(), bytes.begin(), bytes.end());
    // Readers of both streams wait on the same condition, so waking just one could pick the reader
    // whose stream got nothing.
    cv_.notify_all();
  }
  int pid_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string stdin_;
  bool stdin_closed_ = false;
  Stream out_, err_;
  std::optional<int> exit_code_;
  bool terminated_ = false;
};

class FakeChild : public platform::ChildProcess {
 public:
  explicit FakeChild(std::shared_ptr<FakeChildControl> c) : c_(std::move(c)) {}
  int pid() const override { return c_->pid(); }
  std::expected<void, std::string> write_stdin(std::string_view bytes) override {
    c_->write_stdin(bytes);
    return {};
  }
  void close_stdin() override { c_->close_stdin(); }
  std::expected<std::size_t, std::string> read_stdout(char* buf, std::size_t len) override {
    return c_->read(false, buf, len);
  }
  std::expected<std::size_t, std::string> read_stderr(char* buf, std::size_t len) override {
    return c_->read(true, buf, len);
  }
  std::optional<int> try_wait() override { return c_->try_wait(); }
  std::expected<void, std::string> terminate() override {
    c_->terminate();
    return {};
  }

 private:
  std::shared_ptr<FakeChildControl> c_;
};

class FakeSpawner : public platform::ProcessSpawner {
 public:
  std::expected<std::unique_ptr<platform::ChildProcess>, std::string> spawn(
      const platform::SpawnOptions& options) override {
    int now = ++in_spawn_;
    int seen = max_in_spawn_.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
    // this thread's count is stored or another has stored one at least as high.
    while (now > seen && !max_in_spawn_.compare_exchange_weak(seen, now)) {
    }
    // Sleeps before taking the mutex, so that concurrent spawns really overlap and the test can
    // read the records meanwhile.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    std::shared_ptr<FakeChildControl> control;
    {
      std::lock_guard lk(mu_);
      // Recorded before the failure check, so refused attempts count in spawn_count(). They add no
      // child, so after one the indexes of spawns() and child() no longer match.
      spawns_.push_back(options);
      if (fail_) {
        --in_spawn_;
        return std::unexpected(*fail_);
      }
      // Pids count up from 4242, and a failed spawn uses none.
      control = std::make_shared<FakeChildControl>(next_pid_++);
      children_.push_back(control);
    }
    cv_.notify_all();
    --in_spawn_;
    return std::make_unique<FakeChild>(control);
  }

  void fail_with(std::string text) {
    std::lock_guard lk(mu_);
    // Stays in force for every later spawn; children already started are not affected.
    fail_ = std::move(text);
  }
  void set_delay(std::chrono::milliseconds d) { delay_ = d; }
  std::vector<platform::SpawnOptions> spawns() const {
    std::lock_guard lk(mu_);
    return spawns_;
  }
  std::size_t spawn_count() const {
    std::lock_guard lk(mu_);
    return spawns_.size();
  }
  std::shared_ptr<FakeChildControl> child(std::size_t i) const {
    std::lock_guard lk(mu_);
    // An index not reached yet gives null, so a test can poll for a child that is still to be
    // spawned.
    return i < children_.size() ? children_[i] : nullptr;
  }
  int max_concurrent_spawns() const { return max_in_spawn_.load(); }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<platform::SpawnOptions> spawns_;
  std::vector<std::shared_ptr<FakeChildControl>> children_;
  std::optional<std::string> fail_;
  std::chrono::milliseconds delay_{0};
  int next_pid_ = 4242;
  std::atomic<int> in_spawn_{0};
  std::atomic<int> max_in_spawn_{0};
};

}  // namespace vesko::test
