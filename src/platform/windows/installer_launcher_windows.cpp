/*
 * Starts an installer as an independent process and then ends this one. The launch checks its
 * inputs, builds one quoted command line and lets go of the child at once; the exit is a separate
 * call, so a failed launch leaves the application running.
 */
#include "platform/windows/installer_launcher_windows.h"

#include <windows.h>

#include "common/win_text.h"
#include "platform/windows/process_windows.h"

namespace vesko::platform {

std::expected<void, std::string> WindowsInstallerLauncher::launch_detached(const std::filesystem::path& installer,
                                                                           const std::vector<std::string>& args) {
  const std::wstring program = installer.wstring();
  // A quote inside the path would end the quoted program name early in the command line.
  if (program.empty() || program.find(L'"') != std::wstring::npos)
    return std::unexpected("invalid installer path: " + installer.string());
  std::vector<std::wstring> wargs;
  for (const auto& a : args) {
    // The command line ends at its first NUL, so the rest of the arguments would be lost.
    if (a.find('\0') != std::string::npos) return std::unexpected("an argument cannot hold a NUL character");
    wargs.push_back(win::widen(a));
  }
  // Not const, because CreateProcessW may write into the buffer it is given.
  std::wstring cmdline = build_command_line(program, wargs);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // No handle is inherited, and the installer is in a process group of its own.
  if (!::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
    return std::unexpected(win::last_error_text("cannot start " + installer.string()));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

void WindowsInstallerLauncher::exit_application() {
  // True means the application has accepted the request and ends by itself, so this call returns
  // while the process is still running.
  if (request_exit_ && request_exit_()) return;
  ::ExitProcess(0);
}

}  // namespace vesko::platform
