// Picture fixtures for the image routes and the tests: small solid-colour PNG files, a
// stored-only zip writer, and a vendor folder with an item image bundle, its manifest,
// the single files and a badge bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesko::fake {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A w x h PNG of one colour with a one-pixel darker frame (so an edge shows).
std::string solid_png(int width, int height, Rgb colour);

// A zip archive of the files (name, content), every entry stored.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files);

// The text of a Git LFS pointer file for `content`.
std::string lfs_pointer_for(const std::string& content);

struct ImageItem {
  std::string name;
  std::string category;  // "pets", "other", "eggs", ...
  std::string file;      // relative path in the bundle, "pets/frost_dragon.png"
  Rgb colour;
};

struct ImageFixture {
  std::vector<ImageItem> items;
  // Bundle entries written as Git LFS pointers instead of the picture (the single-file
  // route still has the picture).
  std::set<std::string> lfs_pointer_files;
  // Badge files ("fly.png", ...) written as pointers in the badge bundle.
  std::set<std::string> lfs_pointer_badges;
  int size = 64;  // pixels a side
};

// A fixture for the names: distinct colours, files "<category>/<slug>.png".
ImageFixture image_fixture_for(const std::vector<std::pair<std::string, std::string>>& name_and_category);

// The items of the contract trade samples and the generated value manifests' first items.
ImageFixture default_image_fixture();

// The manifest of the fixture in the "items" form.
std::string image_manifest_json(const ImageFixture& fixture);

// Writes <root>/images/: items.zip (manifest.json and the pictures), items/<file> (every
// picture, also those given as pointers in the bundle), items/manifest.json, badges.zip
// and badges/<key>.png for fly, ride, neon and mega.
void write_image_fixtures(const std::filesystem::path& root, const ImageFixture& fixture);

}  // namespace vesko::fake
