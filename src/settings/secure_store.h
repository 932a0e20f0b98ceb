// The protected form of the account settings: {"__enc__": "v1", "ct": <Base64>}, where
// the Base64 carries the bytes the platform's secret protector made of the UTF-8 text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/secret_protector.h"

namespace vesko {

// True for exactly "apiToken", "refreshToken", "userName" and "robloxId".
bool is_secure_key(std::string_view key);

// The protected value object for `text`, or the protector's failure.
std::expected<Json, std::string> encrypt_setting_value(platform::SecretProtector& protector, std::string_view text);

// A protected value object gives its text back; a protected form that cannot be opened
// gives the reason. Anything else comes back unchanged.
std::expected<Json, std::string> unseal_setting_value(platform::SecretProtector& protector, const Json& value);

// A protected value object gives its text back; every unreadable protected form gives "".
// Anything that is not a protected object ("__enc__" == "v1" with a text "ct") comes back
// unchanged.
Json decrypt_setting_value(platform::SecretProtector& protector, const Json& value);

}  // namespace vesko
