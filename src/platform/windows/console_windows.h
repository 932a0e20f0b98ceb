// Console control events on Windows (Ctrl+C, Ctrl+Break, the console window closing, log-off
// and shut-down), the counterparts of SIGINT and SIGTERM for a program without windows.
#pragma once

#include <functional>

namespace vesko::platform {

// From now on each such event calls `callback` (on the system's handler thread) and is
// taken as handled; the process is expected to end soon after. Replaces an earlier
// callback. False when the handler cannot be installed.
bool on_console_control(std::function<void()> callback);

// A GUI program gets no console of its own: when it was started without a standard error
// stream (a double-click, or a start from a console, which Windows does not hand to a GUI
// program) and the starting process has a console, standard output and error are written
// to that console. A stream handed over by the starting process is kept as it is.
void attach_parent_console();

}  // namespace vesko::platform
