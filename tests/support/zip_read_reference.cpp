// The plain decoding every streamed entry is compared with: the whole entry decoded into
// one string by each codec, the deflate64 one bit at a time.
#include "support/zip_read_reference.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "support/deflate64_reference.h"

namespace vesko::test {
namespace {

using zip::Method;

// Memory a single LZMA/xz decoder may claim (dictionary included), as in the reader.
constexpr std::uint64_t kLzmaMemLimit = 768ull << 20;
// Size of the output buffer on the stack in the deflate, bzip2 and LZMA loops, and the smallest
// growth step in decode_zstd unless the ceiling is nearer.
constexpr std::size_t kChunk = 256 * 1024;

// Little-endian and without a bounds check: the caller ensures that two bytes are readable.
std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Appends to r, which arrives empty but may hold reserved capacity. Reaching max with more data to
// come is a success with complete left false; corrupt and truncated data are errors.
std::expected<DecodeResult, std::string> decode_deflate(std::span<const std::uint8_t> in, DecodeResult r,
                                                        std::uint64_t max) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::unexpected("cannot start the deflate decoder");
  std::size_t fed = 0;
  std::array<unsigned char, kChunk> buf;
  int rc = Z_OK;
  while (true) {
    if (zs.avail_in == 0 && fed < in.size()) {
      // avail_in is a 32-bit count, so larger input is fed in pieces of at most 1 GiB, each after
      // the previous one is used up.
      const std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(in.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::uint64_t room = max - r.bytes.size();
    // Asking for one byte past the ceiling separates a stream of exactly max bytes from a longer
    // one. With max 10, a 10-byte stream yields 10 of 11 and can finish; a 12-byte one yields 11
    // and is cut.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room + 1));
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(want);
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = want - zs.avail_out;
    // Z_BUF_ERROR means that no progress was possible, not that the data is bad; the truncation
    // test below decides what it means.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      std::string msg = zs.msg ? zs.msg : "corrupt data";
      inflateEnd(&zs);
      return std::unexpected("deflate data is corrupt: " + msg);
    }
    // Tested before the end of stream, since the extra byte may be the last one: an 11-byte stream
    // with max 10 ends in this call yet must be reported as incomplete.
    if (got > room) {
      r.bytes.append(reinterpret_cast<const char*>(buf.data()), room);
      inflateEnd(&zs);
      return r;
    }
    r.bytes.append(reinterpret_cast<const char*>(buf.data()), got);
    if (rc == Z_STREAM_END) {
      r.complete = true;
      break;
    }
    // All three conditions are needed. zlib can still hold output after taking the last input
    // byte, so used-up input alone does not prove truncation.
    if (got == 0 && zs.avail_in == 0 && fed >= in.size()) {
      inflateEnd(&zs);
      return std::unexpected("deflate data is truncated");
    }
  }
  inflateEnd(&zs);
  return r;
}

std::expected<DecodeResult, std::string> decode_bzip2(std::span<const std::uint8_t> in, DecodeResult r,
                                                      std::uint64_t max) {
  bz_stream bs{};
  // The two zeros choose silent operation and the faster decoder that uses more memory.
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return std::unexpected("cannot start the bzip2 decoder");
  std::size_t fed = 0;
  std::array<char, kChunk> buf;
  while (true) {
    if (bs.avail_in == 0 && fed < in.size()) {
      const std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
      bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + fed));
      bs.avail_in = static_cast<unsigned>(n);
      fed += n;
    }
    const std::uint64_t room = max - r.bytes.size();
    // Same one-byte overshoot as in decode_deflate.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room + 1));
    bs.next_out = buf.data();
    bs.avail_out = static_cast<unsigned>(want);
    const int rc = BZ2_bzDecompress(&bs);
    const std::size_t got = want - bs.avail_out;
    // bzip2 returns BZ_OK even when it lacks input, so a truncated stream passes this test and is
    // caught below by the absence of both output and input.
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&bs);
      return std::unexpected("bzip2 data is corrupt (code " + std::to_string(rc) + ")");
    }
    if (got > room) {
      r.bytes.append(buf.data(), room);
      BZ2_bzDecompressEnd(&bs);
      return r;
    }
    r.bytes.append(buf.data(), got);
    if (rc == BZ_STREAM_END) {
      r.complete = true;
      break;
    }
    if (got == 0 && bs.avail_in == 0 && fed >= in.size()) {
      BZ2_bzDecompressEnd(&bs);
      return std::unexpected("bzip2 data is truncated");
    }
  }
  BZ2_bzDecompressEnd(&bs);
  return r;
}

