// The sign-in scheme: the sign-in page sends its outcome to "vesko-auth://..." addresses,
// which the system hands to the application (registered at start, passed on by a later
// launch). Spelled here once for everything that names it.
#pragma once

#include <string_view>

namespace vesko {

inline constexpr std::string_view kAuthUrlPrefix = "vesko-auth://";
inline constexpr std::string_view kAuthScheme = kAuthUrlPrefix.substr(0, kAuthUrlPrefix.size() - 3);

}  // namespace vesko
