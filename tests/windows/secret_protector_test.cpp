/*
 * Seals byte strings with the protector and opens them again, checking that the content survives,
 * that the sealed form does not show it, and that altered, empty or shortened blobs are refused.
 */
#include <gtest/gtest.h>

#include "platform/windows/secret_protector_windows.h"

namespace vesko::platform {
namespace {

TEST(WindowsSecretProtector, RoundTripsAndNeverStoresThePlainText) {
  WindowsSecretProtector p;
  for (const std::string& text :
       std::vector<std::string>{std::string("x"), std::string("token-\xC3\xA9-123"), std::string(5000, 'x')}) {
    const Bytes plain(text.begin(), text.end());
    auto sealed = p.protect(plain);
    ASSERT_TRUE(sealed) << sealed.error();
    // A single byte such as "x" can turn up in sealed data by chance, so only longer texts are
    // searched for, by their first 8 bytes.
    if (text.size() >= 8) {
      const std::string sealed_text(sealed->begin(), sealed->end());
      EXPECT_EQ(sealed_text.find(text.substr(0, 8)), std::string::npos);
    }
    auto back = p.unprotect(*sealed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
  }
}

TEST(WindowsSecretProtector, RefusesDamagedData) {
  WindowsSecretProtector p;
  auto sealed = p.protect(Bytes{1, 2, 3, 4});
  ASSERT_TRUE(sealed);
  Bytes damaged = *sealed;
  damaged.back() ^= 0x5A;  // the blob's integrity check
  EXPECT_FALSE(p.unprotect(damaged));
  EXPECT_FALSE(p.unprotect(Bytes{}));
  // A blob cut to its first 10 bytes must fail as well.
  EXPECT_FALSE(p.unprotect(Bytes(sealed->begin(), sealed->begin() + 10)));
}

}  // namespace
}  // namespace vesko::platform
