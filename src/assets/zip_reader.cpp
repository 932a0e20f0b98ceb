/*
 * Finds the end record of a zip buffer, reads the central directory into a list of entries and
 * hands out views of their stored bytes. open() does all the parsing and fails as a whole on the
 * first bad record. entry() copies one list item and fills its data_offset from the local header;
 * entry_data() needs that copy, so the two run in that order. Offsets are compared with the buffer
 * length before subtracting, because unsigned arithmetic would wrap.
 */
#include "assets/zip_reader.h"

#include <array>

#include "assets/asset_util.h"

namespace vesko::zip {
namespace {

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Building the value from single bytes works at unaligned addresses and on hosts of either byte
// order. The casts widen before shifting, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
std::uint32_t rd32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t rd64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(rd32(p)) | (static_cast<std::uint64_t>(rd32(p + 4)) << 32);
}

// Indexed by the byte minus 0x80: byte 0x80 takes element 0, 0x00C7, which append_utf8 writes as
// C3 87.
constexpr std::array<std::uint16_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The first byte tells the sequence length and the others carry six bits each: 0x2592 becomes E2
// 96 92. Keeping out surrogates and values above 0x10FFFF is up to the caller.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Keeps valid UTF-8 sequences, replaces every invalid byte with U+FFFD.
std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  while (i < in.size()) {
    const unsigned c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // len is still 0 for a stray continuation byte or a lead byte from 0xF8 up. The length test
    // keeps the loop from reading past the end of a cut-off sequence.
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // min is the smallest value that needs this length, so overlong forms fail: C0 AF decodes to
    // 0x2F, below 0x80.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      append_utf8(out, 0xFFFD);
      // Skipping a single byte saves a good character after a broken lead byte: C3 41 gives U+FFFD
      // and then A.
      ++i;
    } else {
      out.append(in.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      append_utf8(out, kCp437[c - 0x80]);
  }
  return out;
}

bool ZipEntry::is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

std::optional<std::string> ZipEntry::enclosed_name() const { return vesko::enclosed_name(name); }

std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  if ((version_made_by >> 8) != 3) return std::nullopt;
  // The upper 16 bits come back whole, file type included: 0x81A40000 gives 0x81A4, octal 100644.
  return external_attributes >> 16;
}

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  if (n < kEocdSize) return std::unexpected("not a zip archive: too short for an end record");
  // The end record is the last one whose comment length reaches exactly to the end;
  // failing that, the last signature found.
  std::size_t eocd = std::string::npos;
  // The comment length is a 16-bit field, so the record cannot start earlier than 22 + 65535 bytes
  // before the end.
  const std::size_t lowest = n - kEocdSize > 0xFFFF ? n - kEocdSize - 0xFFFF : 0;
  for (std::size_t pos = n - kEocdSize + 1; pos-- > lowest;) {
    if (rd32(data.data() + pos) != kEocdSig) continue;
    if (eocd == std::string::npos) eocd = pos;
    // With n = 100, a record at 68 with a comment length of 10 matches, as 68 + 22 + 10 = 100, and
    // ends the search.
    if (pos + kEocdSize + rd16(data.data() + pos + 20) == n) {
      eocd = pos;
      break;
    }
  }
  if (eocd == std::string::npos) return std::unexpected("not a zip archive: no end of central directory");
  const std::uint8_t* e = data.data() + eocd;
  std::uint64_t count = rd16(e + 10);
  std::uint64_t cd_size = rd32(e + 12);
  std::uint64_t cd_offset = rd32(e + 16);
  if (rd16(e + 4) != 0 || rd16(e + 6) != 0) {
    if (rd16(e + 4) != 0xFFFF && rd16(e + 6) != 0xFFFF)
      return std::unexpected("multi-disk zip archives are not supported");
  }
  // A saturated field defers to the ZIP64 end record, found through the 20-byte locator directly
  // before the end record. Without a locator the values stand as read, so 65535 can also be a
  // plain entry count.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (eocd >= 20 && rd32(e - 20) == kZip64LocatorSig) {
      const std::uint64_t z64 = rd64(e - 20 + 8);
      if (z64 > n || n - z64 < 56 || rd32(data.data() + z64) != kZip64EocdSig)
        return std::unexpected("zip archive has a corrupt ZIP64 end record");
      const std::uint8_t* z = data.data() + z64;
      count = rd64(z + 32);
      cd_size = rd64(z + 40);
      cd_offset = rd64(z + 48);
    }
  }
  // Subtracting keeps a huge cd_offset + cd_size from wrapping and passing. Both values now fit
  // the buffer, so narrowing them to size_t below loses nothing.
  if (cd_offset > n || cd_size > n - cd_offset)
    return std::unexpected("zip archive's central directory lies outside the file");
  // An entry takes at least 46 bytes, so a 460-byte directory holds ten at most. This ties the
  // reserve() below to the buffer's size rather than to a count the archive merely claims.
  if (count > cd_size / kCentralSize)
    return std::unexpected("zip archive's central directory is too small for its entries");

  ZipArchive za(data);
  za.entries_.reserve(static_cast<std::size_t>(count));
  std::size_t p = static_cast<std::size_t>(cd_offset);
  const std::size_t end = static_cast<std::size_t>(cd_offset + cd_size);
  for (std::uint64_t i = 0; i < count; ++i) {
    // p never passes end, because the length check below runs before p advances, so end - p cannot
    // wrap.
    if (end - p < kCentralSize || rd32(data.data() + p) != kCentralSig)
      return std::unexpected("zip archive has a corrupt central directory entry " + std::to_string(i));
    const std::uint8_t* c = data.data() + p;
    ZipEntry ze;
    ze.version_made_by = rd16(c + 4);
    ze.flags = rd16(c + 8);
    ze.method = rd16(c + 10);
    ze.crc32 = rd32(c + 16);
    ze.compressed_size = rd32(c + 20);
    ze.declared_size = rd32(c + 24);
    const std::size_t name_len = rd16(c + 28), extra_len = rd16(c + 30), comment_len = rd16(c + 32);
    ze.external_attributes = rd32(c + 38);
    ze.local_header_offset = rd32(c + 42);
    if (end - p - kCentralSize < name_len + extra_len + comment_len)
      return std::unexpected("zip archive has a corrupt central directory entry " + std::to_string(i));
    ze.raw_name.assign(reinterpret_cast<const char*>(c + kCentralSize), name_len);
    ze.name = (ze.flags & 0x0800) ? sanitize_utf8(ze.raw_name) : cp437_to_utf8(ze.raw_name);
    // ZIP64 extended information: only the fields saturated in the fixed record follow.
    const std::uint8_t* x = c + kCentralSize + name_len;
    for (std::size_t k = 0; k + 4 <= extra_len;) {
      const std::uint16_t id = rd16(x + k), len = rd16(x + k + 2);
      // An extra field that overruns its area ends the scan without an error, and the entry keeps
      // the values read so far.
      if (k + 4 + len > extra_len) break;
      if (id == 0x0001) {
        const std::uint8_t* f = x + k + 4;
        std::size_t left = len;
        auto take = [&](std::uint64_t& field) -> bool {
          if (left < 8) return false;
          field = rd64(f);
          f += 8;
          left -= 8;
          return true;
        };
        bool ok = true;
        // The values are stored in this order and only for saturated fields, so these lines must
        // not be swapped. If declared_size and local_header_offset are saturated but
        // compressed_size is not, the first 8 bytes go to declared_size and the next 8 to
        // local_header_offset.
        if (ze.declared_size == 0xFFFFFFFF) ok = ok && take(ze.declared_size);
        if (ok && ze.compressed_size == 0xFFFFFFFF) ok = ok && take(ze.compressed_size);
        if (ok && ze.local_header_offset == 0xFFFFFFFF) ok = ok && take(ze.local_header_offset);
        if (!ok) return std::unexpected("zip archive has a corrupt ZIP64 field in entry " + std::to_string(i));
      }
      k += 4 + len;
    }
    za.entries_.push_back(std::move(ze));
    p += kCentralSize + name_len + extra_len + comment_len;
  }
  return za;
}