// Runs an initialised liblzma stream over the input.
std::expected<DecodeResult, std::string> run_lzma(lzma_stream& ls, std::span<const std::uint8_t> in, DecodeResult r,
                                                  std::uint64_t max, const char* what) {
  // liblzma counts input in size_t, so the whole span is handed over at once. It must stay alive
  // until this function returns.
  ls.next_in = in.data();
  ls.avail_in = in.size();
  std::array<std::uint8_t, kChunk> buf;
  while (true) {
    const std::uint64_t room = max - r.bytes.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room + 1));
    ls.next_out = buf.data();
    ls.avail_out = want;
    // LZMA_FINISH is right from the first call because no more input will follow; repeated calls
    // then drain the output.
    const lzma_ret rc = lzma_code(&ls, LZMA_FINISH);
    const std::size_t got = want - ls.avail_out;
    if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) {
      // The stream is released on each way out of this function, so callers must not call lzma_end
      // after it.
      lzma_end(&ls);
      std::string msg = rc == LZMA_MEMLIMIT_ERROR  ? "needs too much memory"
                        : rc == LZMA_FORMAT_ERROR  ? "has an unknown format"
                        : rc == LZMA_OPTIONS_ERROR ? "has unsupported options"
                                                   : "is corrupt";
      return std::unexpected(std::string(what) + " data " + msg);
    }
    if (got > room) {
      r.bytes.append(reinterpret_cast<const char*>(buf.data()), room);
      lzma_end(&ls);
      return r;
    }
    r.bytes.append(reinterpret_cast<const char*>(buf.data()), got);
    if (rc == LZMA_STREAM_END) {
      r.complete = true;
      break;
    }
    // liblzma may report the first call without progress as LZMA_OK and a later one as
    // LZMA_BUF_ERROR, so either sign counts as truncation.
    if (rc == LZMA_BUF_ERROR || (got == 0 && ls.avail_in == 0)) {
      lzma_end(&ls);
      return std::unexpected(std::string(what) + " data is truncated");
    }
  }
  lzma_end(&ls);
  return r;
}

std::expected<DecodeResult, std::string> decode_xz(std::span<const std::uint8_t> in, DecodeResult r,
                                                   std::uint64_t max) {
  lzma_stream ls = LZMA_STREAM_INIT;
  // Exceeding the limit shows up later, from lzma_code, when a block header asks for a large
  // dictionary. Flags of 0 leave concatenated streams off, so decoding ends with the first stream.
  if (lzma_stream_decoder(&ls, kLzmaMemLimit, 0) != LZMA_OK) return std::unexpected("cannot start the xz decoder");
  return run_lzma(ls, in, std::move(r), max, "xz");
}

// The zip form of LZMA: version (2 bytes), properties size (2 bytes), the properties
// (5 bytes), then the raw stream; flag bit 1 says an end marker closes it, otherwise the
// entry's size ends it. It is decoded as an .lzma ("alone") stream with a built header.
std::expected<DecodeResult, std::string> decode_lzma(std::span<const std::uint8_t> in, std::uint16_t flags,
                                                     std::uint64_t declared, DecodeResult r, std::uint64_t max) {
  // Guards the two-byte read at offset 2. The properties need a second length check: a 6-byte
  // input passes here but fails below, where 9 bytes are required.
  if (in.size() < 4) return std::unexpected("LZMA entry header is truncated");
  const std::size_t props = rd16(in.data() + 2);
  if (props != 5) return std::unexpected("LZMA entry has unsupported properties");
  if (in.size() < 4 + props) return std::unexpected("LZMA entry header is truncated");
  std::vector<std::uint8_t> stream;
  // 13 header bytes replace the 9 zip ones, so a 100-byte entry becomes 104 bytes.
  stream.reserve(13 + in.size() - 9);
  stream.insert(stream.end(), in.begin() + 4, in.begin() + 9);
  const bool eos = (flags & 0x0002) != 0;
  // All ones in the .lzma size field means unknown length, so the decoder runs to the end marker.
  // Otherwise the declared size decides where it stops.
  const std::uint64_t size = eos ? std::numeric_limits<std::uint64_t>::max() : declared;
  if (!eos && size >= (1ull << 63)) return std::unexpected("LZMA entry size is too large");
  for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  stream.insert(stream.end(), in.begin() + 9, in.end());
  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&ls, kLzmaMemLimit) != LZMA_OK) return std::unexpected("cannot start the LZMA decoder");
  // stream is a local buffer that run_lzma reads from; it outlives the call, so no copy is needed.
  return run_lzma(ls, stream, std::move(r), max, "LZMA");
}

