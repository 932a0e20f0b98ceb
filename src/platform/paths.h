// Where the system keeps its files on this platform.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vesko::platform {

class Paths {
 public:
  virtual ~Paths() = default;
  // The per-user roaming application data folder joined with the identifier.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier) const = 0;
  // A private per-user folder for temporary files and local sockets (owner-only).
  virtual std::expected<std::filesystem::path, std::string> private_temp_dir() const = 0;
  // A private per-user folder for large downloads while they are checked and unpacked
  // (owner-only, disk-backed; not the temporary folder, which may live in memory).
  virtual std::expected<std::filesystem::path, std::string> cache_dir(const std::string& identifier) const = 0;
  // The running executable's path, when it can be determined.
  virtual std::optional<std::filesystem::path> executable_path() const = 0;
  // The folder of bundled resources (next to the executable).
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
};

}  // namespace vesko::platform
