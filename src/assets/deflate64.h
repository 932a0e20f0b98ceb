// Inflater for deflate64 ("enhanced deflate"): deflate with a 64 KiB window, length
// code 285 carrying 16 extra bits (lengths 3..65538) and distance codes 30 and 31
// (distances up to 65536).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace vesko::zip {

// Decodes `input`, table-driven and streamed: the output goes to `write` in pieces (the
// last 64 KiB are kept as the window), stopping once `max_out` bytes were produced.
// Result: true when the final block ended, false when the output limit stopped decoding
// or `write` answered false. Errors describe the malformed or truncated stream.
using Inflate64Writer = std::function<bool(const std::uint8_t* data, std::size_t size)>;
std::expected<bool, std::string> inflate64_stream(std::span<const std::uint8_t> input, std::uint64_t max_out,
                                                  const Inflate64Writer& write);

}  // namespace vesko::zip
