#include "assets/zip_extract.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>

#include "assets/asset_util.h"
#include "assets/zip_reader.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/text.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// The zip format's Unix mode bits (the same on every host).
constexpr std::uint32_t kModeTypeMask = 0170000;
constexpr std::uint32_t kModeRegular = 0100000;
constexpr std::uint32_t kModeOwnerExec = 0100;

std::string fs_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return std::string(what) + " '" + p.string() + "': " + ec.message();
}

// True when the target path, taken component by component, begins with `root`.
bool begins_with(const fs::path& target, const fs::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // trailing separator of the root
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

// True when some existing component of `rel` below `root` is a symbolic link.
bool passes_through_symlink(const fs::path& root, const fs::path& rel) {
  fs::path cur = root;
  for (const auto& part : rel) {
    cur /= part;
    std::error_code ec;
    const auto st = fs::symlink_status(cur, ec);
    if (ec || st.type() == fs::file_type::not_found) return false;
    if (st.type() == fs::file_type::symlink) return true;
  }
  return false;
}

// A new temporary name in `folder` that nothing holds yet, so it can never stand for an
// entry written earlier (or a link someone left there); the rename then puts the file
// under its entry's name.
std::expected<fs::path, std::string> new_part_name(const fs::path& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path part = folder / (".vesko-" + random_hex(8) + ".part");
    std::error_code ec;
    const auto st = fs::symlink_status(part, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected("cannot inspect '" + part.string() + "': " + ec.message());
    if (!fs::exists(st)) return part;
  }
  return std::unexpected("cannot create a temporary file in '" + folder.string() + "'");
}

std::expected<ZipExtractReport, std::string> extract(std::string_view archive, const fs::path& dest,
                                                     platform::EventSink* events) {
  auto za = zip::ZipArchive::open(archive);
  if (!za) return std::unexpected(za.error());
  if (dest.empty()) return std::unexpected("the destination folder path is empty");
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(fs_error("cannot create folder", dest, ec));
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return std::unexpected(fs_error("cannot resolve folder", dest, ec));

  const std::uint64_t length = archive.size();
  const bool ratio_applies =
      length != 0 && length <= std::numeric_limits<std::uint64_t>::max() / kMaxZipRatio;
  const std::uint64_t ratio_limit = ratio_applies ? length * kMaxZipRatio : 0;

  ZipExtractReport report;
  const std::size_t count = za->size();
  report.entry_count = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto entry = za->entry(i);
    if (!entry) return std::unexpected(entry.error());
    if (entry->is_dir()) continue;
    const auto rel = entry->enclosed_name();
    if (!rel || (file_names_follow_windows_rules() && !windows_safe_name(*rel))) {
      ++report.skipped;
      continue;
    }
    if (events != nullptr && !ends_with_ascii_ci(entry->name, ".png") && !ends_with_ascii_ci(entry->name, ".json")) {
      ++report.skipped;
      continue;
    }
    const std::uint64_t declared = entry->declared_size;
    if (declared > kMaxZipEntryBytes)
      return std::unexpected("entry '" + entry->name + "' exceeds " + std::to_string(kMaxZipEntryBytes) + " bytes");
    total = declared > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + declared;
    if (total > kMaxZipTotalBytes)
      return std::unexpected("archive exceeds " + std::to_string(kMaxZipTotalBytes) + " uncompressed bytes");
    if (ratio_applies && total > ratio_limit)
      return std::unexpected("archive compression ratio exceeded \xE2\x80\x94 possible zip bomb");

    auto bytes = za->read(*entry, kMaxZipEntryBytes + 1, declared);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kMaxZipEntryBytes)
      return std::unexpected("entry '" + entry->name + "' exceeds " + std::to_string(kMaxZipEntryBytes) +
                             " bytes after decompression");
    if (is_lfs_pointer(*bytes)) {
      report.lfs_pointer_names.push_back(entry->name);
      ++report.skipped;
      continue;
    }
    const fs::path rel_path(*rel);
    const fs::path target = (root / rel_path).lexically_normal();
    if (!begins_with(target, root) || passes_through_symlink(root, rel_path)) {
      ++report.skipped;
      continue;
    }
    const fs::path parent = target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(fs_error("cannot create folder", parent, ec));
    const auto mode = entry->unix_mode();
    const bool regular = mode && ((*mode & kModeTypeMask) == 0 || (*mode & kModeTypeMask) == kModeRegular);
    const bool owner_exec = regular && (*mode & kModeOwnerExec) != 0;
    auto part = new_part_name(parent);
    if (!part) return std::unexpected(part.error());
    if (auto w = write_new_file(*part, *bytes, owner_exec); !w) {
      (void)remove_entry(*part);
      return std::unexpected(w.error());
    }
    if (auto m = move_over(*part, target); !m) {
      (void)remove_entry(*part);
      return std::unexpected(m.error());
    }
    ++report.written;
    if (events != nullptr) emit_asset_download_progress(*events, report.written + report.skipped, report.entry_count);
  }
  return report;
}

}  // namespace

std::expected<ZipExtractReport, std::string> extract_zip_to_dir(std::string_view archive,
                                                                const std::filesystem::path& dest) {
  return extract(archive, dest, nullptr);
}

std::expected<ZipExtractReport, std::string> extract_items_zip(std::string_view archive,
                                                               const std::filesystem::path& dest,
                                                               platform::EventSink& events) {
  return extract(archive, dest, &events);
}

void emit_asset_download_progress(platform::EventSink& events, std::uint32_t done, std::uint32_t total) {
  try {
    events.emit_all("asset-download-progress", Json{{"done", done}, {"failed", 0}, {"total", total}});
  } catch (...) {
  }
}

}  // namespace vesko
