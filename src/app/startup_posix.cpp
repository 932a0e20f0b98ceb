// The POSIX half of process start-up: the environment, the first-run mark in it, and the
// termination signals the windowless core waits for.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "app/startup.h"
#include "common/fatal.h"
#include "common/utf8.h"

namespace vesko {

std::optional<std::string> environment_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

void on_first_run(const std::string& /*version*/) {
  if (::setenv("VESKO_FIRST_RUN", "1", 1) != 0)
    end_process(std::string("failed to set VESKO_FIRST_RUN: ") + std::strerror(errno));
}

namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_termination_signals() {
  sigset_t set = termination_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
  sigset_t set = termination_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  while (::sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace vesko
