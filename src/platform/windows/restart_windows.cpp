/*
 * Replaces the running program with a fresh copy of itself, using one half in each process.
 * restart() rebuilds the command line, puts its own process id into the child's environment,
 * starts the child and only then asks this process to quit. wait_for_previous_instance() runs in
 * the child, takes the id back out and blocks on that process.
 */
#include <windows.h>

#include <charconv>

#include "common/win_text.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/restart_windows.h"

namespace vesko::platform {

WindowsRestarter::WindowsRestarter(std::filesystem::path executable, std::vector<std::string> args,
                                   std::function<void()> quit)
    : executable_(std::move(executable)), args_(std::move(args)), quit_(std::move(quit)) {}

std::expected<void, std::string> WindowsRestarter::restart() {
  const std::wstring program = executable_.wstring();
  if (program.empty()) return std::unexpected(std::string("the application's own program file is unknown"));
  std::vector<std::wstring> wargs;
  // Index 0 is the old program path, which build_command_line gets from `program`: {"app", "--x"}
  // passes on only "--x".
  for (std::size_t i = 1; i < args_.size(); ++i) {
    // CreateProcessW reads a NUL-terminated string, so an embedded NUL would cut off the rest of
    // the arguments.
    if (args_[i].find('\0') != std::string::npos) return std::unexpected("an argument cannot hold a NUL character");
    wargs.push_back(win::widen(args_[i]));
  }
  // Not const, because CreateProcessW may write into the command line buffer.
  std::wstring cmdline = build_command_line(program, wargs);
  // This environment, with the marker naming this process (an inherited one is replaced).
  std::wstring env = environment_block({{kRestartAfterEnv, std::to_string(::GetCurrentProcessId())}});
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // No handle is inherited, and the new process is in a process group of its own.
  if (!::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, env.data(), nullptr, &si, &pi))
    return std::unexpected(win::last_error_text("cannot start " + executable_.string()));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // Reached only when the child has started; after a failure this process keeps running.
  if (quit_) quit_();
  return {};
}

bool wait_for_previous_instance(std::chrono::milliseconds limit) {
  const auto marker = win::environment_utf8(win::widen(kRestartAfterEnv));
  if (!marker) return false;
  // Not for the engine, not for a later restart.
  ::SetEnvironmentVariableW(win::widen(kRestartAfterEnv).c_str(), nullptr);
  unsigned long pid = 0;
  const auto [end, ec] = std::from_chars(marker->data(), marker->data() + marker->size(), pid);
  // The whole marker must be a number: "12x" parses as 12 but stops before the x and is refused.
  // Waiting on our own id could only run into the limit.
  if (ec != std::errc() || end != marker->data() + marker->size() || pid == 0 || pid == ::GetCurrentProcessId())
    return false;
  HANDLE old = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!old) return false;  // ended already
  const DWORD waited = ::WaitForSingleObject(old, static_cast<DWORD>(limit.count()));
  ::CloseHandle(old);
  // A timeout also counts as having waited, so true does not prove that the old process has ended.
  return waited == WAIT_OBJECT_0 || waited == WAIT_TIMEOUT;
}

}  // namespace vesko::platform
