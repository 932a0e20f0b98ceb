// Removal of the downloaded and cached data of the application data folder.
// Kept: settings.json, the protection key, the app log and trade-history.db
// (the player's own record). Removed: the engine and models bundles with
// their version files, the item image and badge caches, the values files,
// the source index and manifest cache with the value-history databases, the
// shared value-history database and its marker, and the temporary download
// folders (bundles and images, installers).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vesko {

// Names below the application data folder that a wipe removes.
const std::vector<std::string>& wiped_data_names();

// Removes every wiped name below `app_data_dir` and the download folders below
// `temp_dir`. Every name is tried; the first failure's text is answered.
std::expected<void, std::string> wipe_data_folder(const std::filesystem::path& app_data_dir,
                                                  const std::filesystem::path& temp_dir);

}  // namespace vesko
