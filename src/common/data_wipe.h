// "Wipe All Data" removes what the features declare. Each feature module names the files
// and folders it writes (its WrittenPaths) and whether a wipe removes them: the downloaded
// and cached data go; the user's own data (settings, the protection key, the app log, the
// trade history) stay. This file knows no feature's files; the composition root collects
// the modules' lists and hands them here.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vesko {

// A file or folder a feature writes.
struct WrittenPath {
  std::filesystem::path path;
  bool wiped = true;  // false: the user's own data, kept by a wipe
};
using WrittenPaths = std::vector<WrittenPath>;

// Removes every wiped path (a folder with all it holds). Every path is tried; the answer
// names each one that could not be deleted ("could not delete <path>: <reason>", joined by
// "; "). An empty or relative path is refused ("no application data folder").
std::expected<void, std::string> wipe_written_paths(const WrittenPaths& paths);

}  // namespace vesko
