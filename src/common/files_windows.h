// File replacement on Windows.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace vesko::platform {

// Moves `from` over `to` (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
// While another process holds the target open (sharing violation, access denied on a file
// being closed), it tries again until `patience` has passed.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                              std::chrono::milliseconds patience = std::chrono::milliseconds(2000));

}  // namespace vesko::platform
