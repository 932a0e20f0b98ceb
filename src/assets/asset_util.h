// Helpers shared by the archive extraction, the bundle sync and the image downloads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"

namespace vesko {

// The enclosed-name test, one rule on every platform. `\` is a separator like `/`, and a
// first component of the form "X:" (an ASCII letter and a colon) is a drive prefix.
// Result: the name as a lexically normalised relative path with "/" separators ("."
// components and empty components dropped, ".." components resolved), or nullopt when
// the name contains a NUL byte, starts with a separator, carries a drive prefix (also one
// that only shows once "." and ".." are resolved, as in "./C:/x"), has a
// ".." that climbs above the top, or normalises to nothing.
std::optional<std::string> enclosed_name(std::string_view stored_name);

// False when a component of the "/"-separated relative `name` is a name Windows reserves
// for a device ("CON", "PRN", "AUX", "NUL", "COM1".."COM9", "LPT1".."LPT9", also with a superscript 1, 2 or 3 as the
// number, "CONIN$", "CONOUT$", in any letter case and also with an extension, as in "nul.txt"), ends in
// "." or " ", or holds ":" (which would name an alternate data stream).
bool windows_safe_name(std::string_view name);

// The first line of a Git LFS pointer file, without its line break (42 bytes).
inline constexpr std::string_view kLfsPointerLine = "version https://git-lfs.github.com/spec/v1";
inline constexpr std::size_t kLfsPointerMin = 42;
inline constexpr std::size_t kLfsPointerMax = 1024;

// True when `bytes` is 42..1024 bytes long and begins with kLfsPointerLine.
bool is_lfs_pointer(std::string_view bytes);

// "{code} {reason phrase}", or "{code} <unknown status code>" for a code without one
// (the table lives with the HTTP client).
inline std::string status_text(long code) { return http_status_text(code); }

// True when `expected` has the length of `computed` and equals it byte for byte with
// ASCII letters compared without regard to case.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace vesko
