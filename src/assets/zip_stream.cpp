// Streaming decode of zip entries: each codec decodes into one reusable piece buffer that
// is handed to the caller's writer, so an entry never has to fit in memory whole.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "assets/deflate64.h"
#include "assets/zip_reader.h"

namespace vesko::zip {
namespace {

constexpr std::size_t kPiece = 256 << 10;
constexpr std::uint64_t kLzmaMemLimit = 768ull << 20;

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Where decoded pieces go: counts them, keeps the running CRC and enforces the ceiling.
// An error of the caller's writer is kept apart from decoding errors.
class Out {
 public:
  Out(std::uint64_t max, const ZipArchive::ChunkWriter& write) : max_(max), write_(write) {}

  std::uint64_t room() const { return max_ - size_; }
  // How much the next piece may hold: one byte over the room, to see an overrun.
  std::size_t want(std::size_t cap) const { return static_cast<std::size_t>(std::min<std::uint64_t>(cap, room() + 1)); }
  // Passes on `n` decoded bytes. False when the writer failed or the ceiling was reached
  // (`limited()` tells which).
  bool put(const void* data, std::size_t n) {
    if (n > room()) {
      n = static_cast<std::size_t>(room());
      limited_ = true;
    }
    if (n > 0) {
      crc_ = crc32_z(crc_, static_cast<const Bytef*>(data), n);
      size_ += n;
      if (auto ok = write_(std::string_view(static_cast<const char*>(data), n)); !ok) {
        write_error_ = ok.error();
        return false;
      }
    }
    return !limited_;
  }
  bool limited() const { return limited_; }
  const std::optional<std::string>& write_error() const { return write_error_; }
  std::uint64_t size() const { return size_; }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  std::uint64_t max_;
  const ZipArchive::ChunkWriter& write_;
  std::uint64_t size_ = 0;
  uLong crc_ = crc32(0L, Z_NULL, 0);
  bool limited_ = false;
  std::optional<std::string> write_error_;
};

struct PieceBuffer {
  std::unique_ptr<std::uint8_t[]> data{new std::uint8_t[kPiece]};
};

// Result of a codec: true when the stream ended, false when it stopped early (ceiling or
// writer error, which the caller reads from Out).
using Decoded = std::expected<bool, std::string>;

Decoded stream_store(std::span<const std::uint8_t> in, Out& out) {
  for (std::size_t pos = 0; pos < in.size();) {
    const std::size_t n = std::min(in.size() - pos, kPiece);
    if (!out.put(in.data() + pos, n)) return false;
    pos += n;
  }
  return true;
}

Decoded stream_deflate(std::span<const std::uint8_t> in, Out& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::unexpected("cannot start the deflate decoder");
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{zs};
  PieceBuffer buf;
  std::size_t fed = 0;
  while (true) {
    if (zs.avail_in == 0 && fed < in.size()) {
      const std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(in.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::size_t want = out.want(kPiece);
    zs.next_out = buf.data.get();
    zs.avail_out = static_cast<uInt>(want);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return std::unexpected(std::string("deflate data is corrupt: ") + (zs.msg ? zs.msg : "corrupt data"));
    const std::size_t got = want - zs.avail_out;
    if (!out.put(buf.data.get(), got)) return false;
    if (rc == Z_STREAM_END) return true;
    if (got == 0 && zs.avail_in == 0 && fed >= in.size()) return std::unexpected("deflate data is truncated");
  }
}

Decoded stream_bzip2(std::span<const std::uint8_t> in, Out& out) {
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return std::unexpected("cannot start the bzip2 decoder");
  struct End {
    bz_stream& b;
    ~End() { BZ2_bzDecompressEnd(&b); }
  } end{bs};
  PieceBuffer buf;
  std::size_t fed = 0;
  while (true) {
    if (bs.avail_in == 0 && fed < in.size()) {
      const std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
      bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + fed));
      bs.avail_in = static_cast<unsigned>(n);
      fed += n;
    }
    const std::size_t want = out.want(kPiece);
    bs.next_out = reinterpret_cast<char*>(buf.data.get());
    bs.avail_out = static_cast<unsigned>(want);
    const int rc = BZ2_bzDecompress(&bs);
    if (rc != BZ_OK && rc != BZ_STREAM_END)
      return std::unexpected("bzip2 data is corrupt (code " + std::to_string(rc) + ")");
    const std::size_t got = want - bs.avail_out;
    if (!out.put(buf.data.get(), got)) return false;
    if (rc == BZ_STREAM_END) return true;
    if (got == 0 && bs.avail_in == 0 && fed >= in.size()) return std::unexpected("bzip2 data is truncated");
  }
}

// Runs an initialised liblzma stream over `head` (may be empty) and then `in`.
Decoded run_lzma(lzma_stream& ls, std::span<const std::uint8_t> head, std::span<const std::uint8_t> in, Out& out,
                 const char* what) {
  struct End {
    lzma_stream& l;
    ~End() { lzma_end(&l); }
  } end{ls};
  PieceBuffer buf;
  bool on_head = !head.empty();
  ls.next_in = on_head ? head.data() : in.data();
  ls.avail_in = on_head ? head.size() : in.size();
  while (true) {
    if (on_head && ls.avail_in == 0) {
      on_head = false;
      ls.next_in = in.data();
      ls.avail_in = in.size();
    }
    const std::size_t want = out.want(kPiece);
    ls.next_out = buf.data.get();
    ls.avail_out = want;
    const lzma_ret rc = lzma_code(&ls, on_head ? LZMA_RUN : LZMA_FINISH);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) {
      const char* msg = rc == LZMA_MEMLIMIT_ERROR  ? "needs too much memory"
                        : rc == LZMA_FORMAT_ERROR  ? "has an unknown format"
                        : rc == LZMA_OPTIONS_ERROR ? "has unsupported options"
                                                   : "is corrupt";
      return std::unexpected(std::string(what) + " data " + msg);
    }
    const std::size_t got = want - ls.avail_out;
    if (!out.put(buf.data.get(), got)) return false;
    if (rc == LZMA_STREAM_END) return true;
    if (!on_head && (rc == LZMA_BUF_ERROR || (got == 0 && ls.avail_in == 0)))
      return std::unexpected(std::string(what) + " data is truncated");
  }
}

// The zip form of LZMA: version (2 bytes), properties size (2 bytes), the properties
// (5 bytes), then the raw stream; flag bit 1 says an end marker closes it, otherwise the
// entry's size ends it. The 9-byte header becomes the 13-byte header of an .lzma
// ("alone") stream fed ahead of the raw data.
Decoded stream_lzma(std::span<const std::uint8_t> in, std::uint16_t flags, std::uint64_t declared, Out& out) {
  if (in.size() < 4) return std::unexpected("LZMA entry header is truncated");
  const std::size_t props = rd16(in.data() + 2);
  if (props != 5) return std::unexpected("LZMA entry has unsupported properties");
  if (in.size() < 4 + props) return std::unexpected("LZMA entry header is truncated");
  std::uint8_t head[13];
  std::memcpy(head, in.data() + 4, 5);
  const bool eos = (flags & 0x0002) != 0;
  const std::uint64_t size = eos ? std::numeric_limits<std::uint64_t>::max() : declared;
  if (!eos && size >= (1ull << 63)) return std::unexpected("LZMA entry size is too large");
  for (int i = 0; i < 8; ++i) head[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&ls, kLzmaMemLimit) != LZMA_OK) return std::unexpected("cannot start the LZMA decoder");
  return run_lzma(ls, std::span<const std::uint8_t>(head, sizeof head), in.subspan(9), out, "LZMA");
}

