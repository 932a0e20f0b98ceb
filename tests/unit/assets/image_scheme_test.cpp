// The item-img scheme as a function of the request path: which file answers, with which
// headers, and 404 for everything else.
#include <gtest/gtest.h>

#include <fstream>

#include "assets/image_scheme.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  // Creates the subfolders first, since opening a file does not. The temporary stream is destroyed
  // at the end of the next statement, so the file is closed before a request reads it.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class ImageScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    items_ = tmp_.path() / "items";
    local_badges_ = tmp_.path() / "local-badges";
    cache_badges_ = tmp_.path() / "cache-badges";
    write(items_ / "pets/dog.png", "DOG");
    write(items_ / "Cat.GIF", "CAT");
    write(items_ / "bird.jpg", "BIRD");
    write(items_ / "fox.webp", "FOX");
    write(items_ / "noext", "NOEXT");
    write(items_ / "Frost Dragon.png", "FROST");
    // This file and x.png lie one level above the served folders and really exist, so a request
    // that escaped would return their bytes. A 404 therefore shows a refusal and not just an
    // absent file.
    write(tmp_.path() / "secret.png", "SECRET");
    // "neon" is in both badge folders with different bodies, which shows which one wins; "mega" is
    // only in the cache folder.
    write(local_badges_ / "neon.png", "LOCAL-NEON");
    write(cache_badges_ / "neon.png", "CACHE-NEON");
    write(cache_badges_ / "mega.png", "CACHE-MEGA");
    write(tmp_.path() / "x.png", "OUTSIDE");
    catalog_.insert("Dog", "pets", "pets/dog.png");
    catalog_.insert("Cat", "pets", "Cat.GIF");
    catalog_.insert("Bird", "pets", "bird.jpg");
    catalog_.insert("Fox", "pets", "fox.webp");
    catalog_.insert("Plain", "other", "noext");
    catalog_.insert("Frost Dragon", "pets", "Frost Dragon.png");
    // Here the catalog row itself points out of the items folder, so the check has to cover stored
    // paths as well as request paths. The next row stays inside but has no file behind it.
    catalog_.insert("Sneak", "pets", "../secret.png");
    catalog_.insert("Lost", "pets", "lost.png");
    catalog_.set_local_dir(items_);
    // The sources hold a pointer to the catalog, so later changes to catalog_ take effect without
    // setting this again.
    sources_.catalog = &catalog_;
    sources_.local_badges_dir = local_badges_;
    sources_.badges_cache_dir = cache_badges_;
  }

  test::TempDir tmp_;
  fs::path items_, local_badges_, cache_badges_;
  AssetCatalog catalog_;
  ImageSources sources_;
};

