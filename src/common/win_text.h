// UTF-8 <-> UTF-16 conversion and system error texts for the Windows layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesko::platform::win {

// Ill-formed input is converted with replacement characters, never dropped silently.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The process environment's value of `name` as UTF-8 (an empty value included); nullopt
// when it is unset or not well-formed UTF-16 (an unpaired surrogate).
std::optional<std::string> environment_utf8(std::wstring_view name);

// "<what>: <system message> (os error N)" for a GetLastError()-style code.
std::string error_text(std::string_view what, unsigned long code);
// The same for the calling thread's last error.
std::string last_error_text(std::string_view what);

}  // namespace vesko::platform::win
