// Writes zip archives for tests, including malformed ones: any declared size (to tell
// lies about sizes), raw name bytes (NUL, backslashes, drive prefixes, ".."), folder
// entries, Unix modes, ZIP64 records and entries in every method the reader knows.
// Tests that use it link zlib, libbz2, liblzma and libzstd.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::test {

namespace zipm {
// The values are the compression method codes written to the method field of both headers.
// kDeflate64 has no encoder in compress(), so an entry using it needs raw_data.
inline constexpr std::uint16_t kStore = 0, kDeflate = 8, kDeflate64 = 9, kBzip2 = 12, kLzma = 14, kZstd = 93, kXz = 95;
}

struct ZipEntrySpec {
  std::string name;     // raw bytes as stored
  std::string content;  // uncompressed bytes
  std::uint16_t method = zipm::kStore;
  std::optional<std::uint64_t> declared_size;  // default: content.size()
  // Stored exactly as given under the declared method. content then still supplies the default CRC
  // and the default size, so set both fields together to describe a consistent entry.
  std::optional<std::string> raw_data;         // already-compressed data (skips compression)
  std::optional<std::uint32_t> crc;            // default: CRC-32 of content
  // Engagement decides, not the value: a mode of 0 still marks the entry as made by Unix.
  std::optional<std::uint32_t> unix_mode;      // sets "made by Unix" and the external attributes
  bool utf8 = true;                            // language encoding flag (bit 11)
  bool zip64 = false;                          // write sizes and offset as ZIP64 fields
  // ORed with the bits build() sets itself, so it can add flags but cannot clear one; bit 11 is
  // cleared through utf8.
  std::uint16_t extra_flags = 0;
};

inline std::string raw_deflate(std::string_view in, int level = 6) {
  z_stream zs{};
  // Negative window bits select raw deflate with no zlib header or trailer, which is what a zip
  // entry holds.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The bound depends on the initialised stream, so it is taken after deflateInit2. With that much
  // room one Z_FINISH call can complete the stream, and any other result is treated as failure.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string bzip2_compress(std::string_view in) {
  // len goes in as the buffer capacity and comes back as the compressed size. bzip2 can enlarge
  // incompressible input by about 1% plus a few hundred bytes, hence the margin: 1000 input bytes
  // get 2034.
  unsigned int len = static_cast<unsigned int>(in.size() + in.size() / 100 + 1024);
  std::string out(len, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()), static_cast<unsigned int>(in.size()), 9,
                               0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(len);
  return out;
}

