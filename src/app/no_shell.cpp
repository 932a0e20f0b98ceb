// run_shell of a build without the window shell: only the core without windows runs.
#include <cstdio>
#include <cstdlib>

#include "app/shell_main.h"

namespace vesko {

int run_shell(Context& /*context*/, ShellParts parts) {
  std::fprintf(stderr,
               "This build has no window shell. Start it with VESKO_HEADLESS=1 to run the core without windows.\n");
  if (parts.end_process_after_loop) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return 1;
}

}  // namespace vesko
