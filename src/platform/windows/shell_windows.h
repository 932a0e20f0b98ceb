// The Win32 desktop shell: the windows of the window table by label, each with its page
// host, the checked page bridge (bridge_core) and event delivery, the tray, the pointer, the
// opener and the clipboard. Every window call runs on the main thread, the thread that
// made the shell and runs its message loop; other threads go through post_to_main, which
// posts to a message-only window of the shell.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_delivery.h"
#include "platform/shell.h"
#include "platform/windows/desktop_windows.h"
#include "platform/windows/page_host_windows.h"
#include "platform/windows/tray_windows.h"

namespace vesko::platform {

class WindowsShell final : public Shell {
 public:
  // Registers the window classes and makes the message-only window, on the calling thread,
  // which becomes the main thread.
  static std::expected<std::unique_ptr<WindowsShell>, std::string> create(ShellOptions options, PageHostFactory hosts);
  ~WindowsShell() override;
  WindowsShell(const WindowsShell&) = delete;
  WindowsShell& operator=(const WindowsShell&) = delete;

  void set_dispatcher(Dispatcher* dispatcher) override { dispatcher_ = dispatcher; }
  void set_image_handler(ImageHandler handler) override;
  std::expected<void, std::string> create_windows() override;
  int run() override;
  void quit(int code) override;
  // A left click on the icon chooses the first entry; the right button opens the menu.
  std::expected<void, std::string> create_tray(const TrayEntries& entries, std::string_view tooltip,
                                               std::function<void(std::string_view id)> on_menu) override;

  // WindowHost
  void post_to_main(std::function<void()> fn) override;
  bool exists(std::string_view label) const override;
  bool create(std::string_view label) override;
  void on_page_listens(std::function<void(std::string_view label, std::string_view event)> fn) override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool close(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool minimize(std::string_view label) override;
  bool toggle_maximize(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) const override;
  std::optional<PhysicalPosition> outer_position(std::string_view label) const override;
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;
  bool set_position(std::string_view label, PhysicalPosition pos) override;
  bool set_size(std::string_view label, PhysicalSize size) override;
  std::optional<double> scale_factor(std::string_view label) const override;
  bool set_always_on_top(std::string_view label, bool on) override;
  bool set_ignore_cursor_events(std::string_view label, bool ignore) override;
  bool set_zoom(std::string_view label, double factor) override;
  bool apply_overlay_styles(std::string_view label) override;

  // EventSink (any thread)
  void emit_all(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  // PointerSource (any thread): GetCursorPos, physical screen pixels.
  std::optional<PointerPosition> position() override;
  // Opener and Clipboard (any thread).
  std::expected<void, std::string> open(const std::string& target) override { return opener_.open(target); }
  std::expected<void, std::string> set_text(const std::string& text) override { return clipboard_.set_text(text); }

  // For this layer and its tests: the window's handle (null when it does not exist), its
  // page host, what reached its page, the tray, and the bridge key.
  HWND native_window(std::string_view label) const;
  PageHost* page_host(std::string_view label) const;
  std::optional<DeliveryStats> delivery_stats(std::string_view label) const;
  const WindowsTray& tray() const { return tray_; }
  const std::string& bridge_key() const { return key_; }
  bool on_main_thread() const { return ::GetCurrentThreadId() == main_thread_; }

  struct Window;

 private:
  WindowsShell(ShellOptions options, PageHostFactory hosts);
  std::expected<void, std::string> start();
  Window* find(std::string_view label) const;
  std::expected<void, std::string> create_window(const WindowConfig& config);
  void window_destroyed(HWND hwnd);
  void run_posted();
  void page_message(Window& w, std::string_view text, std::string_view uri, bool main_frame);
  void page_listens(Window& w, const std::string& event, bool listen);
  void offer_event(Window& w, PendingEvent e);
  void deliver(Window& w, PendingEvent e);
  ServedPage serve(std::string_view uri);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  ShellOptions options_;
  PageHostFactory hosts_;
  std::string key_;
  Dispatcher* dispatcher_ = nullptr;
  std::mutex image_mu_;
  ImageHandler image_handler_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::function<void(std::string_view, std::string_view)>> listen_watchers_;
  DWORD main_thread_ = 0;
  HWND messages_ = nullptr;  // message-only: post_to_main and quit
  HICON icon_ = nullptr;
  bool owns_icon_ = false;
  std::mutex posted_mu_;
  std::deque<std::function<void()>> posted_;
  std::atomic<bool> wake_pending_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  WindowsTray tray_;
  WindowsOpener opener_;
  WindowsClipboard clipboard_;
};

}  // namespace vesko::platform
