// The application's windows, addressed by label. Every call runs on the main thread;
// other threads go through post_to_main.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_sink.h"

namespace vesko::platform {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};
struct PhysicalSize {
  unsigned width = 0;
  unsigned height = 0;
};

class WindowHost : public EventSink {
 public:
  // Runs `fn` on the main thread soon. Never blocks.
  virtual void post_to_main(std::function<void()> fn) = 0;

  virtual bool exists(std::string_view label) const = 0;
  // Creates a window of the window table that is made on first use rather than at start
  // (hidden; nothing else changes when it exists already). True once it exists.
  virtual bool create(std::string_view label) { return exists(label); }
  // `fn` runs on the main thread each time the page of a window starts listening to an
  // event, with the window's label and the event: a page loaded (or reloaded) after an
  // event was sent can be given the state it missed.
  virtual void on_page_listens(std::function<void(std::string_view label, std::string_view event)> fn) { (void)fn; }
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool close(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  virtual bool minimize(std::string_view label) = 0;
  virtual bool toggle_maximize(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) const = 0;
  virtual std::optional<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual bool set_position(std::string_view label, PhysicalPosition pos) = 0;
  virtual bool set_size(std::string_view label, PhysicalSize size) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) const = 0;
  virtual bool set_always_on_top(std::string_view label, bool on) = 0;
  virtual bool set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual bool set_zoom(std::string_view label, double factor) = 0;
  // show and focus with the shell's own description of a failure.
  virtual std::expected<void, std::string> show_window(std::string_view label) {
    if (show(label)) return {};
    return std::unexpected(std::string("show failed"));
  }
  virtual std::expected<void, std::string> focus_window(std::string_view label) {
    if (focus(label)) return {};
    return std::unexpected(std::string("focus failed"));
  }
  // Tool-window styles of the overlay: no taskbar button, no activation on click.
  virtual bool apply_overlay_styles(std::string_view label) = 0;
};

}  // namespace vesko::platform
