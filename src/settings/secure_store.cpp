/*
 * Wraps account texts in a tagged JSON object through the platform's protector and opens them
 * again. unseal_setting_value() does the opening and keeps the reason for a failure;
 * decrypt_setting_value() builds on it and turns a failure into empty text.
 */
#include "settings/secure_store.h"

#include <array>

#include "common/crypto.h"
#include "common/utf8.h"

namespace vesko {

bool is_secure_key(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kKeys = {"apiToken", "refreshToken", "userName", "robloxId"};
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

std::expected<Json, std::string> encrypt_setting_value(platform::SecretProtector& protector, std::string_view text) {
  const Bytes plain(text.begin(), text.end());
  auto sealed = protector.protect(plain);
  if (!sealed) return std::unexpected(sealed.error());
  Json out = Json::object();
  out["__enc__"] = "v1";
  // The protector returns raw bytes, which a JSON string cannot hold as they are, so they travel
  // as Base64.
  out["ct"] = base64_encode(sealed->data(), sealed->size());
  return out;
}

std::expected<Json, std::string> unseal_setting_value(platform::SecretProtector& protector, const Json& value) {
  if (!value.is_object()) return value;
  auto enc = value.find("__enc__");
  // Objects without the tag or with another version pass through, so only a v1 object with a text
  // "ct" reaches the protector.
  if (enc == value.end() || !enc->is_string() || enc->get_ref<const std::string&>() != "v1") return value;
  auto ct = value.find("ct");
  if (ct == value.end() || !ct->is_string()) return value;
  auto sealed = base64_decode(ct->get_ref<const std::string&>());
  if (!sealed) return std::unexpected(std::string("the stored form is not valid Base64"));
  std::expected<Bytes, std::string> plain;
  // An exception from unprotect() becomes an ordinary error, so callers have one failure path to
  // handle.
  try {
    plain = protector.unprotect(*sealed);
  } catch (...) {
    return std::unexpected(std::string("the protector failed"));
  }
  if (!plain) return std::unexpected(plain.error());
  std::string text(plain->begin(), plain->end());
  if (!is_valid_utf8(text)) return std::unexpected(std::string("the opened value is not UTF-8 text"));
  return text;
}

Json decrypt_setting_value(platform::SecretProtector& protector, const Json& value) {
  auto out = unseal_setting_value(protector, value);
  // The reason is lost here; a caller that must tell a failure from a stored empty text needs
  // unseal_setting_value().
  return out ? std::move(*out) : Json(std::string());
}

}  // namespace vesko
