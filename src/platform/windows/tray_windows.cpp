/*
 * Shows a notification-area icon with a popup menu, owned by a hidden window whose procedure turns
 * shell messages into the two callbacks. create() builds the menu, the window and the icon in that
 * order; once the menu exists, a failure undoes the work through remove(), which also serves the
 * destructor. The window carries a pointer to its WindowsTray, so the object has to stay at its
 * address while the window lives.
 */
#include <windows.h>

#include <shellapi.h>

#include "common/win_text.h"
#include "platform/windows/tray_windows.h"

namespace vesko::platform {
namespace {

constexpr wchar_t kTrayClass[] = L"VeskoTrayWindow";

bool register_tray_class(WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kTrayClass;
  // A class left registered by an earlier create() is accepted, since remove() destroys the window
  // but not the class.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

WindowsTray::~WindowsTray() { remove(); }

std::expected<void, std::string> WindowsTray::create(const std::vector<std::pair<std::string, std::string>>& entries,
                                                     std::string_view tooltip, HICON icon,
                                                     std::function<void(std::string_view id)> on_menu,
                                                     std::function<void()> on_click) {
  if (window_) return std::unexpected(std::string("the tray icon exists already"));
  if (!register_tray_class(&WindowsTray::proc)) return std::unexpected(win::last_error_text("tray window class"));
  menu_ = ::CreatePopupMenu();
  if (!menu_) return std::unexpected(win::last_error_text("tray menu"));
  ids_.clear();
  for (const auto& [id, text] : entries) {
    // Pushing first makes ids_.size() the command id: the first entry gets 1, the third gets 3.
    ids_.push_back(id);
    const std::wstring wtext = win::widen(text);
    // Command ids start at 1: TrackPopupMenu answers 0 for "nothing chosen".
    if (!::AppendMenuW(menu_, MF_STRING | MF_ENABLED, ids_.size(), wtext.c_str())) {
      // The error text is taken before remove(), whose own calls could replace the last error.
      auto error = win::last_error_text("tray menu entry " + id);
      remove();
      return std::unexpected(error);
    }
  }
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"VESKO tray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (!window_) {
    auto error = win::last_error_text("tray window");
    remove();
    return std::unexpected(error);
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // The handle is kept for adding the icon again and is not destroyed by this class, so the
  // caller's icon must stay valid until remove().
  icon_ = icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
  tooltip_ = win::widen(tooltip);
  on_menu_ = std::move(on_menu);
  on_click_ = std::move(on_click);
  if (!add_icon()) {
    auto error = win::last_error_text("tray icon");
    remove();
    return std::unexpected(error);
  }
  return {};
}

bool WindowsTray::add_icon() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = window_;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kCallbackMessage;
  nid.hIcon = icon_;
  wcsncpy_s(nid.szTip, tooltip_.c_str(), _TRUNCATE);
  if (!::Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  // The version is set after each successful add; proc() depends on it, because it reads the event
  // and the anchor point from the version 4 layout.
  nid.uVersion = NOTIFYICON_VERSION_4;
  (void)::Shell_NotifyIconW(NIM_SETVERSION, &nid);
  ++added_;
  return true;
}

void WindowsTray::remove() {
  if (window_) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = window_;
    nid.uID = kIconId;
    (void)::Shell_NotifyIconW(NIM_DELETE, &nid);
    ::DestroyWindow(window_);
    window_ = nullptr;
  }
  if (menu_) {
    ::DestroyMenu(menu_);
    menu_ = nullptr;
  }
}

void WindowsTray::open_menu(int x, int y) {
  // The menu closes when the user clicks elsewhere only while its owner is in front.
  ::SetForegroundWindow(window_);
  const UINT chosen = static_cast<UINT>(
      ::TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, x, y,
                       0, window_, nullptr));
  ::PostMessageW(window_, WM_NULL, 0, 0);
  // Command id n stands for ids_[n - 1]; 0, a menu closed without a choice, calls nothing.
  if (chosen >= 1 && chosen <= ids_.size() && on_menu_) on_menu_(ids_[chosen - 1]);
}

LRESULT CALLBACK WindowsTray::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null while the window is being created, as the pointer is stored afterwards; such messages go
  // to DefWindowProcW.
  auto* self = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Zero is excluded because a failed registration leaves taskbar_created_ at 0, which is also
  // WM_NULL, the message open_menu() posts.
  if (self && msg == self->taskbar_created_ && msg != 0) {
    // A new taskbar knows no icon; one that announced itself again may still hold ours.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    (void)::Shell_NotifyIconW(NIM_DELETE, &nid);
    (void)self->add_icon();
    return 0;
  }
  if (self && msg == kCallbackMessage) {
    // NOTIFYICON_VERSION_4: the event in the low word of lParam, the anchor point in wParam.
    const UINT event = LOWORD(lp);
    // The cast through short keeps the sign for a monitor left of or above the primary one: 0xFF38
    // is -200, not 65336.
    const int x = static_cast<short>(LOWORD(wp));
    const int y = static_cast<short>(HIWORD(wp));
    if (event == WM_CONTEXTMENU) {
      self->open_menu(x, y);
    } else if (event == NIN_SELECT || event == NIN_KEYSELECT) {
      // The left button's release (it also arrives as WM_LBUTTONUP, which is not taken,
      // so that one click acts once).
      if (self->on_click_) self->on_click_();
    }
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace vesko::platform
