// Safe extraction of downloaded zip archives.
//
// Archives are outside input: declared sizes are checked against fixed limits before any
// data is decompressed, actual sizes while it is, names that would leave the destination
// are passed over, Git LFS pointer files are reported instead of written, and an existing
// symbolic link under the destination is never followed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"

namespace vesko {

struct ZipExtractReport {
  std::vector<std::string> lfs_pointer_names;  // stored names, archive order
  std::uint32_t written = 0;
  std::uint32_t skipped = 0;
  std::uint32_t entry_count = 0;
};

inline constexpr std::uint64_t kMaxZipEntryBytes = 536'870'912;      // 512 MiB
inline constexpr std::uint64_t kMaxZipTotalBytes = 2'147'483'648;    // 2 GiB
inline constexpr std::uint64_t kMaxZipRatio = 100;

// Unpacks every file entry of `archive` under `dest` (created when missing).
std::expected<ZipExtractReport, std::string> extract_zip_to_dir(std::string_view archive,
                                                                const std::filesystem::path& dest);

// Like extract_zip_to_dir, but keeps only entries whose name ends in ".png" or ".json"
// (any case) and sends `asset-download-progress` after every file written.
std::expected<ZipExtractReport, std::string> extract_items_zip(std::string_view archive,
                                                               const std::filesystem::path& dest,
                                                               platform::EventSink& events);

// Sends `asset-download-progress` {"done", "failed": 0, "total"} to every window.
void emit_asset_download_progress(platform::EventSink& events, std::uint32_t done, std::uint32_t total);

}  // namespace vesko
