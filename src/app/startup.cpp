#include "app/startup.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "common/fatal.h"

namespace vesko {

std::string api_base_url() {
  std::string base = kDefaultApiBase;
  if (auto v = environment_text("PETTORA_API_BASE")) base = std::move(*v);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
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

bool headless_requested() {
  const char* v = std::getenv("VESKO_HEADLESS");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace vesko