std::expected<DecodeResult, std::string> decode_zstd(std::span<const std::uint8_t> in, DecodeResult r,
                                                     std::uint64_t max) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (ds == nullptr) return std::unexpected("cannot start the zstd decoder");
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  std::string& out = r.bytes;
  // Decodes straight into the result, growing it geometrically up to the ceiling.
  while (true) {
    const std::size_t used = out.size();
    // Also covers a max of 0, which returns empty before any decoding. complete stays false
    // because the end of the stream was not seen.
    if (used >= max) {
      ZSTD_freeDStream(ds);
      return r;
    }
    // Takes the largest of one chunk, a doubling and the spare capacity, capped by what max still
    // allows. With a 5 MiB reservation the first step fills it without reallocating; with 1 MiB
    // used and no spare, the next step adds 1 MiB.
    const std::size_t grow = static_cast<std::size_t>(
        std::min<std::uint64_t>(max - used, std::max<std::size_t>({kChunk, used, out.capacity() - used})));
    out.resize(used + grow);
    // Rebuilt on each pass because the resize may have moved the string's storage.
    ZSTD_outBuffer ob{out.data() + used, grow, 0};
    const std::size_t last = ZSTD_decompressStream(ds, &ob, &ib);
    // Trims the zero-filled tail that the decoder did not write, so the next pass continues right
    // after the real data.
    out.resize(used + ob.pos);
    if (ZSTD_isError(last)) {
      std::string msg = ZSTD_getErrorName(last);
      ZSTD_freeDStream(ds);
      return std::unexpected("zstd data is corrupt: " + msg);
    }
    // Zero means that a frame is finished and flushed. If input remains, the loop goes on and
    // appends the next frame to the same result.
    if (last == 0 && ib.pos == ib.size) {
      r.complete = true;
      break;
    }
    if (ob.pos == 0 && ib.pos == ib.size) {
      ZSTD_freeDStream(ds);
      return std::unexpected("zstd data is truncated");
    }
  }
  ZSTD_freeDStream(ds);
  return r;
}

}  // namespace

// Only LZMA uses flags and declared_size. The result is moved into each decoder and back so that
// the reserved buffer is kept.
std::expected<DecodeResult, std::string> decode_stream(std::uint16_t method, std::uint16_t flags,
                                                       std::span<const std::uint8_t> input, std::uint64_t declared_size,
                                                       std::uint64_t max_bytes, std::uint64_t reserve_hint) {
  DecodeResult r;
  r.bytes.reserve(static_cast<std::size_t>(std::min(reserve_hint, max_bytes)));
  switch (static_cast<Method>(method)) {
    case Method::kStore: {
      const std::uint64_t n = std::min<std::uint64_t>(input.size(), max_bytes);
      r.bytes.assign(reinterpret_cast<const char*>(input.data()), static_cast<std::size_t>(n));
      // Stored data is complete when nothing was cut; its length is not compared with
      // declared_size.
      r.complete = n == input.size();
      return r;
    }
    case Method::kDeflate:
      return decode_deflate(input, std::move(r), max_bytes);
    case Method::kDeflate64: {
      auto done = inflate64(input, r.bytes, max_bytes);
      if (!done) return std::unexpected(done.error());
      r.complete = *done;
      return r;
    }
    case Method::kBzip2:
      return decode_bzip2(input, std::move(r), max_bytes);
    case Method::kLzma:
      return decode_lzma(input, flags, declared_size, std::move(r), max_bytes);
    case Method::kZstd:
      return decode_zstd(input, std::move(r), max_bytes);
    case Method::kXz:
      return decode_xz(input, std::move(r), max_bytes);
  }
  // Reached when the method matches none of the cases, since the switch has no default.
  return std::unexpected("unsupported compression method " + std::to_string(method));
}

std::expected<std::string, std::string> read_whole(const zip::ZipArchive& archive, const zip::ZipEntry& ze,
                                                   std::uint64_t max_bytes, std::uint64_t reserve_hint) {
  auto input = archive.entry_data(ze);
  if (!input) return std::unexpected(input.error());
  auto r = decode_stream(ze.method, ze.flags, *input, ze.declared_size, max_bytes, reserve_hint);
  if (!r) return std::unexpected("zip entry '" + ze.name + "': " + r.error());
  // The recorded CRC covers the whole content, so output cut at max_bytes would not match it and
  // is returned unchecked.
  if (r->complete) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::string& b = r->bytes;
    for (std::size_t pos = 0; pos < b.size();) {
      // zlib takes a 32-bit length, so the checksum is carried across pieces: 3 GiB takes three
      // rounds. Empty content takes none and keeps the initial value 0.
      const std::size_t chunk = std::min<std::size_t>(b.size() - pos, 1u << 30);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(b.data() + pos), static_cast<uInt>(chunk));
      pos += chunk;
    }
    if (static_cast<std::uint32_t>(crc) != ze.crc32)
      return std::unexpected("zip entry '" + ze.name + "' fails its CRC-32 check");
  }
  // The string is a member of the expected, not a local variable, so without the move it would be
  // copied.
  return std::move(r->bytes);
}

}  // namespace vesko::test