std::expected<ZipEntry, std::string> ZipArchive::entry(std::size_t index) const {
  if (index >= entries_.size()) return std::unexpected("zip entry index " + std::to_string(index) + " is out of range");
  ZipEntry ze = entries_[index];
  const std::size_t n = data_.size();
  const std::uint64_t off = ze.local_header_offset;
  if (off > n || n - off < kLocalSize || rd32(data_.data() + off) != kLocalSig)
    return std::unexpected("zip entry '" + ze.name + "' has a corrupt local header");
  const std::uint8_t* l = data_.data() + off;
  // The local header has its own name and extra lengths, which may differ from the central ones. A
  // header at 0 with an 8-byte name and 20 extra bytes puts the data at 58.
  const std::uint64_t data_off = off + kLocalSize + rd16(l + 26) + rd16(l + 28);
  if (data_off > n || n - data_off < ze.compressed_size)
    return std::unexpected("zip entry '" + ze.name + "' data lies outside the archive");
  ze.data_offset = data_off;
  return ze;
}

std::expected<std::span<const std::uint8_t>, std::string> ZipArchive::entry_data(const ZipEntry& ze) const {
  if (ze.flags & 0x0001) return std::unexpected("zip entry '" + ze.name + "' is encrypted");
  // entry() sets data_offset to at least 30, so 0 marks an entry that did not come through it. The
  // bounds are tested again because ZipEntry is a plain struct that may have been changed or taken
  // from another archive.
  if (ze.data_offset == 0 || ze.data_offset > data_.size() || data_.size() - ze.data_offset < ze.compressed_size)
    return std::unexpected("zip entry '" + ze.name + "' was not fetched from this archive");
  return data_.subspan(static_cast<std::size_t>(ze.data_offset), static_cast<std::size_t>(ze.compressed_size));
}

}  // namespace vesko::zip
