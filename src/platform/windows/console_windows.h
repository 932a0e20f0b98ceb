// Console control events on Windows (Ctrl+C, Ctrl+Break, the console window closing, log-off
// and shut-down), the counterparts of SIGINT and SIGTERM for a program without windows.
#pragma once

#include <functional>

namespace vesko::platform {

// From now on each such event calls `callback` (on the system's handler thread) and is
// taken as handled; the process is expected to end soon after. Replaces an earlier
// callback. False when the handler cannot be installed.
bool on_console_control(std::function<void()> callback);

}  // namespace vesko::platform
