// The desktop shell of Windows: Win32 windows whose page host has no page runtime (the
// webview's SDK cannot be reached by this build).
#include <cstdio>

#include "platform/shell.h"
#include "platform/windows/shell_windows.h"

namespace vesko::platform {

std::expected<std::unique_ptr<Shell>, std::string> make_shell(ShellOptions options) {
  auto shell = WindowsShell::create(std::move(options), no_runtime_page_hosts([](const std::string& line) {
                                      std::fprintf(stderr, "[warn] shell: %s\n", line.c_str());
                                      std::fflush(stderr);
                                    }));
  if (!shell) return std::unexpected(shell.error());
  return std::unique_ptr<Shell>(std::move(*shell));
}

}  // namespace vesko::platform
