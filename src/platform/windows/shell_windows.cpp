/*
 * Runs the application's windows on one thread and connects each to the page inside it. Work from
 * other threads is queued by post_to_main and run by the message loop, woken through a
 * message-only window. Page messages go through the bridge check to the dispatcher, and answers
 * come back through the window's host. Events travel from emit_all or emit_to to the window's
 * delivery state, which decides when the next one goes out. Deferred work carries a window's label
 * and looks it up again when it runs, because the window may have been destroyed meanwhile.
 */
#include <windows.h>

#include <cmath>
#include <cstdio>

#include "common/win_text.h"
#include "platform/bridge_core.h"
#include "platform/windows/shell_windows.h"

namespace vesko::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"VeskoWindow";
constexpr wchar_t kMessageClass[] = L"VeskoMessages";
// Both messages are posted to the message-only window and handled in message_proc, not in
// window_proc.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
// The icon of the executable's resources (the application icon).
constexpr WORD kAppIconResource = 1;

// A class that is already registered counts as success, so a second shell in the same process can
// start. The class then keeps the procedure and icon of its first registration.
bool register_class(const wchar_t* name, WNDPROC proc, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The application icon: the executable's own, else the configuration's pixels, else none.
HICON make_icon(const std::optional<WindowIcon>& pixels, bool& owned) {
  owned = false;
  // An icon loaded with LR_SHARED belongs to the system and must not be destroyed, so `owned`
  // stays false on this path.
  if (HICON own = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource),
                                                  IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED)))
    return own;
  // The buffer must hold exactly four bytes per pixel: a 32 by 32 icon needs 4096. Anything else
  // gives no icon instead of a read past the end.
  if (!pixels || pixels->width == 0 || pixels->height == 0 ||
      pixels->rgba.size() != std::size_t{pixels->width} * pixels->height * 4)
    return nullptr;
  // GDI keeps 32-bit pixels as blue, green, red, alpha, so the first and third bytes trade places:
  // 10 20 30 FF becomes 30 20 10 FF.
  std::vector<std::uint8_t> bgra(pixels->rgba.size());
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = pixels->rgba[i + 2];
    bgra[i + 1] = pixels->rgba[i + 1];
    bgra[i + 2] = pixels->rgba[i];
    bgra[i + 3] = pixels->rgba[i + 3];
  }
  HBITMAP colour =
      ::CreateBitmap(static_cast<int>(pixels->width), static_cast<int>(pixels->height), 1, 32, bgra.data());
  HBITMAP mask = ::CreateBitmap(static_cast<int>(pixels->width), static_cast<int>(pixels->height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  // CreateIconIndirect copies both bitmaps, so they are deleted below whether or not it succeeds.
  HICON icon = (colour && mask) ? ::CreateIconIndirect(&info) : nullptr;
  if (colour) ::DeleteObject(colour);
  if (mask) ::DeleteObject(mask);
  owned = icon != nullptr;
  return icon;
}

// 96 DPI is a scale of 1, so 144 DPI gives 1.5.
double system_scale() {
  const UINT dpi = ::GetDpiForSystem();
  return dpi ? dpi / 96.0 : 1.0;
}

// Rounds to the nearest pixel: 801 at a scale of 1.25 is 1001.25 and becomes 1001.
int to_physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

// The state of one native window. The HWND's user data holds a raw pointer to it, so its address
// must stay fixed while the handle lives; the map therefore stores it behind a unique_ptr.
struct WindowsShell::Window {
  WindowsShell* shell = nullptr;
  WindowConfig config;
  HWND hwnd = nullptr;
  std::unique_ptr<PageHost> host;
  WindowEvents events;
  bool hide_on_close = false;
};

WindowsShell::WindowsShell(ShellOptions options, PageHostFactory hosts)
    : options_(std::move(options)), hosts_(std::move(hosts)) {
  key_ = options_.bridge_key.empty() ? make_bridge_key() : options_.bridge_key;
}

std::expected<std::unique_ptr<WindowsShell>, std::string> WindowsShell::create(ShellOptions options,
                                                                               PageHostFactory hosts) {
  // When start() fails, the unique_ptr runs the destructor, which copes with a shell that is only
  // partly set up.
  std::unique_ptr<WindowsShell> shell(new WindowsShell(std::move(options), std::move(hosts)));
  if (auto ok = shell->start(); !ok) return std::unexpected(ok.error());
  return shell;
}

std::expected<void, std::string> WindowsShell::start() {
  main_thread_ = ::GetCurrentThreadId();
  // The icon must exist before the classes are registered, because the window class carries it.
  icon_ = make_icon(options_.icon, owns_icon_);
  if (!register_class(kWindowClass, &WindowsShell::window_proc, icon_) ||
      !register_class(kMessageClass, &WindowsShell::message_proc, nullptr))
    return std::unexpected(win::last_error_text("cannot register the window classes"));
  // HWND_MESSAGE makes a window that is not shown and only receives messages. Its user data is set
  // after creation, so message_proc sees a null pointer for the messages sent while it is being
  // created.
  messages_ = ::CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  if (!messages_) return std::unexpected(win::last_error_text("cannot create the message window"));
  ::SetWindowLongPtrW(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return {};
}

WindowsShell::~WindowsShell() {
  // Cleared first, so that deferred work holding a copy of this flag stops before it touches the
  // shell.
  alive_->store(false);
  tray_.remove();
  // Clearing the user data makes window_proc pass the remaining messages to the default handler.
  // Otherwise WM_NCDESTROY would reach window_destroyed, which erases from windows_ while this
  // loop walks it and posts a quit message.
  for (auto& [label, w] : windows_) {
    if (w->hwnd) {
      ::SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
      ::DestroyWindow(w->hwnd);
    }
  }
  windows_.clear();
  if (messages_) ::DestroyWindow(messages_);
  // Destroyed after the windows that use it, and only when make_icon built it from pixels.
  if (icon_ && owns_icon_) ::DestroyIcon(icon_);
}

void WindowsShell::set_image_handler(ImageHandler handler) {
  std::lock_guard lk(image_mu_);
  image_handler_ = std::move(handler);
}

// ---- the loop and post_to_main ----

void WindowsShell::post_to_main(std::function<void()> fn) {
  {
    std::lock_guard lk(posted_mu_);
    posted_.push_back(std::move(fn));
  }
  // One wake-up message covers every function queued before it runs.
  if (!wake_pending_.exchange(true)) ::PostMessageW(messages_, kRunPosted, 0, 0);
}

void WindowsShell::run_posted() {
  // The flag is cleared before the queue is taken. A function queued after the swap then finds it
  // false and posts a new wake-up; clearing it later could leave that function waiting with no
  // message to run it. The worst case of this order is a wake-up that finds an empty queue.
  wake_pending_.store(false);
  std::deque<std::function<void()>> batch;
  {
    // Taking the whole queue lets the functions run without the lock, so they may call
    // post_to_main themselves. What they add waits for the next wake-up, which lets other window
    // messages in between.
    std::lock_guard lk(posted_mu_);
    batch.swap(posted_);
  }
  for (auto& fn : batch) fn();
}

int WindowsShell::run() {
  MSG msg;
  int code = 0;
  for (;;) {
    // GetMessageW returns 0 for WM_QUIT, whose wParam is the exit code, and -1 for an error, which
    // ends the loop with code 1.
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) {
      code = 1;
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return code;
}

// PostQuitMessage acts on the calling thread's queue, so the request goes through the message
// window to make the main thread call it.
void WindowsShell::quit(int code) { ::PostMessageW(messages_, kQuit, static_cast<WPARAM>(code), 0); }

LRESULT CALLBACK WindowsShell::message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<WindowsShell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == kRunPosted) {
    self->run_posted();
    return 0;
  }
  if (msg == kQuit) {
    ::PostQuitMessage(static_cast<int>(wp));
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- windows ----

std::expected<void, std::string> WindowsShell::create_windows() {
  // Labels that already have a window are skipped, so a repeated call makes no duplicates. The
  // first failure ends the loop, and windows made before it stay.
  for (const auto& config : options_.windows) {
    if (!config.create || find(config.label)) continue;
    if (auto ok = create_window(config); !ok) return ok;
  }
  return {};
}

bool WindowsShell::create(std::string_view label) {
  // An existing window counts as success and is left as it is. A new one starts hidden whatever
  // its configuration says, and the caller shows it with show(). An unknown label gives false.
  if (find(label)) return true;
  for (const auto& config : options_.windows) {
    if (config.label != label) continue;
    WindowConfig hidden = config;
    hidden.visible = false;
    return create_window(hidden).has_value();
  }
  return false;
}

std::expected<void, std::string> WindowsShell::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->config = config;
  for (const auto& l : options_.hide_on_close) w->hide_on_close = w->hide_on_close || l == config.label;

  DWORD style = WS_CLIPCHILDREN;
  style |= config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable && config.resizable) style |= WS_MAXIMIZEBOX;
  if (config.resizable) style |= WS_THICKFRAME;
  DWORD ex = 0;
  if (config.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
  if (config.always_on_top) ex |= WS_EX_TOPMOST;
  // A transparent window is layered: the parts its page leaves clear show what lies below.
  if (config.transparent) ex |= WS_EX_LAYERED;

  // Configured sizes and positions are logical units and are scaled by the system DPI: 800 by 600
  // at 1.5 asks for an outer size of 1200 by 900 pixels.
  const double scale = system_scale();
  const int width = to_physical(config.width, scale);
  const int height = to_physical(config.height, scale);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  // An explicit position needs both coordinates. With only one of them, centring applies if it is
  // set, else the system's default.
  if (config.x && config.y) {
    x = to_physical(*config.x, scale);
    y = to_physical(*config.y, scale);
  } else if (config.center) {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centres in the work area, which leaves out the taskbar: with a work area from 0 to 1920 and
    // a width of 1200, x is 360.
    x = work.left + ((work.right - work.left) - width) / 2;
    y = work.top + ((work.bottom - work.top) - height) / 2;
  }
  const std::wstring title = win::widen(config.title);
  HWND hwnd = ::CreateWindowExW(ex, kWindowClass, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) {
    // Without a desktop to show it on (a session with no display) the system gives no reason.
    const DWORD code = ::GetLastError();
    const std::string what = "cannot create the window " + config.label;
    return std::unexpected(code ? win::error_text(what, code) : what + " (the system gave no reason)");
  }
  // Messages sent during CreateWindowExW arrive before the pointer below is attached, and
  // window_proc gives them to the default handler.
  w->hwnd = hwnd;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
  // A layered window stays invisible until its attributes are set, so this has to happen before it
  // is shown.
  if (config.transparent) {
    // Pure magenta is the colour key: what the window paints in it is see-through.
    ::SetLayeredWindowAttributes(hwnd, RGB(255, 0, 255), 255, LWA_COLORKEY | LWA_ALPHA);
  }

  // The pointer stays valid when ownership moves into the map. The entry is added before the host
  // is created, so a callback that looks the label up can already find it.
  Window* raw = w.get();
  windows_.emplace(config.label, std::move(w));
  if (hosts_) raw->host = hosts_(config.label);
  if (raw->host) {
    PageHostCallbacks callbacks;
    // Capturing `raw` ties these callbacks to the Window that owns the host; they must not be
    // called after it is erased.
    callbacks.message = [this, raw](std::string_view text, std::string_view uri, bool main_frame) {
      page_message(*raw, text, uri, main_frame);
    };
    callbacks.page_replaced = [raw] { raw->events.reset(); };
    callbacks.serve = [this](std::string_view uri) { return serve(uri); };
    // On failure the user data is cleared before the window is destroyed, so WM_NCDESTROY does not
    // reach window_destroyed. That would erase the entry itself and, if this was the last window,
    // end the message loop. The entry is erased by hand instead.
    if (auto ok = raw->host->create(hwnd, config, std::move(callbacks)); !ok) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      ::DestroyWindow(hwnd);
      windows_.erase(config.label);
      return std::unexpected("cannot start the page of the window " + config.label + ": " + ok.error());
    }
    RECT client{};
    ::GetClientRect(hwnd, &client);
    // Size and background are set before navigation, so the page starts loading into a host that
    // already has both.
    raw->host->set_bounds(client);
    raw->host->set_background(parse_page_colour(config.background, 0x000000));
    raw->host->navigate(app_page_uri(config.url));
  }
  if (config.visible) {
    ::ShowWindow(hwnd, config.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (raw->host) raw->host->set_visible(true);
  }
  return {};
}

WindowsShell::Window* WindowsShell::find(std::string_view label) const {
  // std::less<> lets the map compare a string_view directly, without building a std::string. The
  // pointer returned is good only until that window is destroyed.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

HWND WindowsShell::native_window(std::string_view label) const {
  const Window* w = find(label);
  return w ? w->hwnd : nullptr;
}

PageHost* WindowsShell::page_host(std::string_view label) const {
  const Window* w = find(label);
  return w ? w->host.get() : nullptr;
}

std::optional<DeliveryStats> WindowsShell::delivery_stats(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  return w->events.stats();
}

void WindowsShell::window_destroyed(HWND hwnd) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->hwnd != hwnd) continue;
    it->second->hwnd = nullptr;
    // Erasing frees the Window and its page host and invalidates the iterator, hence the break.
    windows_.erase(it);
    break;
  }
  // The loop ends by itself once the last window is gone.
  if (windows_.empty()) ::PostQuitMessage(0);
}

