#include "assets/zip_extract.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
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

// A file entry that passed the checks on its declared size. It is decoded into a file of
// its own in the staging folder (by whichever thread claims it), then committed in archive
// order by the extracting thread: moved to its target, or dropped as a pointer file.
struct Job {
  zip::ZipEntry entry;
  std::string rel;
  std::uint32_t skipped_before = 0;  // entries skipped by the checks ahead of this one
  bool owner_exec = false;
  // Filled by the decode.
  std::optional<std::string> error;
  fs::path part;
  bool pointer = false;
};

constexpr std::size_t kPointerProbe = 1025;  // one byte over the longest pointer file

// Decodes one entry into a new file in the staging folder.
void decode_job(const zip::ZipArchive& za, const fs::path& staging, Job& job) {
  auto part = new_part_name(staging);
  if (!part) {
    job.error = part.error();
    return;
  }
  auto file = NewFile::create(*part);
  if (!file) {
    job.error = file.error();
    return;
  }
  job.part = *part;
  std::string head;
  auto r = za.stream(job.entry, kMaxZipEntryBytes + 1, [&](std::string_view piece) {
    if (head.size() < kPointerProbe) head.append(piece.substr(0, kPointerProbe - head.size()));
    return file->write(piece);
  });
  if (!r) {
    job.error = r.error();
    return;
  }
  if (r->size > kMaxZipEntryBytes) {
    job.error =
        "entry '" + job.entry.name + "' exceeds " + std::to_string(kMaxZipEntryBytes) + " bytes after decompression";
    return;
  }
  if (auto done = file->finish(job.owner_exec); !done) {
    job.error = done.error();
    return;
  }
  job.pointer = is_lfs_pointer(head);
}

// What the extracting thread and its helpers share. Helpers may start after the
// extraction is over: they look at `stop` first and touch nothing else then.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  const zip::ZipArchive* za = nullptr;
  const fs::path* staging = nullptr;
  std::vector<Job>* jobs = nullptr;
  std::vector<char> done;
  std::size_t next = 0;
  std::size_t active = 0;
  bool stop = false;

  // Claims and decodes the next job. False when none is left to claim.
  bool run_one() {
    std::size_t i;
    {
      std::lock_guard lock(m);
      if (stop || next >= jobs->size()) return false;
      i = next++;
    }
    Job& job = (*jobs)[i];
    try {
      decode_job(*za, *staging, job);
    } catch (const std::exception& e) {
      job.error = "zip entry '" + job.entry.name + "' could not be extracted: " + e.what();
    }
    {
      std::lock_guard lock(m);
      done[i] = 1;
      if (job.error) stop = true;  // nothing after a failed entry is needed
    }
    cv.notify_all();
    return true;
  }
};

void run_helper(const std::shared_ptr<Shared>& shared) {
  {
    std::lock_guard lock(shared->m);
    if (shared->stop) return;
    ++shared->active;
  }
  while (shared->run_one()) {
  }
  {
    std::lock_guard lock(shared->m);
    --shared->active;
  }
  shared->cv.notify_all();
}

// A new staging folder directly under the destination (so that moving a file out of it
// is a rename on the same volume).
std::expected<fs::path, std::string> new_staging_folder(const fs::path& root) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path dir = root / (".vesko-" + random_hex(8) + ".staging");
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir;
    if (ec && ec != std::errc::file_exists) return std::unexpected(fs_error("cannot create folder", dir, ec));
  }
  return std::unexpected("cannot create a staging folder in '" + root.string() + "'");
}

