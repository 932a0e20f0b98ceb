// A plain X11 window standing in for another program's window (the game's), for tests:
//   stand_in_window --title TEXT --geometry WxH+X+Y [--color RRGGBB]
// Prints its window id (decimal) on a line once mapped, repaints on expose, and ends on
// SIGTERM, SIGINT or when its display goes away.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string title = "stand-in";
  unsigned width = 640, height = 480;
  int x = 0, y = 0;
  unsigned long color = 0x2e7d32;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--title")
      title = argv[i + 1];
    else if (k == "--geometry") {
      if (std::sscanf(argv[i + 1], "%ux%u%d%d", &width, &height, &x, &y) != 4) {
        std::fprintf(stderr, "stand_in_window: bad --geometry %s\n", argv[i + 1]);
        return 2;
      }
    } else if (k == "--color")
      color = std::strtoul(argv[i + 1], nullptr, 16);
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "stand_in_window: cannot open the display\n");
    return 2;
  }
  const int screen = DefaultScreen(dpy);
  Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, width, height, 0, 0, color);
  XStoreName(dpy, w, title.c_str());
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XClassHint cls{const_cast<char*>("stand-in"), const_cast<char*>("StandIn")};
  XSetClassHint(dpy, w, &cls);
  // The position is the user's: the window manager keeps it.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = static_cast<int>(width);
  hints.height = static_cast<int>(height);
  XSetWMNormalHints(dpy, w, &hints);
  // No frame, as a game's window has none: the window sits exactly where it was asked.
  struct {
    unsigned long flags, functions, decorations;
    long input_mode;
    unsigned long status;
  } motif{2, 0, 0, 0, 0};
  const Atom motif_atom = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(dpy, w, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&motif), 5);
  Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, w, &wm_delete, 1);
  XSelectInput(dpy, w, ExposureMask | StructureNotifyMask);
  XMapWindow(dpy, w);
  XFlush(dpy);

  bool announced = false;
  pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
  while (!g_stop) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && !announced) {
        std::printf("%lu\n", static_cast<unsigned long>(w));
        std::fflush(stdout);
        announced = true;
      } else if (ev.type == Expose) {
        XClearWindow(dpy, w);
      } else if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
        g_stop = 1;
      }
    }
    if (::poll(&pfd, 1, 200) < 0 && !g_stop) continue;
    if (pfd.revents & (POLLHUP | POLLERR)) break;
  }
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
  return 0;
}
