// Reader of the zip container over an in-memory buffer.
//
// The central directory (with ZIP64 records) is parsed when the archive is opened;
// every size an entry declares is known before any of its data is touched. Entry data
// is decompressed on request, in pieces, with a caller-chosen ceiling on the output, so a
// caller can apply its own limits to declared sizes first and to actual sizes while reading.
//
// Methods: 0 store, 8 deflate, 9 deflate64, 12 bzip2, 14 LZMA, 93 zstd, 95 xz.
// Names are UTF-8 when the entry's language flag (bit 11) says so, CP437 otherwise;
// both are returned as UTF-8 text (invalid UTF-8 bytes become U+FFFD, NUL bytes stay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::zip {

enum class Method : std::uint16_t {
  kStore = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

struct ZipEntry {
  std::string name;      // stored name as UTF-8 text
  std::string raw_name;  // stored name bytes as found in the archive
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t declared_size = 0;  // uncompressed size recorded for the entry
  std::uint64_t local_header_offset = 0;
  std::uint64_t data_offset = 0;  // filled by ZipArchive::entry

  // True when the stored name ends with "/" or a backslash.
  bool is_dir() const;
  // The name as a normalised relative path, or nullopt when it is not enclosed
  // (see enclosed_name in assets/asset_util.h).
  std::optional<std::string> enclosed_name() const;
  // Unix permission bits recorded by a Unix archiver (version made by, high byte 3);
  // nullopt for archives made elsewhere.
  std::optional<std::uint32_t> unix_mode() const;
};

class ZipArchive {
 public:
  // Parses the end records and the central directory. The buffer must outlive the
  // archive object. Fails with a readable text when it is no readable zip archive.
  static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> data);
  static std::expected<ZipArchive, std::string> open(std::string_view data) {
    return open(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t archive_length() const { return data_.size(); }

  // The entry at `index` (archive order) with its local header checked.
  std::expected<ZipEntry, std::string> entry(std::size_t index) const;

  // The entry's stored bytes (compressed as its method says) inside the archive. Fails
  // when the entry is encrypted or was not fetched by entry() from this archive.
  std::expected<std::span<const std::uint8_t>, std::string> entry_data(const ZipEntry& entry) const;

  // Streams the entry's data through its decoder into `write`, piece by piece, returning
  // at most `max_bytes` bytes; nothing is held beyond one piece. An entry whose data is
  // longer than `max_bytes` gives exactly `max_bytes` bytes and no error (the caller sees
  // the overrun by asking for one byte more than it accepts). The CRC-32 is checked when
  // the whole stream was decoded. An error of `write` stops decoding and is returned
  // unchanged; decoding errors name the entry.
  using ChunkWriter = std::function<std::expected<void, std::string>(std::string_view)>;
  struct StreamResult {
    std::uint64_t size = 0;  // bytes handed to `write`
    bool complete = false;   // false when the output stopped at `max_bytes`
  };
  std::expected<StreamResult, std::string> stream(const ZipEntry& entry, std::uint64_t max_bytes,
                                                  const ChunkWriter& write) const;

 private:
  explicit ZipArchive(std::span<const std::uint8_t> data) : data_(data) {}
  std::span<const std::uint8_t> data_;
  std::vector<ZipEntry> entries_;
};

// CP437 bytes to UTF-8 text.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace vesko::zip
