// The Windows half of process start-up: the environment, the first-run mark in it, and the
// thread with a stack of its own.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <windows.h>

#include "app/startup.h"
#include "common/fatal.h"
#include "common/win_text.h"

namespace vesko {

std::optional<std::string> environment_text(const char* name) {
  // The process environment itself, in UTF-16, rather than the C runtime's copy in the
  // ANSI code page, which would turn characters outside it into "?".
  return platform::win::environment_utf8(platform::win::widen(name));
}

void on_first_run(const std::string& /*version*/) {
  // _putenv_s changes both the C runtime's copy of the environment and the process's.
  if (const errno_t rc = ::_putenv_s("VESKO_FIRST_RUN", "1"); rc != 0)
    end_process(std::string("failed to set VESKO_FIRST_RUN: ") + std::strerror(rc));
}

namespace {

DWORD WINAPI thread_entry(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  // The size reserves the thread's stack rather than committing it up front.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, &thread_entry, const_cast<std::function<void()>*>(&fn),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) end_process("unable to create thread with 8MiB stack");
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
}

}  // namespace vesko