LRESULT CALLBACK WindowsShell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null while the window is being created and once its user data has been cleared for
  // destruction.
  auto* w = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!w) return ::DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CLOSE:
      // The window is only hidden, so its page and its entry in windows_ remain and show() can
      // bring it back.
      if (w->hide_on_close) {
        ::ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      break;  // DefWindowProc destroys it
    case WM_SIZE:
      if (w->host) {
        RECT client{};
        ::GetClientRect(hwnd, &client);
        w->host->set_bounds(client);
      }
      break;
    case WM_ERASEBKGND:
      // Claims the background is already erased; WM_PAINT covers the whole client area, and a
      // separate erase would flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT client{};
      ::GetClientRect(hwnd, &client);
      // The host paints first. If there is none or it declines, the area is filled with the colour
      // key for a transparent window, which makes it see-through, and with black for others.
      if (!w->host || !w->host->paint(dc, client)) {
        HBRUSH brush = ::CreateSolidBrush(w->config.transparent ? RGB(255, 0, 255) : RGB(0, 0, 0));
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
      }
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DPICHANGED: {
      // Per-monitor awareness: take the size the system proposes for the new monitor.
      const RECT* proposed = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                     proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // This frees the Window behind `w`, so nothing after it may use `w`. The shell pointer is
      // read before the call.
      w->shell->window_destroyed(hwnd);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

bool WindowsShell::exists(std::string_view label) const { return find(label) != nullptr; }

void WindowsShell::on_page_listens(std::function<void(std::string_view, std::string_view)> fn) {
  // Watchers are kept for the shell's lifetime and cannot be removed; an empty function is
  // dropped, since calling it later would throw.
  if (fn) listen_watchers_.push_back(std::move(fn));
}

// A window that carries WS_EX_NOACTIVATE, as apply_overlay_styles sets it, is shown without taking
// activation from the window in use.
bool WindowsShell::show(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  ::ShowWindow(w->hwnd, (::GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
  if (w->host) w->host->set_visible(true);
  return true;
}

bool WindowsShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  ::ShowWindow(w->hwnd, SW_HIDE);
  if (w->host) w->host->set_visible(false);
  return true;
}

bool WindowsShell::close(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  // Destroys the window directly without sending WM_CLOSE, so hide_on_close does not apply here.
  // By the time it returns, window_destroyed has normally erased the entry and `w` is dangling.
  return ::DestroyWindow(w->hwnd) != 0;
}

bool WindowsShell::focus(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  // SetFocus answers the window that had the focus before, which may be none.
  ::SetForegroundWindow(w->hwnd);
  ::SetFocus(w->hwnd);
  // Windows may refuse to change the foreground window, so the result is read back. Either
  // keyboard focus or foreground status counts as success.
  return ::GetFocus() == w->hwnd || ::GetForegroundWindow() == w->hwnd;
}

bool WindowsShell::minimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  ::ShowWindow(w->hwnd, SW_MINIMIZE);
  return true;
}

bool WindowsShell::toggle_maximize(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  ::ShowWindow(w->hwnd, ::IsZoomed(w->hwnd) ? SW_RESTORE : SW_MAXIMIZE);
  return true;
}

bool WindowsShell::unminimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  // Checked first because SW_RESTORE would also bring a maximized window back to its normal size.
  if (::IsIconic(w->hwnd)) ::ShowWindow(w->hwnd, SW_RESTORE);
  return true;
}

std::optional<bool> WindowsShell::is_visible(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  return ::IsWindowVisible(w->hwnd) != 0;
}

std::optional<PhysicalPosition> WindowsShell::outer_position(std::string_view label) const {
  const Window* w = find(label);
  RECT r{};
  if (!w || !::GetWindowRect(w->hwnd, &r)) return std::nullopt;
  return PhysicalPosition{r.left, r.top};
}

std::optional<PhysicalSize> WindowsShell::outer_size(std::string_view label) const {
  const Window* w = find(label);
  RECT r{};
  // The size is unsigned, so an inverted rectangle is refused: a width of -1 would otherwise wrap
  // to a huge number.
  if (!w || !::GetWindowRect(w->hwnd, &r) || r.right < r.left || r.bottom < r.top) return std::nullopt;
  return PhysicalSize{static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top)};
}

