/*
 * Asks the X server where the pointer is, over a connection kept from the first successful open
 * until destruction and used under the mutex.
 */
#include "platform/linux/pointer_linux.h"

#include <X11/Xlib.h>

namespace vesko::platform {

LinuxPointer::~LinuxPointer() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::optional<PointerPosition> LinuxPointer::position() {
  std::lock_guard lock(mutex_);
  // A failed open leaves null, so the next call tries again.
  if (!display_) display_ = XOpenDisplay(nullptr);
  auto* dpy = static_cast<Display*>(display_);
  if (!dpy) return std::nullopt;
  ::Window root_return = 0, child_return = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &child_return, &root_x, &root_y, &win_x, &win_y, &mask))
    return std::nullopt;
  return PointerPosition{root_x, root_y};
}

}  // namespace vesko::platform
