// The item image catalog: manifest forms, lookups, the status count, the ETag and the
// placeholder rules.
#include <gtest/gtest.h>

#include <fstream>

#include "assets/asset_catalog.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the byte count exact on every platform, which the size limits tested below
// depend on. The stream is a temporary, so the file is closed when the function returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct ManifestCase {
  const char* label;
  const char* manifest;
  // Expected entries as "key=name|category|file", sorted; empty for none.
  std::vector<std::string> entries;
};

// Looks each entry up again by its own name, so one that is stored but cannot be found gets a
// suffix and fails the comparison. Sorting makes the result independent of the catalog's own
// order.
std::vector<std::string> dump(const AssetCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& e : catalog.entries()) {
    auto found = catalog.find(e.name);
    out.push_back(e.name + "|" + e.category + "|" + e.file + (found ? "" : " (not found by its name)"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each row runs as a test of its own with a fresh catalog, so no entry carries over from one
// manifest to the next.
class ManifestForms : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestForms, LoadTheEntriesOfBothForms) {
  const auto& c = GetParam();
  AssetCatalog catalog;
  load_catalog_manifest(catalog, Json::parse(c.manifest));
  EXPECT_EQ(dump(catalog), c.entries) << c.label;
}

// The rows cover both forms: an "items" array whose elements name their category, and an object
// whose array members are named after the category. Names collide by their lower-cased key while
// the first spelling is kept, so "dog" followed by "DOG" leaves "dog" with a.png. In the category
// form "pets" sorts before "toys", so Cat gets cat.png although toys comes first in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestForms,
    ::testing::Values(
        ManifestCase{"first name wins; a Neon variant is dropped",
                     R"({"items":[{"name":"Dog","category":"pets","sprite_file":"pets/dog.png"},
                                  {"name":"dog","variant":"Neon","category":"pets","sprite_file":"pets/neon.png"}]})",
                     {"Dog|pets|pets/dog.png"}},
        ManifestCase{"a non-Regular variant alone gives nothing",
                     R"({"items":[{"name":"dog","variant":"Neon","category":"pets","sprite_file":"x.png"}]})",
                     {}},
        ManifestCase{"Regular is kept; a second Regular of the same key is ignored",
                     R"({"items":[{"name":"dog","variant":"Regular","category":"pets","filename":"a.png"},
                                  {"name":"DOG","variant":"Regular","category":"toys","filename":"b.png"}]})",
                     {"dog|pets|a.png"}},
        ManifestCase{
            "category members: the key that sorts first wins, whatever the order",
            R"({"toys":[{"name":"Cat","filename":"other.png"}],"pets":[{"name":"Cat","sprite_file":"cat.png"}]})",
            {"Cat|pets|cat.png"}},
        ManifestCase{"no name or no file adds nothing; no category gives other",
                     R"({"items":[{"category":"pets","sprite_file":"a.png"},{"name":"NoFile","category":"pets"},
                                  {"name":"Plain","filename":"plain.png"},7,"text"]})",
                     {"Plain|other|plain.png"}},
        ManifestCase{"sprite_file before filename; a non-text sprite_file falls back",
                     R"({"items":[{"name":"A","sprite_file":"s.png","filename":"f.png"},
                                  {"name":"B","sprite_file":3,"filename":"f.png"}]})",
                     {"A|other|s.png", "B|other|f.png"}},
        ManifestCase{"items that is no array: the object's arrays are categories",
                     R"({"items":{"name":"x"},"eggs":[{"name":"Cracked Egg","filename":"eggs/cracked.png"}]})",
                     {"Cracked Egg|eggs|eggs/cracked.png"}},
        ManifestCase{"anything but an object loads nothing", R"([{"name":"A","filename":"a.png"}])", {}},
        ManifestCase{"Unicode names are keyed lower-cased",
                     R"({"items":[{"name":"ÉCLAIR","filename":"e.png"}]})",
                     {"ÉCLAIR|other|e.png"}}));

TEST(AssetCatalog, LookupsIgnoreCaseAndAnUnknownNameHasNoCategory) {
  AssetCatalog catalog;
  EXPECT_FALSE(catalog.display_category("Dog"));
  EXPECT_TRUE(catalog.insert("Dog", "pets", "pets/dog.png"));
  // A refused insert changes nothing: the category stays "pets" and the size stays 1.
  EXPECT_FALSE(catalog.insert("DOG", "toys", "t.png"));
  EXPECT_EQ(catalog.display_category("dOg").value_or("none"), "pets");
  EXPECT_FALSE(catalog.display_category("Cat"));
  EXPECT_EQ(catalog.size(), 1u);
}

