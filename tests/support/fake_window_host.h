// A WindowHost for unit tests: windows held in memory, every operation recorded as
// "<op> <label>" (with its argument where it has one), chosen operations made to fail,
// events and main-thread posts kept for the test to inspect and run. Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/window_host.h"

namespace vesko::test {

// Keeps a fake desktop in memory so that tests can drive window code without a real one. A test
// seeds windows and picks operations to fail, the code under test then acts through the host
// interface, and the test reads back window state, recorded calls and events. Work posted to the
// main thread only queues up until the test runs it, so a test that waits for such work must keep
// draining the queue. One mutex guards the shared state, and posted functions and page watchers
// are called with it released.
struct FakeWindow {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool always_on_top = false;
  bool ignore_cursor = false;
  bool overlay_styles = false;
  double zoom = 1.0;
  // Setting this, the size or the scale to nullopt makes the matching query answer nullopt while
  // the window still exists, which a caller cannot tell from a failed query.
  std::optional<platform::PhysicalPosition> position = platform::PhysicalPosition{};
  std::optional<platform::PhysicalSize> size = platform::PhysicalSize{800, 600};
  std::optional<double> scale = 1.0;
};

struct FakeEvent {
  std::string target;  // "*" for every window, otherwise the label
  std::string event;
  Json payload;
};

class FakeWindowHost : public platform::WindowHost {
 public:
  void add_window(const std::string& label, FakeWindow w = {}) {
    std::lock_guard lk(mu_);
    // Replaces the whole state of a window already held under this label, and records no call.
    windows_[label] = w;
  }
  // A window that does not exist until create() makes it.
  void add_creatable(const std::string& label, FakeWindow w = {}) {
    std::lock_guard lk(mu_);
    // The entry stays after create() has copied it, so a window that was closed can be created
    // again and starts from this state, not from the one it had when it closed.
    creatable_[label] = w;
  }
  // The page of `label` starts listening to `event` (the caller plays the main thread).
  void page_listens(const std::string& label, const std::string& event) {
    std::vector<std::function<void(std::string_view, std::string_view)>> watchers;
    {
      std::lock_guard lk(mu_);
      // The watchers are copied so that they run without the lock. One that calls back into this
      // host would otherwise block on a mutex its own thread already holds.
      watchers = listen_watchers_;
    }
    for (auto& fn : watchers) fn(label, event);
  }
  void remove_window(const std::string& label) {
    std::lock_guard lk(mu_);
    windows_.erase(label);
  }
  // Makes the operation (e.g. "minimize", "set_position", "is_visible", "outer_size") fail.
  void fail(const std::string& op) {
    std::lock_guard lk(mu_);
    // The name must match the text the operation checks for, and it stays in the set for the life
    // of the host. A name that no operation checks, such as "exists", has no effect.
    failing_.insert(op);
  }
  template <class F>
  void edit(const std::string& label, F&& f) {
    std::lock_guard lk(mu_);
    // Runs under the lock, so `f` must not call this host. An unknown label throws
    // std::out_of_range here rather than adding a window.
    f(windows_.at(label));
  }
  FakeWindow window(const std::string& label) const {
    std::lock_guard lk(mu_);
    return windows_.at(label);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }
  std::vector<FakeEvent> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lk(mu_);
    events_.clear();
  }
  std::size_t posted_count() const {
    std::lock_guard lk(mu_);
    return posted_.size();
  }
  // Runs what was posted to the main thread so far (the caller plays the main thread).
  std::size_t run_posted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(mu_);
      // Taking the whole queue in one swap lets a running function post again without deadlock or
      // a changing loop. Such a post waits for the next run: with two queued and the first posting
      // a third, this returns 2 and posted_count() is then 1.
      batch.swap(posted_);
    }
    for (auto& fn : batch) fn();
    return batch.size();
  }

  // EventSink
  void emit_all(std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu_);
    // One entry stands for the broadcast however many windows exist, even when there are none.
    events_.push_back({"*", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu_);
    // An event for a window that does not exist is dropped without a trace, so a test expecting it
    // must add or create the window first.
    if (windows_.count(std::string(label))) events_.push_back({std::string(label), std::string(event), payload});
  }
  void forget(std::string_view event) override {
    std::lock_guard lk(mu_);
    // Only the name is noted; events already recorded under it stay in events_.
    forgotten_.emplace_back(event);
  }
  // The events whose kept state was dropped, in order.
  std::vector<std::string> forgotten() const {
    std::lock_guard lk(mu_);
    return forgotten_;
  }

  // WindowHost
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    posted_.push_back(std::move(fn));
  }
  bool exists(std::string_view label) const override {
    std::lock_guard lk(mu_);
    return windows_.count(std::string(label)) != 0;
  }
  bool create(std::string_view label) override {
    std::lock_guard lk(mu_);
    calls_.push_back("create " + std::string(label));
    // An existing window counts as success and keeps its state. This comes before the failure
    // check, so a scripted "create" failure shows only for a label that is not there yet.
    if (windows_.count(std::string(label))) return true;
    auto it = creatable_.find(std::string(label));
    if (it == creatable_.end() || failing_.count("create")) return false;
    windows_[it->first] = it->second;
    return true;
  }
  void on_page_listens(std::function<void(std::string_view label, std::string_view event)> fn) override {
    std::lock_guard lk(mu_);
    listen_watchers_.push_back(std::move(fn));
  }
  bool show(std::string_view label) override {
    return op("show", label, [](FakeWindow& w) { w.visible = true; });
  }
  bool hide(std::string_view label) override {
    return op("hide", label, [](FakeWindow& w) { w.visible = false; });
  }
  bool close(std::string_view label) override {
    std::lock_guard lk(mu_);
    calls_.push_back("close " + std::string(label));
    // The failure check comes first, so a scripted failure leaves the window in place. Closing an
    // unknown label erases nothing and also returns false.
    if (failing_.count("close") || !windows_.erase(std::string(label))) return false;
    return true;
  }
  bool focus(std::string_view label) override {
    // Focus changes no state, so the recorded call is the only sign of it.
    return op("focus", label, [](FakeWindow&) {});
  }
  bool minimize(std::string_view label) override {
    return op("minimize", label, [](FakeWindow& w) { w.minimized = true; });
  }
  bool toggle_maximize(std::string_view label) override {
    return op("toggle_maximize", label, [](FakeWindow& w) { w.maximized = !w.maximized; });
  }
  bool unminimize(std::string_view label) override {
    return op("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
  }
  std::optional<bool> is_visible(std::string_view label) const override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    // The queries leave no entry in calls_, so polling does not disturb a test that compares the
    // recorded operations.
    if (it == windows_.end() || failing_.count("is_visible")) return std::nullopt;
    return it->second.visible;
  }
  std::optional<platform::PhysicalPosition> outer_position(std::string_view label) const override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || failing_.count("outer_position")) return std::nullopt;
    return it->second.position;
  }
  std::optional<platform::PhysicalSize> outer_size(std::string_view label) const override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || failing_.count("outer_size")) return std::nullopt;
    return it->second.size;
  }
  bool set_position(std::string_view label, platform::PhysicalPosition pos) override {
    // The argument becomes part of the record: moving "main" to x 10, y 20 gives "set_position
    // main 10,20".
    return op(
        "set_position", label, [pos](FakeWindow& w) { w.position = pos; },
        std::to_string(pos.x) + "," + std::to_string(pos.y));
  }
  bool set_size(std::string_view label, platform::PhysicalSize size) override {
    return op(
        "set_size", label, [size](FakeWindow& w) { w.size = size; },
        std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  std::optional<double> scale_factor(std::string_view label) const override {
    std::lock_guard lk(mu_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || failing_.count("scale_factor")) return std::nullopt;
    return it->second.scale;
  }
  bool set_always_on_top(std::string_view label, bool on) override {
    return op(
        "set_always_on_top", label, [on](FakeWindow& w) { w.always_on_top = on; }, on ? "true" : "false");
  }
  bool set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return op(
        "set_ignore_cursor_events", label, [ignore](FakeWindow& w) { w.ignore_cursor = ignore; },
        ignore ? "true" : "false");
  }
  bool set_zoom(std::string_view label, double factor) override {
    std::string arg;
    // The factor is written as JSON number text, so a test must expect that form in the recorded
    // call.
    append_json_double(arg, factor);
    return op(
        "set_zoom", label, [factor](FakeWindow& w) { w.zoom = factor; }, arg);
  }
  bool apply_overlay_styles(std::string_view label) override {
    return op("apply_overlay_styles", label, [](FakeWindow& w) { w.overlay_styles = true; });
  }

 private:
  template <class F>
  bool op(const std::string& name, std::string_view label, F&& f, const std::string& arg = {}) {
    std::lock_guard lk(mu_);
    // Recorded before the checks, so calls() also lists attempts that failed or named a missing
    // window. An empty argument adds no trailing space.
    calls_.push_back(name + " " + std::string(label) + (arg.empty() ? "" : " " + arg));
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || failing_.count(name)) return false;
    // Runs under the lock and only on success, so a failed operation leaves the window unchanged.
    f(it->second);
    return true;
  }

  // Mutable so that const queries can lock it. It is not recursive: a method holding it must not
  // call another that locks.
  mutable std::mutex mu_;
  std::map<std::string, FakeWindow> windows_;
  std::map<std::string, FakeWindow> creatable_;
  std::vector<std::function<void(std::string_view, std::string_view)>> listen_watchers_;
  std::set<std::string> failing_;
  std::vector<std::string> calls_;
  std::vector<FakeEvent> events_;
  std::vector<std::string> forgotten_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace vesko::test
