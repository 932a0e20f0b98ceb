#include "app/startup.h"

#include <cstdlib>
#include <cstring>

#include "common/fatal.h"

namespace vesko {

std::string api_base_url() {
  std::string base = kDefaultApiBase;
  if (auto v = environment_text("PETTORA_API_BASE")) base = std::move(*v);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool headless_requested() {
  const char* v = std::getenv("VESKO_HEADLESS");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace vesko
