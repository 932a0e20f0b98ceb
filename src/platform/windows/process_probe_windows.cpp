/*
 * Walks a snapshot of the process list until an executable name matches the wanted one.
 */
#include "platform/windows/process_probe_windows.h"

#include <windows.h>

#include <tlhelp32.h>

#include "common/win_text.h"

namespace vesko::platform {

bool same_image_name(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Entries hold a bare file name, so an image_name that includes a folder does not match.
std::expected<bool, std::string> WindowsProcessProbe::is_running(const std::string& image_name) {
  if (image_name.empty()) return false;
  const std::wstring wanted = win::widen(image_name);
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error_text("cannot list the processes"));
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  bool found = false;
  // Stops at the first match; running out of entries leaves the answer false.
  for (BOOL more = ::Process32FirstW(snap, &entry); more && !found; more = ::Process32NextW(snap, &entry))
    found = same_image_name(entry.szExeFile, wanted);
  ::CloseHandle(snap);
  return found;
}

}  // namespace vesko::platform
