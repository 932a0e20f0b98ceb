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
#include <functional>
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

inline constexpr std::uint64_t kMaxZipEntryBytes = 536'870'912;    // 512 MiB
inline constexpr std::uint64_t kMaxZipTotalBytes = 2'147'483'648;  // 2 GiB
inline constexpr std::uint64_t kMaxZipRatio = 100;

// How an extraction may spread its work. Entries are handed out in runs of neighbours; each
// is decoded, checked, and written to a temporary file beside its target, and a run's files
// are then moved into place, once every run before it got that far without a failure. With
// `spawn` set, up to `helpers` pieces of work are handed to it (typically the blocking pool)
// to do this alongside the calling thread, which works too and waits only for work a helper
// is already doing, never for a helper to start, so a pool that is busy only costs speed.
// Each target folder is checked and created once. The earliest failing entry gives the
// error, and no file after it goes into place. Archives in which two entries could land on
// one path are extracted strictly in archive order on the calling thread.
//
// With `destination_is_staging` the caller promises that nothing reads the destination
// before the extraction has returned (a folder it moves into place whole afterwards, or
// throws away): a file whose folder held nothing before is then written under its own name
// straight away, with no temporary name to move, and on a failure the files after the
// failing entry are removed again, so what stays is the same.
struct ZipExtractOptions {
  std::function<void(std::function<void()>)> spawn;
  std::size_t helpers = 0;
  bool destination_is_staging = false;
};

// Unpacks every file entry of `archive` under `dest` (created when missing).
std::expected<ZipExtractReport, std::string> extract_zip_to_dir(std::string_view archive,
                                                                const std::filesystem::path& dest,
                                                                const ZipExtractOptions& options = {});

// Like extract_zip_to_dir, but keeps only entries whose name ends in ".png" or ".json"
// (any case) and sends `asset-download-progress` after every file written.
std::expected<ZipExtractReport, std::string> extract_items_zip(std::string_view archive,
                                                               const std::filesystem::path& dest,
                                                               platform::EventSink& events,
                                                               const ZipExtractOptions& options = {});

// Sends `asset-download-progress` {"done", "failed": 0, "total"} to every window.
void emit_asset_download_progress(platform::EventSink& events, std::uint32_t done, std::uint32_t total);

}  // namespace vesko
