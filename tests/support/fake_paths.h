// Paths under a test's own folder; each member may be set to fail or be absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace vesko::test {

class FakePaths : public platform::Paths {
 public:
  explicit FakePaths(const std::filesystem::path& root)
      : data_root(root / "data"), temp(root / "tmp"), cache_root(root / "cache"), executable(root / "bin" / "vesko") {}

  std::filesystem::path data_root;                  // app_data_dir = data_root / identifier
  std::optional<std::string> data_error;            // when set, app_data_dir fails with it
  std::optional<std::filesystem::path> temp;        // absent: private_temp_dir fails
  std::optional<std::filesystem::path> cache_root;  // absent: cache_dir fails
  std::optional<std::filesystem::path> executable;

  std::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier) const override {
    if (data_error) return std::unexpected(*data_error);
    return data_root / identifier;
  }
  std::expected<std::filesystem::path, std::string> private_temp_dir() const override {
    if (!temp) return std::unexpected("no private temporary folder");
    return *temp;
  }
  std::expected<std::filesystem::path, std::string> cache_dir(const std::string& identifier) const override {
    if (!cache_root) return std::unexpected("no cache folder");
    return *cache_root / identifier;
  }
  std::optional<std::filesystem::path> executable_path() const override { return executable; }
  std::optional<std::filesystem::path> resource_dir() const override {
    if (!executable) return std::nullopt;
    return executable->parent_path();
  }
};

}  // namespace vesko::test
