// The window host of the core without windows (VESKO_HEADLESS=1): every window call
// fails, events go nowhere, posted work runs at once.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/window_host.h"

namespace vesko {

// Stands in for a real window host and holds no state, so an answer never depends on the label or
// on earlier calls. Commands answer false and queries answer nullopt, which callers handle as a
// window that does not exist: the pointer tick stops at its first check, and the start step that
// needs the overlay reports its error.
class NoWindows final : public platform::WindowHost {
 public:
  void emit_all(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  // The work runs on the calling thread and is finished when this returns, so a caller must not
  // hold a lock that `fn` takes. An exception from `fn` reaches the caller.
  void post_to_main(std::function<void()> fn) override { fn(); }
  bool exists(std::string_view) const override { return false; }
  bool show(std::string_view) override { return false; }
  bool hide(std::string_view) override { return false; }
  bool close(std::string_view) override { return false; }
  bool focus(std::string_view) override { return false; }
  bool minimize(std::string_view) override { return false; }
  bool toggle_maximize(std::string_view) override { return false; }
  bool unminimize(std::string_view) override { return false; }
  std::optional<bool> is_visible(std::string_view) const override { return std::nullopt; }
  std::optional<platform::PhysicalPosition> outer_position(std::string_view) const override { return std::nullopt; }
  std::optional<platform::PhysicalSize> outer_size(std::string_view) const override { return std::nullopt; }
  bool set_position(std::string_view, platform::PhysicalPosition) override { return false; }
  bool set_size(std::string_view, platform::PhysicalSize) override { return false; }
  std::optional<double> scale_factor(std::string_view) const override { return std::nullopt; }
  bool set_always_on_top(std::string_view, bool) override { return false; }
  bool set_ignore_cursor_events(std::string_view, bool) override { return false; }
  bool set_zoom(std::string_view, double) override { return false; }
  bool apply_overlay_styles(std::string_view) override { return false; }
};

}  // namespace vesko
