#include "common/data_wipe.h"

#include <system_error>

namespace vesko {

namespace fs = std::filesystem;

const std::vector<std::string>& wiped_data_names() {
  static const std::vector<std::string> names = {
      "native-backend",
      "native-backend.version",
      "models",
      "models.version",
      "assets",
      "values",
      "manifest-cache",
      "shared-history.db",
      "shared-history.db-wal",
      "shared-history.db-shm",
      "shared-history.db.downloaded",
  };
  return names;
}

std::expected<void, std::string> wipe_data_folder(const fs::path& app_data_dir, const fs::path& temp_dir) {
  std::string first_error;
  auto remove = [&](const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec && first_error.empty()) first_error = "could not delete " + p.string() + ": " + ec.message();
  };
  if (app_data_dir.empty()) return std::unexpected(std::string("no application data folder"));
  for (const auto& name : wiped_data_names()) remove(app_data_dir / name);
  if (!temp_dir.empty()) {
    remove(temp_dir / "vesko-asset-sync");
    remove(temp_dir / "vesko-updater");
  }
  if (!first_error.empty()) return std::unexpected(first_error);
  return {};
}

}  // namespace vesko
