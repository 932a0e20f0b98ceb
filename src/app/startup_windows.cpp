// The Windows half of process start-up: the environment and the first-run mark in it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "common/fatal.h"
#include "platform/windows/win_text.h"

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

}  // namespace vesko
