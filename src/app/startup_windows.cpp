// The Windows half of process start-up: the first-run mark in the environment.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "common/fatal.h"

namespace vesko {

void on_first_run(const std::string& /*version*/) {
  // _putenv_s changes both the C runtime's copy of the environment and the process's.
  if (const errno_t rc = ::_putenv_s("VESKO_FIRST_RUN", "1"); rc != 0)
    end_process(std::string("failed to set VESKO_FIRST_RUN: ") + std::strerror(rc));
}

}  // namespace vesko
