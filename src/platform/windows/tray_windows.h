// The tray icon of the Win32 shell (Shell_NotifyIconW, NOTIFYICON_VERSION_4) with its popup
// menu. It lives on a hidden top-level window of its own: only top-level windows hear the
// "TaskbarCreated" broadcast, after which the icon is added again (the taskbar restarted).
// Main thread only.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko::platform {

class WindowsTray {
 public:
  WindowsTray() = default;
  ~WindowsTray();
  WindowsTray(const WindowsTray&) = delete;
  WindowsTray& operator=(const WindowsTray&) = delete;

  // The icon with its entries (id, text) in order. A right click (the context menu) opens
  // the menu, a chosen entry reaches `on_menu`; a left click reaches `on_click`.
  std::expected<void, std::string> create(const std::vector<std::pair<std::string, std::string>>& entries,
                                          std::string_view tooltip, HICON icon,
                                          std::function<void(std::string_view id)> on_menu,
                                          std::function<void()> on_click);
  void remove();

  bool exists() const { return window_ != nullptr; }
  HWND window() const { return window_; }  // the tray's own hidden window
  UINT icon_id() const { return kIconId; }
  // How many times the icon was added (once, then once per "TaskbarCreated").
  int times_added() const { return added_; }

 private:
  static constexpr UINT kIconId = 1;
  static constexpr UINT kCallbackMessage = WM_APP + 17;
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool add_icon();
  void open_menu(int x, int y);

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  std::wstring tooltip_;
  std::vector<std::string> ids_;
  std::function<void(std::string_view)> on_menu_;
  std::function<void()> on_click_;
  int added_ = 0;
};

}  // namespace vesko::platform
