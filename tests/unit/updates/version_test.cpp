/*
 * Checks the updater's plain text rules with fixed inputs and exact answers, without a network or
 * an updater object. Version text becomes three numbers that are compared in order, a version
 * enters the installer's file name only if it is a plain name, and a digest must have one exact
 * form. Bad input is no failure: a bad version piece becomes 0, and a bad name gives the fixed
 * file name.
 */
#include <gtest/gtest.h>

#include "updates/updater.h"

namespace vesko::updates {
namespace {

TEST(ParseVersion, ReadsThreePiecesAndCountsEverythingElseAsZero) {
  struct Case {
    const char* text;
    Version want;
  };
  // Pieces are read whole: "1.2.3-beta.1" splits into 1, 2, "3-beta" and 1, so the patch is 0 and
  // the fourth piece is ignored. One plus sign is accepted, two are not. A number above 32 bits
  // becomes 0; the twenty-digit row shows that it does not wrap, since its low bits are not zero.
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v1.2", {1, 2, 0}},
      {"V1.2", {1, 2, 0}},
      {"vv1.2.3", {1, 2, 3}},
      {"vV1.2.3", {1, 2, 3}},
      {"1.2.3-beta.1", {1, 2, 0}},
      {"1..3", {1, 0, 3}},
      {"+1.2.3", {1, 2, 3}},
      {"++1.2.3", {0, 2, 3}},
      {"+.1.1", {0, 1, 1}},
      {"1.2.3.4", {1, 2, 3}},
      {"4294967295.1.1", {4294967295u, 1, 1}},
      {"4294967296.1.1", {0, 1, 1}},
      {"99999999999999999999.1.1", {0, 1, 1}},
      {"", {0, 0, 0}},
      {"1. 2.3", {1, 0, 3}},
      {"3.7.28", {3, 7, 28}},
      {"x1.2.3", {0, 2, 3}},
  };
  for (const auto& c : cases) {
    const Version v = parse_version(c.text);
    EXPECT_EQ(v, c.want) << '"' << c.text << "\" gave " << v.major << "." << v.minor << "." << v.patch;
  }
}

TEST(ParseVersion, ComparesMajorThenMinorThenPatch) {
  EXPECT_GT(parse_version("3.8.0"), parse_version("3.7.28"));
  EXPECT_GT(parse_version("4.0.0"), parse_version("3.99.99"));
  EXPECT_LT(parse_version("3.7.9"), parse_version("3.7.28"));  // numbers, not texts
  EXPECT_EQ(parse_version("v3.7.28"), parse_version("3.7.28"));
}

TEST(InstallerFileName, TakesTheVersionOnlyWhenItIsAPlainName) {
  const std::string long_ok(64, 'a');
  const std::string too_long(65, 'a');
  struct Case {
    std::string version;
    std::string want;
  };
  // The length limit is 64 characters. The explicit length 6 keeps the zero byte inside the text.
  const Case cases[] = {
      {"3.8.0", "VESKO-3.8.0-setup.exe"},
      {"3.8.0-beta_1+build.7", "VESKO-3.8.0-beta_1+build.7-setup.exe"},
      {long_ok, "VESKO-" + long_ok + "-setup.exe"},
      {too_long, "VESKO-update-setup.exe"},
      {"", "VESKO-update-setup.exe"},
      {"..", "VESKO-update-setup.exe"},
      {"3..8", "VESKO-update-setup.exe"},
      {"../../evil", "VESKO-update-setup.exe"},
      {"a/b", "VESKO-update-setup.exe"},
      {"a\\b", "VESKO-update-setup.exe"},
      {"C:x", "VESKO-update-setup.exe"},
      {"3.8 0", "VESKO-update-setup.exe"},
      {std::string("3.8\0.0", 6), "VESKO-update-setup.exe"},
      {"3.8.0\xC3\xA9", "VESKO-update-setup.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_file_name(c.version), c.want) << c.version;
}

TEST(Sha256Text, IsExactlySixtyFourHexDigits) {
  const std::string lower(64, 'a'), upper(64, 'F');
  EXPECT_TRUE(is_sha256_hex(lower));
  EXPECT_TRUE(is_sha256_hex(upper));
  EXPECT_FALSE(is_sha256_hex(""));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + " "));
}

}  // namespace
}  // namespace vesko::updates
