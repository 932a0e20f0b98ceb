/*
 * Walks the declared paths once, deleting those marked as wiped and gathering failures on the way,
 * so that one bad path does not stop the rest.
 */
#include "common/data_wipe.h"

#include <system_error>

namespace vesko {

namespace fs = std::filesystem;

std::expected<void, std::string> wipe_written_paths(const WrittenPaths& paths) {
  bool no_folder = false;
  std::string not_deleted;
  for (const auto& p : paths) {
    if (!p.wiped) continue;
    // A relative or empty path would name something below the working folder.
    if (p.path.empty() || !p.path.is_absolute()) {
      no_folder = true;
      continue;
    }
    std::error_code ec;
    fs::remove_all(p.path, ec);
    if (ec)
      not_deleted += (not_deleted.empty() ? "" : "; ") + ("could not delete " + p.path.string() + ": " + ec.message());
  }
  // A refused path hides any deletion errors, though the other paths were still tried.
  if (no_folder) return std::unexpected(std::string("no application data folder"));
  if (!not_deleted.empty()) return std::unexpected(not_deleted);
  return {};
}

}  // namespace vesko
