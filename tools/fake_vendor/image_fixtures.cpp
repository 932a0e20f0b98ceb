/*
 * Makes PNG pictures and ZIP archives byte by byte and lays them out as an image folder.
 * image_fixture_for turns names into items with a path and a colour; write_image_fixtures then
 * draws each one with solid_png, writes it as a single file and collects it, or its LFS pointer,
 * for stored_zip. PNG numbers are big-endian and ZIP numbers little-endian, hence the separate put
 * helpers, while both formats share the CRC-32 of crc_of.
 */
#include "fake_vendor/image_fixtures.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/crypto.h"
#include "common/json.h"

namespace vesko::fake {

namespace {

void put32be(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
void put16le(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32le(std::string& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The length counts the data alone, but the checksum covers the type and the data. The type must
// have four characters; IEND, with no data, has length 0 and a checksum over its four letters.
void chunk(std::string& png, const char* type, const std::string& data) {
  put32be(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  put32be(png, crc_of(typed));
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lowercases ASCII letters and turns each run of other characters into one underscore, dropping a
// leading run but keeping a trailing one: "Frost Dragon" gives "frost_dragon", "Cow!" gives
// "cow_". Names that differ only in punctuation can share a slug.
std::string slug(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(c);
    else if (!out.empty() && out.back() != '_')
      out.push_back('_');
  }
  return out;
}

// Well apart on the colour wheel, and none of them grey.
Rgb palette(std::size_t i) {
  static const Rgb colours[] = {{230, 57, 70},  {42, 157, 143}, {244, 162, 97}, {69, 123, 157}, {131, 56, 236},
                                {255, 190, 11}, {58, 134, 255}, {251, 86, 7},   {6, 214, 160},  {239, 71, 111}};
  const Rgb base = colours[i % std::size(colours)];
  // Each further round of ten colours flips other bits of red and green: index 10 has shift 23 and
  // turns {230, 57, 70} into {241, 46, 70}. Blue is left alone and differs between all ten bases,
  // so colours stay distinct until the shift repeats at index 2560.
  const auto shift = static_cast<std::uint8_t>((i / std::size(colours)) * 23);
  return {static_cast<std::uint8_t>(base.r ^ shift), static_cast<std::uint8_t>(base.g ^ shift), base.b};
}

}  // namespace

std::string solid_png(int width, int height, Rgb c) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    // Every PNG row starts with a filter byte, so a 64-pixel row takes 1 + 3 * 64 = 193 bytes.
    raw.push_back('\0');  // no filter
    for (int x = 0; x < width; ++x) {
      const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      raw.push_back(static_cast<char>(edge ? c.r / 2 : c.r));
      raw.push_back(static_cast<char>(edge ? c.g / 2 : c.g));
      raw.push_back(static_cast<char>(edge ? c.b / 2 : c.b));
    }
  }
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("compress2");
  // compress2 has replaced the upper bound in len with the real size; the unused tail must not end
  // up in IDAT.
  packed.resize(len);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32be(ihdr, static_cast<std::uint32_t>(width));
  put32be(ihdr, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// Writes the local entries to out while building the matching directory records in central, which
// follow at the end. Counts and name lengths are 16-bit fields, sizes and offsets 32-bit, so the
// input has to fit those.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, central;
  for (const auto& [name, content] : files) {
    // Taken before the entry is appended, since the directory record must point at the start of
    // its local header. The first is 0; the next is 30 plus the name and content lengths.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc_of(content);
    const auto size = static_cast<std::uint32_t>(content.size());
    put32le(out, 0x04034b50);
    put16le(out, 20);
    put16le(out, 0x0800);  // UTF-8 names
    put16le(out, 0);       // stored
    put16le(out, 0);
    // The DOS date 1980-01-01, month 1 in bits 5 to 8 and day 1 below. A fixed date keeps the
    // archive identical for identical files.
    put16le(out, 0x21);
    put32le(out, crc);
    // Compressed and uncompressed size, equal because the entry is stored.
    put32le(out, size);
    put32le(out, size);
    put16le(out, static_cast<std::uint16_t>(name.size()));
    put16le(out, 0);
    out += name;
    out += content;

    put32le(central, 0x02014b50);
    put16le(central, 20);
    put16le(central, 20);
    put16le(central, 0x0800);
    put16le(central, 0);
    put16le(central, 0);
    put16le(central, 0x21);
    put32le(central, crc);
    put32le(central, size);
    put32le(central, size);
    put16le(central, static_cast<std::uint16_t>(name.size()));
    put16le(central, 0);
    put16le(central, 0);
    put16le(central, 0);
    put16le(central, 0);
    put32le(central, 0);
    put32le(central, offset);
    central += name;
  }
  // Must be read before central is appended, while out still ends where the directory begins.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32le(out, 0x06054b50);
  put16le(out, 0);
  put16le(out, 0);
  put16le(out, static_cast<std::uint16_t>(files.size()));
  put16le(out, static_cast<std::uint16_t>(files.size()));
  put32le(out, static_cast<std::uint32_t>(central.size()));
  put32le(out, cd_offset);
  put16le(out, 0);
  return out;
}

std::string lfs_pointer_for(const std::string& content) {
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + sha256_hex(content) + "\nsize " +
         std::to_string(content.size()) + "\n";
}

ImageFixture image_fixture_for(const std::vector<std::pair<std::string, std::string>>& name_and_category) {
  ImageFixture fx;
  for (std::size_t i = 0; i < name_and_category.size(); ++i) {
    const auto& [name, category] = name_and_category[i];
    // The colour follows the position in the list, so inserting a name earlier recolours those
    // after it.
    fx.items.push_back({name, category, category + "/" + slug(name) + ".png", palette(i)});
  }
  return fx;
}

ImageFixture default_image_fixture() {
  std::vector<std::pair<std::string, std::string>> names = {
      {"Frost Dragon", "pets"},  {"Shadow Dragon", "pets"}, {"Cow", "pets"},        {"Golden Wings", "other"},
      {"Frosty Scarf", "other"}, {"Unknown Toy", "other"},  {"Cracked Egg", "eggs"}};
  // The first items of the generated value manifests ("Pet 00000", "Pet 00001", "Item 00002", ...).
  for (int i = 0; i < 30; ++i) {
    char name[32];
    // The same split by i % 3 as in generated_manifest; the two must agree, or pictures and values
    // name different items.
    std::snprintf(name, sizeof name, i % 3 != 2 ? "Pet %05d" : "Item %05d", i);
    names.emplace_back(name, i % 3 != 2 ? "pets" : "other");
  }
  return image_fixture_for(names);
}

std::string image_manifest_json(const ImageFixture& fixture) {
  Json items = Json::array();
  for (const auto& item : fixture.items)
    items.push_back(Json{{"category", item.category}, {"name", item.name}, {"sprite_file", item.file}});
  return to_json(Json{{"items", items}});
}

void write_image_fixtures(const std::filesystem::path& root, const ImageFixture& fixture) {
  const auto dir = root / "images";
  const std::string manifest = image_manifest_json(fixture);
  std::vector<std::pair<std::string, std::string>> entries{{"manifest.json", manifest}};
  for (const auto& item : fixture.items) {
    const std::string png = solid_png(fixture.size, fixture.size, item.colour);
    write_bytes(dir / "items" / item.file, png);
    // The set is looked up by path within the bundle, such as "pets/cow.png". Only the archive
    // entry changes; the digest in the pointer is that of the picture just written.
    entries.emplace_back(item.file, fixture.lfs_pointer_files.count(item.file) ? lfs_pointer_for(png) : png);
  }
  write_bytes(dir / "items" / "manifest.json", manifest);
  write_bytes(dir / "items.zip", stored_zip(entries));

  // The badges: neon green, mega purple, fly sky blue, ride orange.
  const std::pair<const char*, Rgb> badges[] = {
      {"fly", {56, 189, 248}}, {"ride", {249, 115, 22}}, {"neon", {141, 197, 62}}, {"mega", {168, 85, 247}}};
  std::vector<std::pair<std::string, std::string>> badge_entries;
  for (const auto& [key, colour] : badges) {
    const std::string png = solid_png(16, 16, colour);
    write_bytes(dir / "badges" / (std::string(key) + ".png"), png);
    const std::string file = std::string(key) + ".png";
    badge_entries.emplace_back(file, fixture.lfs_pointer_badges.count(file) ? lfs_pointer_for(png) : png);
  }
  write_bytes(dir / "badges.zip", stored_zip(badge_entries));
}

}  // namespace vesko::fake
