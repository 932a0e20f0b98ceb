/*
 * Checks the small helpers behind asset handling: turning archive names into relative paths,
 * spotting names Windows treats specially, recognising Git LFS pointer text, wording an HTTP
 * status and comparing hex digests. Each test calls one helper directly, the name tests over a
 * table of inputs and expected answers. Nothing touches the disk or is shared between tests, so
 * they can run in any order.
 */
#include "assets/asset_util.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(EnclosedName, OneRuleForEveryPlatform) {
  struct Case {
    std::string name;
    // An empty optional means the name must be refused. Otherwise this is the resolved path with
    // forward slashes: "a/b/../../c" drops b, then a, and leaves "c", while "a/../../x.png" climbs
    // once more than it descended and is refused.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a.png", "a.png"},
      {"a/./b.png", "a/b.png"},
      {"a/../b.png", "b.png"},
      {"./a//b.png", "a/b.png"},
      {"a\\b.png", "a/b.png"},
      {"a/b/../../c", "c"},
      {"ab:c/d", "ab:c/d"},  // a colon after the second character is no drive prefix
      {"../x.png", std::nullopt},
      {"..\\x.png", std::nullopt},
      {"a/../../x.png", std::nullopt},
      {"/x.png", std::nullopt},
      {"\\x.png", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:x.png", std::nullopt},
      {"c:/x.png", std::nullopt},
      {"Z:\\x.png", std::nullopt},
      {std::string("a\0b.png", 7), std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      // A drive prefix that only appears once "." and ".." are resolved is still one:
      // the result must be safe to join on every platform.
      {"./C:/x.png", std::nullopt},
      {"a/../c:x.png", std::nullopt},
      {".\\D:\\x.png", std::nullopt},
      {"a/C:/x.png", "a/C:/x.png"},  // not the first component: no drive prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enclosed_name(c.name), c.expected);
  }
}

TEST(WindowsSafeName, DeviceNamesTrailingDotsAndSpacesAndStreams) {
  // True means the name is accepted. The device check works on one path component at a time,
  // ignores case and looks only at the part before the first dot, without trailing spaces, so "NUL
  // .txt" still counts as NUL. The bytes C2 B9, C2 B2 and C2 B3 are superscript one to three,
  // which Windows accepts as port digits; superscript four is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"CON", false},
      {"con", false},
      {"Con.txt", false},
      {"nul.tar.gz", false},
      {"a/PRN", false},
      {"AUX.", false},
      {"COM1", false},
      {"lpt9.log", false},
      {"CONIN$", false},
      {"conout$.x", false},
      {"NUL .txt", false},
      {"name.", false},
      {"name ", false},
      {"dir./f", false},
      {"f:stream", false},
      {"COM0", true},
      {"COM10", true},
      {"LPT", true},
      {"console", true},
      {"nul2", true},
      {"COM\xC2\xB9", false},
      {"lpt\xC2\xB2.txt", false},
      {"a/Com\xC2\xB3", false},
      {"COM\xE2\x81\xB4", true},
      {"COM\xC2\xB9\xC2\xB9", true},
      {"a.con", true},
      {"dir/file.png", true},
      {".hidden", true},
      {"x.y.z", true},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(windows_safe_name(name), safe) << name;
}

TEST(LfsPointer, BoundsAndFirstLine) {
  const std::string line(kLfsPointerLine);
  // The sizes below are built on these 42 bytes: 982 filler bytes make exactly 1024, the longest
  // text still taken for a pointer, and 983 make 1025.
  ASSERT_EQ(line.size(), 42u);
  EXPECT_FALSE(is_lfs_pointer(line.substr(0, 41)));
  EXPECT_TRUE(is_lfs_pointer(line));
  EXPECT_TRUE(is_lfs_pointer(line + "\noid sha256:abc\nsize 12\n"));
  EXPECT_TRUE(is_lfs_pointer(line + std::string(1024 - 42, 'x')));
  EXPECT_FALSE(is_lfs_pointer(line + std::string(1025 - 42, 'x')));
  EXPECT_FALSE(is_lfs_pointer("Version https://git-lfs.github.com/spec/v1"));
}

TEST(StatusText, KnownAndUnknownCodes) {
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(DigestMatches, CaseFreeAndLengthExact) {
  const std::string d = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string upper = d;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digest_matches(d, d));
  EXPECT_TRUE(digest_matches(d, upper));
  EXPECT_FALSE(digest_matches(d, d.substr(0, 63)));
  EXPECT_FALSE(digest_matches(d, d + "0"));
  // Same length but a different first digit, so this fails on content and not on the length rule.
  EXPECT_FALSE(digest_matches(d, "1" + d.substr(1)));
  EXPECT_FALSE(digest_matches(d, ""));
}

}  // namespace
}  // namespace vesko
