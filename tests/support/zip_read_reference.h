// The plain path the zip reader's streamed decoding is compared with by the tests and the
// fuzzer: an entry decoded whole into memory, by a decoder of its own for every method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "assets/zip_reader.h"

namespace vesko::test {

// Decompresses the entry's data, returning at most `max_bytes` bytes. An entry whose
// data is longer than `max_bytes` gives exactly `max_bytes` bytes and no error. When the
// whole stream was decoded its CRC-32 is checked. Errors name the entry with the texts
// ZipArchive::stream gives. `reserve_hint` bytes are reserved up front.
std::expected<std::string, std::string> read_whole(const zip::ZipArchive& archive, const zip::ZipEntry& entry,
                                                   std::uint64_t max_bytes, std::uint64_t reserve_hint = 0);

// Decoding of one raw compressed stream (no container). `complete` is false when the
// output stopped at `max_bytes`.
struct DecodeResult {
  std::string bytes;
  bool complete = false;
};
std::expected<DecodeResult, std::string> decode_stream(std::uint16_t method, std::uint16_t flags,
                                                       std::span<const std::uint8_t> input, std::uint64_t declared_size,
                                                       std::uint64_t max_bytes, std::uint64_t reserve_hint);

}  // namespace vesko::test