inline std::string xz_compress(std::string_view in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  std::size_t pos = 0;
  // pos starts at 0 as the write offset and ends as the number of bytes produced, which becomes
  // the final length.
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

// The zip form of LZMA with an end marker (flag bit 1 must be set on the entry).
inline std::string zip_lzma_compress(std::string_view in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_stream ls = LZMA_STREAM_INIT;
  // The alone encoder does not know the length in advance, so it writes an unknown size in its
  // header and closes the data with an end marker.
  if (lzma_alone_encoder(&ls, &opt) != LZMA_OK) throw std::runtime_error("lzma");
  std::string alone(in.size() + in.size() / 2 + 4096, '\0');
  ls.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  ls.avail_in = in.size();
  ls.next_out = reinterpret_cast<std::uint8_t*>(alone.data());
  ls.avail_out = alone.size();
  if (lzma_code(&ls, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma code");
  // avail_out is the unused tail of the buffer, so subtracting it leaves the bytes written.
  alone.resize(alone.size() - ls.avail_out);
  lzma_end(&ls);
  // The explicit length keeps the final NUL, which a plain C string would drop. The last two bytes
  // are the little-endian properties size, 5.
  std::string out = std::string("\x10\x02\x05\x00", 4);
  // The .lzma header is 5 property bytes and an 8-byte size. The properties are kept and the size
  // is skipped, so the payload resumes at 13 and the result is 4 bytes shorter than the .lzma
  // form.
  out += alone.substr(0, 5);
  out += alone.substr(13);
  return out;
}

inline std::string zstd_compress(std::string_view in, int level = 3) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // The result is either a size or an error code in the same type, so it has to be tested before
  // it is used as a length.
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

class ZipBuilder {
 public:
  ZipBuilder& add(ZipEntrySpec spec) {
    entries_.push_back(std::move(spec));
    return *this;
  }
  ZipBuilder& file(std::string name, std::string content, std::uint16_t method = zipm::kStore) {
    ZipEntrySpec s;
    s.name = std::move(name);
    s.content = std::move(content);
    s.method = method;
    return add(std::move(s));
  }
  // No slash is appended to the name, so a caller who wants a folder entry passes one, as in "a/".
  ZipBuilder& dir(std::string name) { return file(std::move(name), ""); }
  // A file whose recorded size is `declared` whatever its content.
  ZipBuilder& lie(std::string name, std::string content, std::uint64_t declared, std::uint16_t method = zipm::kStore) {
    ZipEntrySpec s;
    s.name = std::move(name);
    s.content = std::move(content);
    s.method = method;
    s.declared_size = declared;
    return add(std::move(s));
  }

  // The archive. With `pad_to`, the end record's comment makes it exactly that long.
  std::string build(std::optional<std::size_t> pad_to = std::nullopt) const {
    // Local records go to out while the matching central records collect in cd, which is appended
    // once all local offsets are known. entries_ is not changed, so build() can be called
    // repeatedly.
    std::string out, cd;
    for (const auto& e : entries_) {
      const std::string data = e.raw_data ? *e.raw_data : compress(e);
      const std::uint32_t crc =
          e.crc
              ? *e.crc
              : static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(e.content.data()),
                                                 static_cast<uInt>(e.content.size())));
      const std::uint64_t usize = e.declared_size ? *e.declared_size : e.content.size();
      const std::uint64_t csize = data.size();
      // Taken before the local header is appended, so it points at that header's signature.
      const std::uint64_t offset = out.size();
      std::uint16_t flags = e.extra_flags;
      if (e.utf8) flags |= 0x0800;
      if (e.method == zipm::kLzma) flags |= 0x0002;
      // 0xFFFFFFFF itself marks a field moved to the ZIP64 extra, so a real value equal to it
      // needs ZIP64 too. A lie of 5 GiB switches a tiny entry to ZIP64 by itself.
      const bool z64 = e.zip64 || usize >= 0xFFFFFFFFull || csize >= 0xFFFFFFFFull || offset >= 0xFFFFFFFFull;
      std::string extra;
      if (z64) {
        put16(extra, 0x0001);
        // Three 8-byte values follow, giving 24. All three 32-bit fields are saturated together
        // below, so all three must be present, in this order.
        put16(extra, 24);
        put64(extra, usize);
        put64(extra, csize);
        put64(extra, offset);
      }
      const std::uint32_t u32 = z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(usize);
      const std::uint32_t c32 = z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(csize);
      const std::uint32_t o32 = z64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset);
      // Local header (the ZIP64 extra there carries the two sizes only).
      std::string lextra;
      if (z64) {
        put16(lextra, 0x0001);
        put16(lextra, 16);
        put64(lextra, usize);
        put64(lextra, csize);
      }
      put32(out, 0x04034b50);
      put16(out, z64 ? 45 : 20);
      put16(out, flags);
      put16(out, e.method);
      put16(out, 0);
      // A DOS date of month 1, day 1 in year 1980: (1 << 5) | 1 = 0x21. Zero would give month and
      // day 0, which is no valid date.
      put16(out, 0x21);
      put32(out, crc);
      // The fixed header puts the compressed size first, the reverse of the ZIP64 extra.
      put32(out, c32);
      put32(out, u32);
      put16(out, static_cast<std::uint16_t>(e.name.size()));
      put16(out, static_cast<std::uint16_t>(lextra.size()));
      out += e.name;
      out += lextra;
      out += data;
      // Central record.
      put32(cd, 0x02014b50);
      // The high byte names the host system, 3 for Unix, and tells a reader how to interpret the
      // external attributes. The low byte is the format version, 63 for 6.3.
      put16(cd, static_cast<std::uint16_t>(e.unix_mode ? (3 << 8) | 63 : 63));
      put16(cd, z64 ? 45 : 20);
      put16(cd, flags);
      put16(cd, e.method);
      put16(cd, 0);
      put16(cd, 0x21);
      put32(cd, crc);
      put32(cd, c32);
      put32(cd, u32);
      put16(cd, static_cast<std::uint16_t>(e.name.size()));
      put16(cd, static_cast<std::uint16_t>(extra.size()));
      put16(cd, 0);
      put16(cd, 0);
      put16(cd, 0);
      // The Unix mode sits in the upper half: 0100644 is 0x81A4 and is stored as 0x81A40000.
      put32(cd, e.unix_mode ? (*e.unix_mode << 16) : 0);
      put32(cd, o32);
      cd += e.name;
      cd += extra;
    }
    const std::uint64_t cd_offset = out.size();
    out += cd;
    std::size_t comment = 0;
    if (pad_to) {
      // An end record without a comment takes 22 bytes, so this is the shortest possible archive.
      const std::size_t base = out.size() + 22;
      // The first test must come first, because the subtraction is unsigned. With 100 bytes so
      // far, base is 122: 130 gives an 8-byte comment, and 121 throws. The comment length field is
      // 16 bits, which sets the upper limit.
      if (*pad_to < base || *pad_to - base > 0xFFFF) throw std::runtime_error("cannot pad to that length");
      comment = *pad_to - base;
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put32(out, static_cast<std::uint32_t>(cd.size()));
    put32(out, static_cast<std::uint32_t>(cd_offset));
    put16(out, static_cast<std::uint16_t>(comment));
    out.append(comment, ' ');
    return out;
  }

  // An archive whose end records are ZIP64 only (count and offsets saturated).
  std::string build_zip64_end() const {
    std::string out = build();
    // Rewrite the classic end record into a ZIP64 end record + locator + saturated record.
    const std::size_t eocd = out.size() - 22;
    const std::uint32_t cd_size = rd32(out, eocd + 12), cd_off = rd32(out, eocd + 16);
    out.resize(eocd);
    // The ZIP64 end record starts where the classic one stood; the locator below stores this
    // offset.
    const std::uint64_t z64 = out.size();
    put32(out, 0x06064b50);
    // The size field excludes the signature and itself: 56 - 4 - 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries_.size());
    put64(out, entries_.size());
    put64(out, cd_size);
    put64(out, cd_off);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64);
    put32(out, 1);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Saturated counts, size and offset send a reader to the ZIP64 record for the real values.
    put16(out, 0xFFFF);
    put16(out, 0xFFFF);
    put32(out, 0xFFFFFFFF);
    put32(out, 0xFFFFFFFF);
    put16(out, 0);
    return out;
  }

 private:
  static std::string compress(const ZipEntrySpec& e) {
    switch (e.method) {
      case zipm::kStore:
        return e.content;
      case zipm::kDeflate:
        return raw_deflate(e.content);
      case zipm::kBzip2:
        return bzip2_compress(e.content);
      case zipm::kLzma:
        return zip_lzma_compress(e.content);
      case zipm::kZstd:
        return zstd_compress(e.content);
      case zipm::kXz:
        return xz_compress(e.content);
      default:
        throw std::runtime_error("no encoder for this method; give raw_data");
    }
  }
  // Writes the low 16 bits, least significant byte first on any host; higher bits are dropped.
  // put32 and put64 build on it, so 0x04034b50 comes out as 50 4B 03 04.
  static void put16(std::string& s, std::uint64_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  static void put32(std::string& s, std::uint64_t v) {
    put16(s, v & 0xFFFF);
    put16(s, (v >> 16) & 0xFFFF);
  }
  static void put64(std::string& s, std::uint64_t v) {
    put32(s, v & 0xFFFFFFFF);
    put32(s, v >> 32);
  }
  static std::uint32_t rd32(const std::string& s, std::size_t p) {
    // Without the unsigned char step, a byte such as 0x80 could sign-extend and overwrite the
    // higher bytes in the OR.
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[p + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
  }
  std::vector<ZipEntrySpec> entries_;
};

}  // namespace vesko::test