std::expected<ZipExtractReport, std::string> extract(std::string_view archive, const fs::path& dest,
                                                     platform::EventSink* events, const ZipExtractOptions& options) {
  auto za = zip::ZipArchive::open(archive);
  if (!za) return std::unexpected(za.error());
  if (dest.empty()) return std::unexpected("the destination folder path is empty");
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(fs_error("cannot create folder", dest, ec));
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return std::unexpected(fs_error("cannot resolve folder", dest, ec));

  const std::uint64_t length = archive.size();
  const bool ratio_applies = length != 0 && length <= std::numeric_limits<std::uint64_t>::max() / kMaxZipRatio;
  const std::uint64_t ratio_limit = ratio_applies ? length * kMaxZipRatio : 0;

  ZipExtractReport report;
  const std::size_t count = za->size();
  report.entry_count = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));

  // The checks that need no data, in archive order, up to the first failure: an archive
  // that declares too much is refused before anything is decoded past that entry.
  std::vector<Job> jobs;
  std::optional<std::string> fatal;
  std::uint32_t skipped = 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count && !fatal; ++i) {
    auto entry = za->entry(i);
    if (!entry) {
      fatal = entry.error();
      break;
    }
    if (entry->is_dir()) continue;
    auto rel = entry->enclosed_name();
    if (!rel || (file_names_follow_windows_rules() && !windows_safe_name(*rel))) {
      ++skipped;
      continue;
    }
    if (events != nullptr && !ends_with_ascii_ci(entry->name, ".png") && !ends_with_ascii_ci(entry->name, ".json")) {
      ++skipped;
      continue;
    }
    const std::uint64_t declared = entry->declared_size;
    if (declared > kMaxZipEntryBytes) {
      fatal = "entry '" + entry->name + "' exceeds " + std::to_string(kMaxZipEntryBytes) + " bytes";
      break;
    }
    total = declared > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + declared;
    if (total > kMaxZipTotalBytes) {
      fatal = "archive exceeds " + std::to_string(kMaxZipTotalBytes) + " uncompressed bytes";
      break;
    }
    if (ratio_applies && total > ratio_limit) {
      fatal = "archive compression ratio exceeded \xE2\x80\x94 possible zip bomb";
      break;
    }
    Job job;
    const auto mode = entry->unix_mode();
    const bool regular = mode && ((*mode & kModeTypeMask) == 0 || (*mode & kModeTypeMask) == kModeRegular);
    job.owner_exec = regular && (*mode & kModeOwnerExec) != 0;
    job.entry = std::move(*entry);
    job.rel = std::move(*rel);
    job.skipped_before = skipped;
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) {
    if (fatal) return std::unexpected(*fatal);
    report.skipped = skipped;
    return report;
  }

  auto staging = new_staging_folder(root);
  if (!staging) return std::unexpected(staging.error());
  auto shared = std::make_shared<Shared>();
  shared->za = &*za;
  shared->staging = &*staging;
  shared->jobs = &jobs;
  shared->done.assign(jobs.size(), 0);
  if (options.spawn) {
    const std::size_t helpers = std::min<std::size_t>(options.helpers, jobs.size() - 1);
    for (std::size_t h = 0; h < helpers; ++h) {
      try {
        options.spawn([shared] { run_helper(shared); });
      } catch (...) {
        break;  // fewer helpers: the extracting thread does the rest itself
      }
    }
  }

  // Commits the jobs in archive order, decoding whatever is still unclaimed meanwhile.
  std::optional<std::string> failure;
  std::uint32_t commit_skips = 0;
  for (std::size_t c = 0; c < jobs.size() && !failure; ++c) {
    for (;;) {
      {
        std::unique_lock lock(shared->m);
        if (shared->done[c]) break;
      }
      if (shared->run_one()) continue;
      std::unique_lock lock(shared->m);
      shared->cv.wait(lock, [&] { return shared->done[c] != 0; });
      break;
    }
    Job& job = jobs[c];
    if (job.error) {
      failure = job.error;
      break;
    }
    if (job.pointer) {
      report.lfs_pointer_names.push_back(job.entry.name);
      ++commit_skips;
      continue;
    }
    const fs::path rel_path(job.rel);
    const fs::path target = (root / rel_path).lexically_normal();
    if (!begins_with(target, root) || passes_through_symlink(root, rel_path)) {
      ++commit_skips;
      continue;
    }
    const fs::path parent = target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
      failure = fs_error("cannot create folder", parent, ec);
      break;
    }
    if (auto m = move_over(job.part, target); !m) {
      failure = m.error();
      break;
    }
    job.part.clear();
    ++report.written;
    if (events != nullptr)
      emit_asset_download_progress(*events, report.written + job.skipped_before + commit_skips, report.entry_count);
  }

  {
    std::unique_lock lock(shared->m);
    shared->stop = true;
    shared->cv.wait(lock, [&] { return shared->active == 0; });
  }
  fs::remove_all(*staging, ec);
  if (failure) return std::unexpected(*failure);
  if (fatal) return std::unexpected(*fatal);
  report.skipped = skipped + commit_skips;
  return report;
}

}  // namespace

std::expected<ZipExtractReport, std::string> extract_zip_to_dir(std::string_view archive,
                                                                const std::filesystem::path& dest,
                                                                const ZipExtractOptions& options) {
  return extract(archive, dest, nullptr, options);
}

std::expected<ZipExtractReport, std::string> extract_items_zip(std::string_view archive,
                                                               const std::filesystem::path& dest,
                                                               platform::EventSink& events,
                                                               const ZipExtractOptions& options) {
  return extract(archive, dest, &events, options);
}

void emit_asset_download_progress(platform::EventSink& events, std::uint32_t done, std::uint32_t total) {
  try {
    events.emit_all("asset-download-progress", Json{{"done", done}, {"failed", 0}, {"total", total}});
  } catch (...) {
  }
}

}  // namespace vesko
