// The POSIX half of process start-up: the environment, the first-run mark in it, and the
// thread with a stack of its own.
#include <pthread.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

void* thread_entry(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

[[noreturn]] void die_no_thread() { end_process("unable to create thread with 8MiB stack"); }

}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) die_no_thread();
  if (::pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    ::pthread_attr_destroy(&attr);
    die_no_thread();
  }
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attr, &thread_entry, const_cast<std::function<void()>*>(&fn));
  ::pthread_attr_destroy(&attr);
  if (rc != 0) die_no_thread();
  ::pthread_join(thread, nullptr);
}

}  // namespace vesko
