/*
 * Works out where the program keeps its data, cache and temporary files on Windows and where its
 * own executable lies. The two lookups that take an identifier first check that it can serve as a
 * single path component, then ask the shell for the user's base folder and append to it. The
 * temporary and cache folders are created here and then checked on disk, while the data folder is
 * only named, so its last component may not exist yet. No result is kept between calls.
 */
#include "platform/windows/paths_windows.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "common/win_text.h"

namespace vesko::platform {

std::expected<std::filesystem::path, std::string> WindowsPaths::app_data_dir(const std::string& identifier) const {
  // The identifier is joined to the base as one component; a value such as "..\x" would otherwise
  // climb out of the folder, and a colon or wildcard cannot stand in a file name.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of("/\\:*?\"<>|") != std::string::npos)
    return std::unexpected("invalid application identifier");
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    if (folder) ::CoTaskMemFree(folder);
    return std::unexpected(
        win::error_text("no application data folder for the current user", static_cast<unsigned long>(hr)));
  }
  // The path copies the string, so the shell's buffer can be freed at once.
  std::filesystem::path base(folder);
  ::CoTaskMemFree(folder);
  return base / win::widen(identifier);
}

std::expected<std::filesystem::path, std::string> WindowsPaths::private_temp_dir() const {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  // On success the count excludes the terminating NUL; a count above the buffer size is the size
  // that would have been needed, and buf then holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return std::unexpected(win::last_error_text("no temporary folder"));
  std::filesystem::path dir = std::filesystem::path(std::wstring(buf, n)) / L"vesko";
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected(win::last_error_text("cannot create " + dir.string()));
  const DWORD attrs = ::GetFileAttributesW(dir.c_str());
  // ERROR_ALREADY_EXISTS is also the answer when a plain file has this name, so the attributes
  // decide. A junction or symbolic link is refused because files would land wherever it points.
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(dir.string() + " is not a folder");
  return dir;
}

std::expected<std::filesystem::path, std::string> WindowsPaths::cache_dir(const std::string& identifier) const {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of("/\\:*?\"<>|") != std::string::npos)
    return std::unexpected("invalid application identifier");
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    if (folder) ::CoTaskMemFree(folder);
    return std::unexpected(
        win::error_text("no local application data folder for the current user", static_cast<unsigned long>(hr)));
  }
  std::filesystem::path base(folder);
  ::CoTaskMemFree(folder);
  std::error_code ec;
  const std::filesystem::path dir = base / win::widen(identifier) / L"cache";
  // The error code is not read: if creation failed, the attribute check that follows finds no
  // folder and reports it.
  std::filesystem::create_directories(dir, ec);
  const DWORD attrs = ::GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(dir.string() + " is not a folder");
  return dir;
}

std::optional<std::filesystem::path> WindowsPaths::executable_path() const {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A truncated name returns the full buffer size, so only a smaller count proves the path is
    // whole. The buffer doubles from 260 up to 33280 characters, the first size past the limit
    // below, and a name that does not fit there gives nullopt.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::filesystem::path> WindowsPaths::resource_dir() const {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace vesko::platform
