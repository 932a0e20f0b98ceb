// An EventSink that records every event it is given, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"

namespace vesko::test {

struct RecordedEvent {
  std::string target;  // "" for every window, else the window label
  std::string name;
  Json payload;
};

class FakeEventSink : public platform::EventSink {
 public:
  void emit_all(std::string_view event, const Json& payload) override { record("", event, payload); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    record(label, event, payload);
  }
  void forget(std::string_view event) override {
    std::lock_guard lk(mu_);
    forgotten_.emplace_back(event);
  }
  // The events whose kept state was dropped, in order.
  std::vector<std::string> forgotten() const {
    std::lock_guard lk(mu_);
    return forgotten_;
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Events with this name, in order.
  std::vector<RecordedEvent> named(std::string_view name) const {
    std::lock_guard lk(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::size_t count(std::string_view name) const { return named(name).size(); }
  // Waits until at least `n` events of this name were recorded; false on time-out.
  bool wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] {
      std::size_t c = 0;
      for (const auto& e : events_) c += e.name == name;
      return c >= n;
    });
  }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  void record(std::string_view target, std::string_view name, const Json& payload) {
    {
      std::lock_guard lk(mu_);
      events_.push_back({std::string(target), std::string(name), payload});
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> forgotten_;
};

}  // namespace vesko::test
