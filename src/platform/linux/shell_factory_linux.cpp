// The desktop shell of Linux: GTK 3 windows with WebKitGTK webviews on X11.
#include "platform/linux/shell_linux.h"
#include "platform/shell.h"

namespace vesko::platform {

std::expected<std::unique_ptr<Shell>, std::string> make_shell(ShellOptions options) {
  if (auto ok = LinuxShell::init_toolkit(); !ok) return std::unexpected(ok.error());
  auto shell = LinuxShell::create(std::move(options));
  if (!shell) return std::unexpected(shell.error());
  return std::unique_ptr<Shell>(std::move(*shell));
}

}  // namespace vesko::platform
