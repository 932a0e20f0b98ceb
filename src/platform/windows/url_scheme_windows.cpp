/*
 * Writes the per-user registry values that make Windows open a URL scheme with this executable or
 * start it at logon. Both classes put the path in quotes, so a path with spaces stays one
 * argument. Neither caches what it wrote: each query reads the registry.
 */
#include "platform/windows/url_scheme_windows.h"

#include <algorithm>

#include "common/win_text.h"
#include "platform/windows/registry_windows.h"

namespace vesko::platform {

namespace {

bool valid_scheme(const std::string& s) {
  if (s.empty() || s.size() > 32 || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

std::wstring quoted(const std::filesystem::path& p) { return L"\"" + p.wstring() + L"\""; }

}  // namespace

std::expected<void, std::string> WindowsUrlSchemeRegistrar::register_scheme(const std::string& scheme,
                                                                            const std::string& description) {
  // The check also keeps a backslash out of the scheme, which would otherwise name a deeper key.
  if (!valid_scheme(scheme)) return std::unexpected("invalid URL scheme: " + scheme);
  // quoted() escapes nothing, so a path holding a quote would break the command line.
  if (executable_.empty() || executable_.wstring().find(L'"') != std::wstring::npos)
    return std::unexpected("no usable executable path to register");
  const std::wstring key = classes_ + L"\\" + win::widen(scheme);
  // Writing stops at the first failure and leaves the earlier values in place.
  if (auto ok = win::set_user_string(key, L"", L"URL:" + win::widen(description)); !ok) return ok;
  if (auto ok = win::set_user_string(key, L"URL Protocol", L""); !ok) return ok;
  if (auto ok = win::set_user_string(key + L"\\DefaultIcon", L"", quoted(executable_) + L",0"); !ok) return ok;
  return win::set_user_string(key + L"\\shell\\open\\command", L"", quoted(executable_) + L" \"%1\"");
}

std::wstring WindowsAutostart::command() const { return quoted(executable_); }

std::expected<void, std::string> WindowsAutostart::set_enabled(bool enabled) {
  if (enabled) return win::set_user_string(key_, name_, command());
  return win::delete_user_value(key_, name_);
}

std::expected<bool, std::string> WindowsAutostart::is_enabled() const {
  auto v = win::get_user_string(key_, name_);
  if (!v) return std::unexpected(v.error());
  // An entry for another path, such as one from before the executable moved, counts as not
  // enabled, as does a missing value.
  return v->has_value() && **v == command();
}

}  // namespace vesko::platform