TEST(AssetCatalog, ImagePathNeedsAFolderAndAnEnclosedFile) {
  AssetCatalog catalog;
  catalog.insert("Dog", "pets", "pets/dog.png");
  catalog.insert("Up", "pets", "../../etc/passwd");
  catalog.insert("Abs", "pets", "/etc/passwd");
  // No folder set: never a path relative to the working folder.
  EXPECT_FALSE(catalog.image_path("Dog"));
  catalog.set_local_dir("/local");
  catalog.set_cache_dir("/cache");
  // No picture is written in this test, so a path is given without the file having to exist.
  EXPECT_EQ(catalog.image_path("dog").value_or(""), fs::path("/local/pets/dog.png"));
  catalog.set_use_cache(true);
  EXPECT_EQ(catalog.image_path("dog").value_or(""), fs::path("/cache/pets/dog.png"));
  // Joining alone would not hold these names in: "../.." climbs out of the folder, and an absolute
  // path replaces the folder when appended with the filesystem library.
  EXPECT_FALSE(catalog.image_path("Up"));
  EXPECT_FALSE(catalog.image_path("Abs"));
  EXPECT_FALSE(catalog.image_path("Nobody"));
}

// Five entries are inserted, and total_items counts them all whether or not a picture exists. The
// local folder holds only a.png, giving 1; the cache holds b.png and c.png, giving 2, since
// "./c.png" still lies inside. The file outside can be reached from both folders through "..", so
// counting it would give 2 and 3.
TEST(AssetCatalog, StatusCountsPicturesPresentInTheActiveFolderOnly) {
  test::TempDir tmp;
  const fs::path local = tmp.path() / "local", cache = tmp.path() / "cache";
  write(local / "a.png", "A");
  write(cache / "b.png", "B");
  write(cache / "c.png", "C");
  write(tmp.path() / "outside.png", "O");
  AssetCatalog catalog;
  catalog.insert("A", "pets", "a.png");
  catalog.insert("B", "pets", "b.png");
  catalog.insert("C", "pets", "./c.png");
  catalog.insert("Out", "pets", "../outside.png");  // present, but outside: not counted
  catalog.insert("Gone", "pets", "gone.png");

  AssetStatus none = catalog.status();
  EXPECT_EQ(none.cached, 0u) << "no folder set";
  EXPECT_EQ(none.total_items, 5u);
  catalog.set_local_dir(local);
  catalog.set_cache_dir(cache);
  EXPECT_EQ(catalog.status().cached, 1u);
  catalog.set_use_cache(true);
  EXPECT_EQ(catalog.status().cached, 2u);
}

TEST(ManifestCheck, OnlyTheTwoFormsAreManifests) {
  EXPECT_TRUE(is_catalog_manifest(Json::parse(R"({"items":[]})")));
  // One array member is enough; the number beside it does not spoil the form.
  EXPECT_TRUE(is_catalog_manifest(Json::parse(R"({"pets":[{"name":"A"}],"version":3})")));
  // Valid JSON without any array is refused, so an error answer is not taken for an empty
  // manifest.
  EXPECT_FALSE(is_catalog_manifest(Json::parse(R"({"error":"maintenance"})")));
  EXPECT_FALSE(is_catalog_manifest(Json::parse(R"([{"items":[]}])")));
  EXPECT_FALSE(is_catalog_manifest(Json::parse(R"("items")")));
}

// One bad byte drops the whole header instead of being filtered out. An empty header is kept as an
// empty value, which differs from having none.
TEST(PrintableEtag, KeepsVisibleAsciiAndTabsOnly) {
  const struct {
    std::optional<std::string> header;
    bool kept;
  } cases[] = {
      {std::string("\"abc-123\""), true},
      {std::string("W/\"x y\"\t"), true},
      {std::string(""), true},
      {std::string("\"caf\xc3\xa9\""), false},
      {std::string("a\x7f"), false},
      {std::string("a\nb"), false},
      {std::string("\x1f"), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = printable_etag(c.header);
    EXPECT_EQ(got.has_value(), c.kept) << (c.header ? *c.header : "(none)");
    if (c.kept) {
      // A kept value comes back unchanged, with its quotes, weak prefix and trailing tab.
      EXPECT_EQ(*got, *c.header);
    }
  }
}

// A pointer file is recognised by its first line together with a small size. The line is 42 bytes
// long: alone it is enough, its first 41 bytes are not, and a 2000-byte file that starts with it
// is left alone.
TEST(NeedsHealing, MissingEmptyAndSmallPointerFilesOnly) {
  test::TempDir tmp;
  const std::string line = "version https://git-lfs.github.com/spec/v1";
  std::string pointer = line + "\noid sha256:" + std::string(64, 'a') + "\nsize 1234\n";
  // The text built above is 129 bytes long, so this adds a single space.
  pointer.resize(130, ' ');
  const struct {
    const char* name;
    std::optional<std::string> content;
    bool heal;
  } cases[] = {
      {"missing.png", std::nullopt, true},
      {"empty.png", std::string(), true},
      {"pointer.png", pointer, true},
      {"bare-line.png", line, true},  // exactly 42 bytes
      {"short.png", line.substr(0, 41), false},
      {"big-with-line.png", line + std::string(2000 - line.size(), 'x'), false},
      {"picture.png", std::string("\x89PNG\r\n\x1a\n") + std::string(300, '\1'), false},
  };
  for (const auto& c : cases) {
    const fs::path file = tmp.path() / c.name;
    // A row without content leaves the file missing, while an empty string still creates a file of
    // zero bytes; both must be healed.
    if (c.content) write(file, *c.content);
    EXPECT_EQ(needs_healing(file), c.heal) << c.name;
  }
}

}  // namespace
}  // namespace vesko