TEST_F(ImageScheme, PathTable) {
  // The rows cover three stages. Repeated or trailing slashes and the query are dropped, and a
  // path without a known prefix is looked up as an item. Percent escapes are decoded before the
  // badge name is checked, so "%2e%2e" is refused just like "..". Last, names match in any case,
  // and a broken escape such as a lone "%" gives 404.
  const struct {
    const char* path;
    int status;
    const char* body;
    const char* type;
  } cases[] = {
      {"/item/Dog", 200, "DOG", "image/png"},
      {"/item/dog/", 200, "DOG", "image/png"},
      {"/Dog", 200, "DOG", "image/png"},
      {"/item/%44og", 200, "DOG", "image/png"},
      {"//item/DOG//", 200, "DOG", "image/png"},
      {"/item/Dog?r=1712345678", 200, "DOG", "image/png"},
      {"/item/Frost%20Dragon", 200, "FROST", "image/png"},
      {"/item/Frost+Dragon", 404, "", ""},  // "+" is no space
      {"/item/Cat", 200, "CAT", "image/gif"},
      {"/item/Bird", 200, "BIRD", "image/png"},
      {"/item/Fox", 200, "FOX", "image/webp"},
      {"/item/Plain", 200, "NOEXT", "image/png"},
      {"/item/Sneak", 404, "", ""},
      {"/item/Lost", 404, "", ""},
      {"/item/Nobody", 404, "", ""},
      {"/item/", 404, "", ""},
      {"/", 404, "", ""},
      {"", 404, "", ""},
      {"/badge/NEON", 200, "LOCAL-NEON", "image/png"},
      {"/badge/mega", 200, "CACHE-MEGA", "image/png"},
      {"/badge/fly", 404, "", ""},
      {"/badge/..%2Fx", 404, "", ""},
      {"/badge/../x", 404, "", ""},
      {"/badge/%2e%2e", 404, "", ""},
      {"/badge/a%5Cb", 404, "", ""},
      {"/badge/c:neon", 404, "", ""},
      {"/badge/neon%00", 404, "", ""},
      {"/badge/ne%FFon", 404, "", ""},  // ill-formed UTF-8
      {"/item/%FF%FE", 404, "", ""},
      {"/item/Dog%", 404, "", ""},
      {"/badge/", 404, "", ""},
      {"/badge", 404, "", ""},  // taken as an item name
  };
  for (const auto& c : cases) {
    const ImageResponse r = serve_item_image(&sources_, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    if (c.status == 200) {
      // Must stop the test on failure, because the next two checks index into the list.
      ASSERT_EQ(r.headers.size(), 2u) << c.path;
      EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type})) << c.path;
      EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Cache-Control", "public, max-age=86400"}))
          << c.path;
    } else {
      // A 404 carries no headers at all, so neither a media type nor a cache lifetime goes out
      // with it.
      EXPECT_TRUE(r.headers.empty()) << c.path;
    }
  }
}

TEST_F(ImageScheme, BadgeFallsBackToTheDownloadedFolderAndItemsFollowTheActiveFolder) {
  // With no local folder set, the lookup goes straight to the cache folder, which holds its own
  // "neon". Once that file is removed too, nothing is left to answer.
  sources_.local_badges_dir.reset();
  EXPECT_EQ(serve_item_image(&sources_, "/badge/neon").body, "CACHE-NEON");
  fs::remove(cache_badges_ / "neon.png");
  EXPECT_EQ(serve_item_image(&sources_, "/badge/neon").status, 404);

  // The cache mode without a cache folder serves no item at all.
  catalog_.set_use_cache(true);
  // No cache folder has been set yet, and the local folder must not step in for it even though it
  // holds the file.
  EXPECT_EQ(serve_item_image(&sources_, "/item/Dog").status, 404);
  // The same items folder now plays the cache, so the stored path "pets/dog.png" resolves there
  // again.
  catalog_.set_cache_dir(items_);
  EXPECT_EQ(serve_item_image(&sources_, "/item/Dog").status, 200);
}

TEST_F(ImageScheme, EverythingIsNotFoundWithoutTheApplicationState) {
  for (const char* path : {"/item/Dog", "/badge/neon", "/"}) {
    const ImageResponse r = serve_item_image(nullptr, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty() && r.headers.empty()) << path;
  }
  // The catalog pointer stays null here. That only takes away the items; badges need nothing but
  // their folder.
  ImageSources no_catalog;
  no_catalog.badges_cache_dir = cache_badges_;
  EXPECT_EQ(serve_item_image(&no_catalog, "/item/Dog").status, 404);
  EXPECT_EQ(serve_item_image(&no_catalog, "/badge/mega").status, 200);
}

TEST(ImageMediaType, ByExtensionInAnyCase) {
  // Only the last extension of the last component counts, so "x.gif/dog" falls back to PNG, as do
  // jpg and names without an extension. ".gif" must still give GIF, which std::filesystem's
  // extension() would not: it treats a leading dot as part of the name.
  const std::pair<const char*, const char*> cases[] = {
      {"Dog.GIF", "image/gif"},   {"a/b.WebP", "image/webp"}, {"dog.jpg", "image/png"}, {"dog", "image/png"},
      {"x.gif/dog", "image/png"}, {"dog.png", "image/png"},   {".gif", "image/gif"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(image_media_type(name), type) << name;
}

}  // namespace
}  // namespace vesko
