// The plain deflate64 inflater, one bit and one output byte at a time: the reference the
// table-driven streaming inflater (assets/deflate64.h) is compared with by the tests and
// the fuzzer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vesko::test {

// Appends the decoded bytes of `input` to `out`, stopping once `out` holds `max_out`
// bytes. Result: true when the final block ended, false when the output limit stopped
// decoding. Errors describe the malformed or truncated stream.
std::expected<bool, std::string> inflate64(std::span<const std::uint8_t> input, std::string& out,
                                           std::uint64_t max_out);

}  // namespace vesko::test
