// A file's permission bits, where the platform has them.
#pragma once

#include <filesystem>
#include <optional>

namespace vesko::test {

// The permission bits of `path` (rwx, set-id and sticky); nullopt on Windows, whose files
// carry no such bits.
inline std::optional<unsigned> permission_bits(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777u;
#endif
}

}  // namespace vesko::test
