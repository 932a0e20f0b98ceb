/*
 * Reads, writes and deletes string values and whole keys under HKEY_CURRENT_USER, leaving no key
 * open between calls. An absent key or value is not an error: reading gives an empty optional and
 * deleting succeeds, so a removal can be repeated. Other failures come back as text that names the
 * key.
 */
#include "platform/windows/registry_windows.h"

#include <windows.h>

#include "common/win_text.h"

namespace vesko::platform::win {

namespace {
std::string key_text(const std::wstring& key) { return "HKEY_CURRENT_USER\\" + narrow(key); }
}  // namespace

std::expected<void, std::string> set_user_string(const std::wstring& key, const std::wstring& name,
                                                 const std::wstring& value) {
  HKEY h = nullptr;
  // Opens the key if it exists and otherwise creates it along with any missing parents.
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return std::unexpected(error_text("cannot create " + key_text(key), rc));
  // The size is in bytes and includes the terminating NUL: "abc" is written as 8 bytes. An empty
  // name stands for the key's default value.
  rc = ::RegSetValueExW(h, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return std::unexpected(error_text("cannot write " + key_text(key), rc));
  return {};
}

std::expected<std::optional<std::wstring>, std::string> get_user_string(const std::wstring& key,
                                                                        const std::wstring& name) {
  DWORD type = 0;
  DWORD bytes = 0;
  // With no buffer this call only reports the size in bytes.
  LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ,
                              &type, nullptr, &bytes);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::optional<std::wstring>{};
  if (rc != ERROR_SUCCESS) return std::unexpected(error_text("cannot read " + key_text(key), rc));
  // One character more than reported: 8 bytes give room for 5 characters. If the value outgrows
  // this before the second call, that call fails and the read returns an error.
  std::wstring out(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(out.size() * sizeof(wchar_t));
  rc = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, &type,
                      out.data(), &bytes);
  if (rc != ERROR_SUCCESS) return std::unexpected(error_text("cannot read " + key_text(key), rc));
  // Drops the terminator and the spare room; a NUL inside the stored text also ends the result
  // there.
  out.resize(wcsnlen(out.c_str(), out.size()));
  return std::optional<std::wstring>{std::move(out)};
}

std::expected<void, std::string> delete_user_value(const std::wstring& key, const std::wstring& name) {
  const LSTATUS rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND)
    return std::unexpected(error_text("cannot remove a value of " + key_text(key), rc));
  return {};
}

std::expected<void, std::string> delete_user_tree(const std::wstring& key) {
  // An empty path would mean HKEY_CURRENT_USER itself.
  if (key.empty()) return std::unexpected(std::string("refusing to remove the whole user hive"));
  const LSTATUS rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND)
    return std::unexpected(error_text("cannot remove " + key_text(key), rc));
  // Removes the key itself should it remain after its contents are gone; the result is ignored
  // because the key may no longer exist.
  if (rc == ERROR_SUCCESS) ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  return {};
}

}  // namespace vesko::platform::win
