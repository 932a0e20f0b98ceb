/*
 * Writes a last message, flushed by hand because _Exit may not do so.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vesko {

void end_process(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace vesko
