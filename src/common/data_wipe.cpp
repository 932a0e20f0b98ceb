#include "common/data_wipe.h"

#include <system_error>

namespace vesko {

namespace fs = std::filesystem;

std::expected<void, std::string> wipe_written_paths(const WrittenPaths& paths) {
  std::string first_error;
  for (const auto& p : paths) {
    if (!p.wiped) continue;
    // A relative or empty path would name something below the working folder.
    if (p.path.empty() || !p.path.is_absolute()) {
      if (first_error.empty()) first_error = "no application data folder";
      continue;
    }
    std::error_code ec;
    fs::remove_all(p.path, ec);
    if (ec && first_error.empty()) first_error = "could not delete " + p.path.string() + ": " + ec.message();
  }
  if (!first_error.empty()) return std::unexpected(first_error);
  return {};
}

}  // namespace vesko
