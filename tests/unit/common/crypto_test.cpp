/*
 * Checks hashing and base64 against fixed texts, and random bytes by size and by two draws
 * differing. Base64 decoding answers anything but the one exact encoding with no value, so two
 * different texts cannot stand for the same bytes.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The pieces are fed in separately and must hash like "abc" in one go.
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(to_hex(h.finish()), sha256_hex("abc"));
}

TEST(RandomBytes, SizeAndVariety) {
  EXPECT_EQ(random_bytes(32).size(), 32u);
  EXPECT_NE(random_hex(16), random_hex(16));
  EXPECT_EQ(random_hex(4).size(), 8u);
}

TEST(Base64, EncodeTable) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // The bits 11111111 11111110 split into 63, 63 and 56, which are '/', '/' and '4'; one '=' fills
  // the group.
  EXPECT_EQ(base64_encode("\xff\xfe"), "//4=");
}

TEST(Base64, StrictDecode) {
  // "Zg==" and "Zh==" both carry the byte of "f"; 'h' (33) only sets a bit below the two that are
  // used.
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"//4=", std::string("\xff\xfe")},
      {"Zg", std::nullopt},  // padding required
      {"Zg=", std::nullopt},
      {"Zh==", std::nullopt},  // leftover bits not zero
      {"Zm9=", std::nullopt},  // leftover bits not zero
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Zm9v\n", std::nullopt},
      {"Zm-v", std::nullopt},  // URL-safe alphabet is not accepted
      {"Z=g=", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace vesko
