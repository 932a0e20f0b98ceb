// A page host for tests: a scripted page in place of a page runtime. The test makes the
// page post bridge calls (with the key, from the top frame, on the page's address), and
// reads the answers and events the shell sent it. `on_event` lets a page react to an
// event as its script would. Main thread only, as every page host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/windows/page_host_windows.h"

namespace vesko::test {

class ScriptedPageHost final : public platform::PageHost {
 public:
  explicit ScriptedPageHost(std::string key) : key_(std::move(key)) {}

  // PageHost
  std::expected<void, std::string> create(HWND window, const WindowConfig& config,
                                          platform::PageHostCallbacks callbacks) override {
    window_ = window;
    config_ = config;
    callbacks_ = std::move(callbacks);
    return {};
  }
  void navigate(std::string_view uri) override {
    uri_ = std::string(uri);
    if (callbacks_.page_replaced) callbacks_.page_replaced();
  }
  void post_answer(std::string_view answer) override {
    const auto comma = answer.find(',');
    const std::int64_t id = std::stoll(std::string(answer.substr(0, comma)));
    answers_[id] = std::string(answer.substr(comma + 1));
  }
  void deliver_event(std::string_view event, std::string_view payload_json, std::function<void(bool)> done) override {
    events_.emplace_back(std::string(event), Json::parse(payload_json));
    if (on_event) on_event(events_.back().first, events_.back().second);
    if (done) done(true);
  }
  void evaluate(std::string_view, std::function<void(std::expected<std::string, std::string>)> done) override {
    if (done) done(std::string("null"));
  }
  void set_bounds(const RECT& bounds) override { bounds_ = bounds; }
  void set_visible(bool visible) override { visible_ = visible; }
  bool set_zoom(double factor) override {
    zoom_ = factor;
    return factor > 0;
  }
  void set_background(std::uint32_t rgb) override { background_ = rgb; }
  bool paint(HDC, const RECT&) override { return false; }

  // The page posts a call; answers its id. `key` and `uri` override the true ones.
  std::int64_t call(std::string_view cmd, Json args = Json::object(), std::optional<std::string> key = std::nullopt,
                    std::optional<std::string> uri = std::nullopt, bool main_frame = true) {
    const std::int64_t id = ++last_id_;
    const Json message{{"args", std::move(args)}, {"cmd", std::string(cmd)}, {"id", id}, {"key", key.value_or(key_)}};
    callbacks_.message(to_json(message), uri.value_or(uri_), main_frame);
    return id;
  }
  std::int64_t listen(std::string_view event) { return call("shell:listen", Json{{"event", std::string(event)}}); }
  // The answer text after "<id>," ("1,<JSON>" or "0,<JSON>"), once it came.
  std::optional<std::string> answer(std::int64_t id) const {
    auto it = answers_.find(id);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<std::pair<std::string, Json>>& events() const { return events_; }
  std::vector<Json> events_named(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& [e, p] : events_)
      if (e == name) out.push_back(p);
    return out;
  }
  const std::string& uri() const { return uri_; }
  const WindowConfig& config() const { return config_; }
  ServedPage serve(std::string_view uri) { return callbacks_.serve(uri); }
  std::uint32_t background() const { return background_; }
  bool visible() const { return visible_; }
  // A reload: a new document takes the page's place.
  void reload() {
    if (callbacks_.page_replaced) callbacks_.page_replaced();
  }

  std::function<void(const std::string& event, const Json& payload)> on_event;

 private:
  std::string key_;
  HWND window_ = nullptr;
  WindowConfig config_;
  platform::PageHostCallbacks callbacks_;
  std::string uri_;
  std::int64_t last_id_ = 0;
  std::map<std::int64_t, std::string> answers_;
  std::vector<std::pair<std::string, Json>> events_;
  RECT bounds_{};
  bool visible_ = false;
  double zoom_ = 1.0;
  std::uint32_t background_ = 0;
};

// Hosts for every window of a shell, kept by label so that a test reaches each page.
struct ScriptedPages {
  std::string key = "0123456789abcdef0123456789abcdef";
  std::map<std::string, ScriptedPageHost*, std::less<>> by_label;
  platform::PageHostFactory factory() {
    return [this](std::string_view label) {
      auto host = std::make_unique<ScriptedPageHost>(key);
      by_label[std::string(label)] = host.get();
      return host;
    };
  }
  ScriptedPageHost& operator[](std::string_view label) { return *by_label.find(label)->second; }
};

}  // namespace vesko::test