bool WindowsShell::set_position(std::string_view label, PhysicalPosition pos) {
  Window* w = find(label);
  // SWP_NOSIZE makes the two zeros for the size ignored; the window keeps its place in the
  // stacking order and is not activated.
  return w && ::SetWindowPos(w->hwnd, nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool WindowsShell::set_size(std::string_view label, PhysicalSize size) {
  Window* w = find(label);
  return w && ::SetWindowPos(w->hwnd, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::optional<double> WindowsShell::scale_factor(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  // Asks for this window's own DPI, whereas creation uses the system's. For example, 120 gives
  // 1.25, and a zero answer becomes nullopt.
  const UINT dpi = ::GetDpiForWindow(w->hwnd);
  if (dpi == 0) return std::nullopt;
  return dpi / 96.0;
}

bool WindowsShell::set_always_on_top(std::string_view label, bool on) {
  Window* w = find(label);
  // SWP_NOZORDER must stay out of these flags, because it would make the system ignore the topmost
  // argument.
  return w && ::SetWindowPos(w->hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Pointer input passes through a window that is layered and transparent to hit testing.
bool WindowsShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  Window* w = find(label);
  if (!w) return false;
  LONG_PTR ex = ::GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE);
  const bool was_layered = ex & WS_EX_LAYERED;
  // Turning this off removes only WS_EX_TRANSPARENT. The window stays layered, so a transparent
  // one keeps its colour key.
  ex = ignore ? (ex | WS_EX_TRANSPARENT | WS_EX_LAYERED) : (ex & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
  ::SetLastError(0);
  // The call returns the previous style, and 0 can be a valid one. Only a last error set after the
  // reset above marks a failure.
  if (::SetWindowLongPtrW(w->hwnd, GWL_EXSTYLE, ex) == 0 && ::GetLastError() != 0) return false;
  // A window that has just become layered is not drawn until it has attributes, so it gets full
  // opacity. One that was layered before is left alone, or its colour key would be lost.
  if (!was_layered && (ex & WS_EX_LAYERED)) ::SetLayeredWindowAttributes(w->hwnd, 0, 255, LWA_ALPHA);
  return true;
}

bool WindowsShell::set_zoom(std::string_view label, double factor) {
  Window* w = find(label);
  return w && w->host && w->host->set_zoom(factor);
}

// The overlay: a tool window (no taskbar button, no Alt+Tab entry) that a click never
// activates, layered so that its clear parts show the game below.
bool WindowsShell::apply_overlay_styles(std::string_view label) {
  Window* w = find(label);
  if (!w) return false;
  LONG_PTR ex = ::GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE);
  const bool was_layered = ex & WS_EX_LAYERED;
  // WS_EX_APPWINDOW has to go, because it forces a taskbar button even on a tool window.
  ex = (ex | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW);
  ::SetLastError(0);
  if (::SetWindowLongPtrW(w->hwnd, GWL_EXSTYLE, ex) == 0 && ::GetLastError() != 0) return false;
  // As above, only a newly layered window needs attributes. The SetWindowPos call after this moves
  // nothing; its SWP_FRAMECHANGED makes the system apply the changed styles.
  if (!was_layered) ::SetLayeredWindowAttributes(w->hwnd, 0, 255, LWA_ALPHA);
  ::SetWindowPos(w->hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return true;
}

// ---- the tray ----

std::expected<void, std::string> WindowsShell::create_tray(const TrayEntries& entries, std::string_view tooltip,
                                                           std::function<void(std::string_view id)> on_menu) {
  // The left click uses the first entry, so front() below needs a list that is not empty.
  if (entries.empty()) return std::unexpected(std::string("the tray menu has no entries"));
  // Shared so that the menu and the left click call the same function object, with any state it
  // holds, and not two copies.
  auto handler = std::make_shared<std::function<void(std::string_view)>>(std::move(on_menu));
  const std::string first = entries.front().first;
  return tray_.create(
      entries, tooltip, icon_, [handler](std::string_view id) { (*handler)(id); },
      [handler, first] { (*handler)(first); });
}

// ---- pointer ----

std::optional<PointerPosition> WindowsShell::position() {
  POINT pt{};
  if (!::GetCursorPos(&pt)) {
    (void)::GetLastError();
    return std::nullopt;
  }
  return PointerPosition{pt.x, pt.y};
}

// ---- the page bridge ----

ServedPage WindowsShell::serve(std::string_view uri) {
  const std::string path = uri_path(uri);
  // The application's origin is tried first, then the image scheme; everything else gets a 404, as
  // does either of them without a handler.
  if (uri_has_app_origin(uri)) {
    if (options_.pages) return options_.pages(path);
    return ServedPage{404, "text/plain", "not found", {}};
  }
  if (uri.starts_with(std::string(kImageScheme) + "://")) {
    // The handler is copied under the lock and called outside it, so a slow image does not block
    // set_image_handler, and the handler may call that itself.
    ImageHandler handler;
    {
      std::lock_guard lk(image_mu_);
      handler = image_handler_;
    }
    if (handler) return handler(path);
  }
  return ServedPage{404, "text/plain", "not found", {}};
}

void WindowsShell::page_message(Window& w, std::string_view text, std::string_view uri, bool main_frame) {
  const std::string label = w.config.label;
  const std::string current(uri);
  BridgeCheckContext ctx{key_, main_frame, current};
  BridgeAnswers answers;
  // The window is looked up by label at answer time instead of using `w`, since handling the
  // message may have closed it. An answer for a closed window is dropped.
  answers.now = [this, label](BridgeAnswer a) {
    if (Window* win = find(label); win && win->host) win->host->post_answer(answer_text(a));
  };
  // The flag is shared, so it can still be read after the shell is gone. A late answer checks it
  // before using `this`, then again on the main thread, because the shell may end while the answer
  // is queued.
  auto alive = alive_;
  answers.later = [this, label, alive](BridgeAnswer a) {
    if (!alive->load()) return;
    post_to_main([this, label, alive, a = std::move(a)] {
      if (!alive->load()) return;
      if (Window* win = find(label); win && win->host) win->host->post_answer(answer_text(a));
    });
  };
  answers.log = [](const std::string& line) { std::fprintf(stderr, "[warn] shell: %s\n", line.c_str()); };
  answers.subscribed = [this, label](bool listen, const std::string& event) {
    if (Window* win = find(label)) page_listens(*win, event, listen);
  };
  // Without a may_subscribe function, every request to subscribe or unsubscribe is refused.
  SubscribeCheck may = [this, label](bool listen) {
    return options_.may_subscribe ? options_.may_subscribe(listen, label) : false;
  };
  (void)route_bridge_message(text, ctx, label, dispatcher_, may, answers);
}

void WindowsShell::page_listens(Window& w, const std::string& event, bool listen) {
  if (listen) {
    w.events.listen(event);
    // The label is copied because the window may be gone when the queued function runs.
    const std::string label = w.config.label;
    // After the page's answer: the state it missed is sent once it listens.
    post_to_main([this, label, event] {
      if (!find(label)) return;
      for (const auto& fn : listen_watchers_) fn(label, event);
    });
  } else {
    w.events.unlisten(event);
  }
}

void WindowsShell::emit_all(std::string_view event, const Json& payload) {
  // The payload becomes text on the calling thread, so the caller's Json is not needed once this
  // returns.
  PendingEvent e{std::string(event), to_json(payload), state_kind(event, payload)};
  auto alive = alive_;
  post_to_main([this, alive, e = std::move(e)]() mutable {
    if (!alive->load()) return;
    // offer_event takes the event by value, so each window gets a copy of its own; emit_to has a
    // single target and can move it.
    for (auto& [label, w] : windows_) offer_event(*w, e);
  });
}

void WindowsShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  PendingEvent e{std::string(event), to_json(payload), state_kind(event, payload)};
  auto alive = alive_;
  post_to_main([this, alive, label = std::string(label), e = std::move(e)]() mutable {
    if (!alive->load()) return;
    if (Window* w = find(label)) offer_event(*w, std::move(e));
  });
}

// offer() returns an event when one should go out now. Later ones are sent from the completion
// step in deliver(), which asks finished() for the next.
void WindowsShell::offer_event(Window& w, PendingEvent e) {
  if (auto now = w.events.offer(std::move(e))) deliver(w, std::move(*now));
}

void WindowsShell::deliver(Window& w, PendingEvent e) {
  // With no page host there is nothing to send to, so the delivery is closed at once as not
  // completed, and whatever finished() returns is dropped.
  if (!w.host) {
    (void)w.events.finished(w.events.generation(), false);
    return;
  }
  // Captured now, so that finished() is told which generation this delivery began in, even if the
  // window's generation has changed by the time the host reports back.
  const std::uint64_t gen = w.events.generation();
  const std::string label = w.config.label;
  // The last argument turns parse errors into a discarded value instead of an exception. This
  // flag, not the host's result, which the callback ignores, is what finished() receives.
  const bool completed = is_completed_trade(e.event, Json::parse(e.payload_json, nullptr, false));
  auto alive = alive_;
  w.host->deliver_event(e.event, e.payload_json, [this, alive, label, gen, completed](bool) {
    if (!alive->load()) return;
    // The next one goes out from the loop, never from inside the host's callback.
    post_to_main([this, alive, label, gen, completed] {
      if (!alive->load()) return;
      Window* win = find(label);
      if (!win) return;
      // Sending the next event from here forms a chain of one delivery per completion, which stops
      // when finished() returns nothing. Going through the loop keeps a long queue from nesting
      // calls.
      if (auto next = win->events.finished(gen, completed)) deliver(*win, std::move(*next));
    });
  });
}

}  // namespace vesko::platform
