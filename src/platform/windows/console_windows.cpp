#include "platform/windows/console_windows.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace vesko::platform {
namespace {

std::mutex g_mu;
std::function<void()> g_callback;

BOOL WINAPI handle_control(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::function<void()> cb;
      {
        std::lock_guard lk(g_mu);
        cb = g_callback;
      }
      if (!cb) return FALSE;
      cb();
      // For the closing console, log-off and shut-down the system ends the process as soon
      // as this returns: wait here for the process to end itself (the system allows a few
      // seconds).
      if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) ::Sleep(INFINITE);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool on_console_control(std::function<void()> callback) {
  {
    std::lock_guard lk(g_mu);
    g_callback = std::move(callback);
  }
  return ::SetConsoleCtrlHandler(&handle_control, TRUE) != 0;
}

void attach_parent_console() {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE && ::GetFileType(err) != FILE_TYPE_UNKNOWN) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  (void)std::freopen("CONOUT$", "w", stderr);
  (void)std::freopen("CONOUT$", "w", stdout);
}

}  // namespace vesko::platform