Decoded stream_xz(std::span<const std::uint8_t> in, Out& out) {
  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&ls, kLzmaMemLimit, 0) != LZMA_OK) return std::unexpected("cannot start the xz decoder");
  return run_lzma(ls, {}, in, out, "xz");
}

Decoded stream_zstd(std::span<const std::uint8_t> in, Out& out) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (ds == nullptr) return std::unexpected("cannot start the zstd decoder");
  struct End {
    ZSTD_DStream* d;
    ~End() { ZSTD_freeDStream(d); }
  } end{ds};
  PieceBuffer buf;
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  while (true) {
    const std::size_t want = out.want(kPiece);
    ZSTD_outBuffer ob{buf.data.get(), want, 0};
    const std::size_t last = ZSTD_decompressStream(ds, &ob, &ib);
    if (ZSTD_isError(last)) return std::unexpected(std::string("zstd data is corrupt: ") + ZSTD_getErrorName(last));
    if (!out.put(buf.data.get(), ob.pos)) return false;
    if (last == 0 && ib.pos == ib.size) return true;
    if (ob.pos == 0 && ib.pos == ib.size) return std::unexpected("zstd data is truncated");
  }
}

// The inflater stops at the ceiling itself (answering false), so it is given the ceiling
// rather than one byte over it as the other codecs are.
Decoded stream_deflate64(std::span<const std::uint8_t> in, std::uint64_t max, Out& out) {
  return inflate64_stream(in, max, [&](const std::uint8_t* data, std::size_t n) { return out.put(data, n); });
}

}  // namespace

std::expected<ZipArchive::StreamResult, std::string> ZipArchive::stream(const ZipEntry& ze, std::uint64_t max_bytes,
                                                                        const ChunkWriter& write) const {
  auto stored = entry_data(ze);
  if (!stored) return std::unexpected(stored.error());
  const std::span<const std::uint8_t> input = *stored;
  Out out(max_bytes, write);
  Decoded r;
  switch (static_cast<Method>(ze.method)) {
    case Method::kStore:
      r = stream_store(input, out);
      break;
    case Method::kDeflate:
      r = stream_deflate(input, out);
      break;
    case Method::kDeflate64:
      r = stream_deflate64(input, max_bytes, out);
      break;
    case Method::kBzip2:
      r = stream_bzip2(input, out);
      break;
    case Method::kLzma:
      r = stream_lzma(input, ze.flags, ze.declared_size, out);
      break;
    case Method::kZstd:
      r = stream_zstd(input, out);
      break;
    case Method::kXz:
      r = stream_xz(input, out);
      break;
    default:
      return std::unexpected("zip entry '" + ze.name + "': unsupported compression method " +
                             std::to_string(ze.method));
  }
  if (out.write_error()) return std::unexpected(*out.write_error());
  if (!r) return std::unexpected("zip entry '" + ze.name + "': " + r.error());
  StreamResult res;
  res.size = out.size();
  res.complete = *r && !out.limited();
  if (res.complete && out.crc() != ze.crc32)
    return std::unexpected("zip entry '" + ze.name + "' fails its CRC-32 check");
  return res;
}

}  // namespace vesko::zip
