/*
 * Pins down which setting keys count as sensitive, what JSON object a protected value becomes, and
 * which values decryption hands back untouched. A fake protector takes the platform's place, so
 * the sealed bytes can be worked out in the test and a refusal is switched on with a flag.
 */
#include "settings/secure_store.h"

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "support/fake_secret_protector.h"

namespace vesko {
namespace {

TEST(SecureStore, SensitiveKeysAreExactlyTheFourAccountKeys) {
  // Matching is exact: another case, a trailing space or one extra letter makes the key an
  // ordinary one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"apiToken", true},      {"refreshToken", true}, {"userName", true},   {"robloxId", true},
      {"ApiToken", false},     {"apitoken", false},    {"apiToken ", false}, {"userNameX", false},
      {"authProvider", false}, {"apiBase", false},     {"", false},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(is_secure_key(key), expected) << key;
}

TEST(SecureStore, EncryptGivesTheVersionedObjectAndDecryptReversesIt) {
  test::FakeSecretProtector p;
  auto sealed = encrypt_setting_value(p, "päss");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(
      to_json(*sealed), "{\"__enc__\":\"v1\",\"ct\":\"" + [] {
        auto b = test::FakeSecretProtector::seal("päss");
        return base64_encode(b.data(), b.size());
      }() + "\"}");
  EXPECT_EQ(decrypt_setting_value(p, *sealed), "päss");

  p.fail_protect = true;
  auto failed = encrypt_setting_value(p, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "protect refused");
}

TEST(SecureStore, ValuesThatAreNotProtectedObjectsComeBackUnchanged) {
  test::FakeSecretProtector p;
  // A numeric marker, or none at all, leaves an object unprotected even when a ct stands beside
  // it.
  for (const Json& v : {Json(nullptr), Json(5), Json("t"), Json::array({1}), Json::object(),
                        Json{{"__enc__", 1}, {"ct", "QUI="}}, Json{{"ct", "QUI="}}})
    EXPECT_EQ(decrypt_setting_value(p, v), v) << to_json(v);
}

}  // namespace
}  // namespace vesko
