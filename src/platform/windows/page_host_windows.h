// The page of one window of the Win32 shell, behind an interface: the shell owns the window
// and the bridge's checks (bridge_core); a page host shows the page inside the window and
// carries the bridge's texts both ways. A webview host would implement it over its runtime;
// this build ships the host without a page runtime, and the tests use a scripted one.
//
// Every call runs on the main thread, and every callback is made there too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/served_page.h"
#include "platform/window_config.h"

namespace vesko::platform {

// What a page host tells its shell.
struct PageHostCallbacks {
  // The page posted a bridge message (the call's JSON text with the key); `current_uri` is
  // the address of the page that posted it, `main_frame` whether it came from the top frame.
  std::function<void(std::string_view text, std::string_view current_uri, bool main_frame)> message;
  // A new document took the window's place (load, reload, crash).
  std::function<void()> page_replaced;
  // Answers a request of the app origin or of the item-img scheme, by its address.
  std::function<ServedPage(std::string_view uri)> serve;
};

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Starts in `window` (the shell's window, already created).
  virtual std::expected<void, std::string> create(HWND window, const WindowConfig& config,
                                                  PageHostCallbacks callbacks) = 0;
  virtual void navigate(std::string_view uri) = 0;
  // Hands one bridge answer text ("<id>,1,<JSON>" / "<id>,0,<JSON>") to the page.
  virtual void post_answer(std::string_view answer) = 0;
  // Calls the page's event function with the event's name and the payload's JSON text;
  // `done` runs once the page ran it (true) or could not (false).
  virtual void deliver_event(std::string_view event, std::string_view payload_json,
                             std::function<void(bool ran)> done) = 0;
  // Runs a script in the page; `done` gets its result's JSON text or an error.
  virtual void evaluate(std::string_view script, std::function<void(std::expected<std::string, std::string>)> done) = 0;
  // The page's area in the window's client coordinates, and whether it is shown.
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual bool set_zoom(double factor) = 0;
  // The colour shown until the page paints (0x00RRGGBB).
  virtual void set_background(std::uint32_t rgb) = 0;
  // Paints the part of the window the host draws itself (WM_PAINT); false when the host
  // paints nothing and the window keeps its background.
  virtual bool paint(HDC dc, const RECT& client) = 0;
};

// Makes the page host of the window `label`.
using PageHostFactory = std::function<std::unique_ptr<PageHost>(std::string_view label)>;

// The host of this build: it paints the window in its page colour with the words "this
// build has no page runtime", and tells the app log so once. `log` takes that line.
PageHostFactory no_runtime_page_hosts(std::function<void(const std::string& line)> log);

inline constexpr std::string_view kNoPageRuntimeText = "this build has no page runtime";

// "#rrggbb" as 0x00RRGGBB; `fallback` for anything else.
std::uint32_t parse_page_colour(std::string_view text, std::uint32_t fallback);

}  // namespace vesko::platform
