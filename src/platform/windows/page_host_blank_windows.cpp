/*
 * Fills a window with its page colour and a short notice where a page would be shown. The factory
 * makes one such host per window and logs the notice once for all of them. Navigation, bridge
 * answers and bounds are ignored, while calls that carry a `done` callback still complete, so no
 * caller waits for a page that cannot reply.
 */
#include <windows.h>

#include <atomic>

#include "common/win_text.h"
#include "platform/windows/page_host_windows.h"

namespace vesko::platform {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shows the window in its page colour and says why there is no page. Bridge texts have
// no page to reach: events are answered as not run, scripts as failed.
class NoRuntimePageHost final : public PageHost {
 public:
  std::expected<void, std::string> create(HWND window, const WindowConfig& config, PageHostCallbacks) override {
    window_ = window;
    transparent_ = config.transparent;
    // Black when the configured colour is missing or malformed.
    background_ = parse_page_colour(config.background, 0x000000);
    return {};
  }
  void navigate(std::string_view) override {}
  void post_answer(std::string_view) override {}
  void deliver_event(std::string_view, std::string_view, std::function<void(bool)> done) override {
    // Runs before deliver_event returns, so the caller must be ready for its callback inside the
    // call.
    if (done) done(false);
  }
  void evaluate(std::string_view, std::function<void(std::expected<std::string, std::string>)> done) override {
    if (done) done(std::unexpected(std::string(kNoPageRuntimeText)));
  }
  void set_bounds(const RECT&) override {}
  void set_visible(bool) override {}
  bool set_zoom(double factor) override { return factor > 0; }
  void set_background(std::uint32_t rgb) override {
    background_ = rgb;
    // Without the check, a null window would make InvalidateRect repaint every window on the
    // desktop.
    if (window_) ::InvalidateRect(window_, nullptr, TRUE);
  }
  // A transparent window (the overlay) stays see-through: its page would draw its panels.
  bool paint(HDC dc, const RECT& client) override {
    if (transparent_) return false;
    // COLORREF keeps red in the low byte, the reverse of 0x00RRGGBB, so the channels are taken
    // apart and passed to RGB.
    const COLORREF colour = RGB((background_ >> 16) & 0xFF, (background_ >> 8) & 0xFF, background_ & 0xFF);
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &client, brush);
    ::DeleteObject(brush);
    // The channel sum runs from 0 to 765 and picks a readable text colour: #808080 gives 384 and
    // white text, #818181 gives 387 and black.
    const int lightness = ((background_ >> 16) & 0xFF) + ((background_ >> 8) & 0xFF) + (background_ & 0xFF);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, lightness > 384 ? RGB(0, 0, 0) : RGB(255, 255, 255));
    RECT text_rect = client;
    const std::wstring text = win::widen(kNoPageRuntimeText);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_rect,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    return true;
  }

 private:
  HWND window_ = nullptr;
  bool transparent_ = false;
  std::uint32_t background_ = 0;
};

}  // namespace

std::uint32_t parse_page_colour(std::string_view text, std::uint32_t fallback) {
  if (text.size() != 7 || text[0] != '#') return fallback;
  std::uint32_t v = 0;
  for (size_t i = 1; i < 7; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return fallback;
    // Each digit shifts the earlier ones up four bits, so "#1a2B3c" becomes 0x1A2B3C.
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

PageHostFactory no_runtime_page_hosts(std::function<void(const std::string& line)> log) {
  // Shared, because a std::function can be copied and all copies must agree on whether the line
  // was logged.
  auto said = std::make_shared<std::atomic<bool>>(false);
  return [log = std::move(log), said](std::string_view) -> std::unique_ptr<PageHost> {
    // exchange returns the old value, so only the first caller sees false and logs.
    if (log && !said->exchange(true)) log(std::string(kNoPageRuntimeText) + ": the windows show no pages");
    return std::make_unique<NoRuntimePageHost>();
  };
}

}  // namespace vesko::platform
