// Inflater for deflate64 ("enhanced deflate"): deflate with a 64 KiB window, length
// code 285 carrying 16 extra bits (lengths 3..65538) and distance codes 30 and 31
// (distances up to 65536).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vesko::zip {

// Appends the decoded bytes of `input` to `out`, stopping once `out` holds `max_out`
// bytes. Result: true when the final block ended, false when the output limit stopped
// decoding. Errors describe the malformed or truncated stream.
std::expected<bool, std::string> inflate64(std::span<const std::uint8_t> input, std::string& out,
                                           std::uint64_t max_out);

}  // namespace vesko::zip
