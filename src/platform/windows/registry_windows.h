// Small helpers over the current user's registry hive (HKEY_CURRENT_USER).
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace vesko::platform::win {

// Sets a REG_SZ value under HKCU\<key> (created when missing); an empty `name` is the
// key's default value.
std::expected<void, std::string> set_user_string(const std::wstring& key, const std::wstring& name,
                                                 const std::wstring& value);
// The REG_SZ value, nullopt when the key or value is missing.
std::expected<std::optional<std::wstring>, std::string> get_user_string(const std::wstring& key,
                                                                        const std::wstring& name);
// Removes one value (missing is fine).
std::expected<void, std::string> delete_user_value(const std::wstring& key, const std::wstring& name);
// Removes HKCU\<key> with everything below it (missing is fine).
std::expected<void, std::string> delete_user_tree(const std::wstring& key);

}  // namespace vesko::platform::win
