// The Linux desktop shell: GTK 3 windows with WebKitGTK webviews on X11, the page and
// image schemes, the checked page bridge, events, the tray, the pointer, the opener and
// the clipboard. Every window call runs on the main thread (the GTK main loop); other
// threads go through post_to_main. No toolkit header leaks out of this file.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/dispatcher.h"
#include "platform/event_delivery.h"
#include "platform/linux/pointer_linux.h"
#include "platform/linux/tray_linux.h"
#include "platform/shell.h"
#include "platform/window_host.h"

namespace vesko::platform {

class LinuxShell final : public Shell {
 public:
  // Forces the X11 backend and initialises GTK; fails without a display.
  static std::expected<void, std::string> init_toolkit();
  // Registers the schemes and the shared web context. init_toolkit must have succeeded.
  static std::expected<std::unique_ptr<LinuxShell>, std::string> create(ShellOptions options);
  ~LinuxShell() override;

  LinuxShell(const LinuxShell&) = delete;
  LinuxShell& operator=(const LinuxShell&) = delete;

  void set_dispatcher(Dispatcher* dispatcher) override { dispatcher_ = dispatcher; }
  void set_image_handler(ImageHandler handler) override;

  std::expected<void, std::string> create_windows() override;
  int run() override;
  void quit(int code) override;

  // The indicator reports no clicks on the icon itself.
  std::expected<void, std::string> create_tray(const TrayEntries& entries, std::string_view tooltip,
                                               std::function<void(std::string_view id)> on_menu) override;

  // What reached the window's page so far (events run, state events replaced by newer
  // ones); nullopt when the window does not exist.
  std::optional<DeliveryStats> delivery_stats(std::string_view label) const;

  // Counts of bridge calls refused (any reason), for diagnostics.
  std::uint64_t refused_calls() const { return refused_.load(); }
  const std::string& bridge_key() const { return key_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // The toolkit objects of a window (GtkWindow*, WebKitWebView*), nullptr when it does not
  // exist. For code of this layer and its tests only.
  void* native_window(std::string_view label) const;
  void* native_webview(std::string_view label) const;
  void* native_tray_menu() const { return tray_.menu(); }  // GtkMenu*, once the tray exists

  // WindowHost
  void post_to_main(std::function<void()> fn) override;
  bool exists(std::string_view label) const override;
  bool create(std::string_view label) override;
  void on_page_listens(std::function<void(std::string_view label, std::string_view event)> fn) override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool close(std::string_view label) override;
  bool focus(std::string_view label) override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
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
  void forget(std::string_view event) override;

  // PointerSource (any thread): the pointer in physical screen pixels.
  std::optional<PointerPosition> position() override { return pointer_.position(); }
  // Opener (any thread): http(s) URLs and existing local folders only.
  std::expected<void, std::string> open(const std::string& target) override;
  // Clipboard (any thread; taken to the main thread).
  std::expected<void, std::string> set_text(const std::string& text) override;

  struct Window;  // toolkit state of one window

 private:
  explicit LinuxShell(ShellOptions options);
  Window* find(std::string_view label) const;
  std::expected<void, std::string> create_window(const WindowConfig& config);
  void apply_input_shape(Window& w);
  // The bridge's scripts and its message handler for the window's content manager.
  void attach_bridge(Window& w);
  // The page of `w` subscribed to (on) or ended a subscription to `event`.
  void page_listens(Window& w, std::string_view event, bool on);
  // A new document took the place of `w`'s page.
  void page_replaced(Window& w);
  // Once no page is loading any more, soon hands the heap's free pages back to the system.
  void page_loaded();

  friend struct ShellCallbacks;
  friend struct ShellEvents;
  friend struct ShellBridge;

  ShellOptions options_;
  std::string key_;
  Dispatcher* dispatcher_ = nullptr;
  ImageHandler image_handler_;
  std::mutex image_mutex_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::thread::id main_thread_;
  void* web_context_ = nullptr;  // WebKitWebContext*
  void* icon_pixbuf_ = nullptr;  // GdkPixbuf*
  void* session_bus_ = nullptr;  // GDBusConnection*, held while the shell runs
  std::vector<std::function<void(std::string_view, std::string_view)>> listen_watchers_;
  LatestEvents latest_;  // main thread only
  std::atomic<std::uint64_t> refused_{0};
  int exit_code_ = 0;
  unsigned trim_timer_ = 0;  // the pending hand-back of free heap pages, if any
  LinuxTray tray_;
  LinuxPointer pointer_;
};

}  // namespace vesko::platform
