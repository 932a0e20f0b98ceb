/*
 * Converts text between UTF-8 and the system's UTF-16, and uses these conversions to return
 * environment values and system messages as UTF-8. Both conversions call the system twice, first
 * for the length and then to fill a buffer of exactly that size. A failed conversion gives an
 * empty string, as does empty input, so callers cannot tell the two apart.
 */
#include "common/win_text.h"

#include <windows.h>

namespace vesko::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> environment_utf8(std::wstring_view name) {
  const std::wstring key(name);
  std::wstring value(256, L'\0');
  // Repeats until the value fits, since another thread may lengthen the variable between two
  // calls. The last error is cleared each time because a length of 0 can mean either an unset
  // variable or an empty value, and only the error code separates them.
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      value.clear();
      break;
    }
    // On success n leaves out the terminator, so it is smaller than the buffer: 255 units fit in
    // the first 256, while 256 units report 257 and go round again.
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.assign(n, L'\0');  // n counts the terminating zero here
  }
  // Done before narrow(), which would turn an unpaired surrogate into a replacement character and
  // so return a changed value. A valid pair is skipped as a whole.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return narrow(value);
}

std::string error_text(std::string_view what, unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `buf`, hence the cast,
  // and LocalFree() must release it. Inserts are ignored because no arguments are given for them.
  const DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string msg;
  if (len && buf) {
    msg = narrow(std::wstring_view(buf, len));
    // System messages end in a full stop and a line break; without them code 5 reads "open: Access
    // is denied (os error 5)".
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
      msg.pop_back();
  }
  if (buf) ::LocalFree(buf);
  if (msg.empty()) msg = "system error";
  return std::string(what) + ": " + msg + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text(std::string_view what) { return error_text(what, ::GetLastError()); }

}  // namespace vesko::platform::win
