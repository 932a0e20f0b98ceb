/*
 * Moves a file over another and retries every 20 ms while the failure looks like another program
 * holding it, until `patience` runs out.
 */
#include "platform/windows/files_windows.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace vesko::platform {

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                              std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD err = ::GetLastError();
    // Access denied can also be permanent; such a failure is reported only after the full wait.
    const bool held = err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
    // Checked after the attempt, so even zero patience gets one try.
    if (!held || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(win::error_text("cannot replace " + to.string(), err));
    ::Sleep(20);
  }
}

}  // namespace vesko::platform
