#include "assets/zip_extract.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "assets/asset_util.h"
#include "assets/zip_reader.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/text.h"
#include "common/utf8.h"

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

// Walks the existing components of `rel` below `root`: whether one of them is a symbolic
// link, and else the first one that is missing (empty when all exist).
struct FolderWalk {
  bool through_link = false;
  fs::path first_missing;
};
FolderWalk walk_folder(const fs::path& root, const fs::path& rel) {
  fs::path cur = root;
  for (const auto& part : rel) {
    cur /= part;
    std::error_code ec;
    const auto st = fs::symlink_status(cur, ec);
    if (ec || st.type() == fs::file_type::not_found) return {false, cur};
    if (st.type() == fs::file_type::symlink) return {true, {}};
  }
  return {};
}

// Makes one folder; false when it could not be made or something was there already.
bool make_folder(const fs::path& p) {
  std::error_code ec;
  return fs::create_directory(p, ec) && !ec;
}

// Small entries, the bulk of an image bundle, are decoded into memory whole, so whether one
// is a pointer file and where it goes is settled before anything is created for it, as the
// plain order settles it; a larger one goes to its file piece by piece once it outgrows this.
constexpr std::size_t kInMemoryBytes = std::size_t{1} << 20;
// Jobs are dealt out in runs of neighbouring entries (up to this many, or this many declared
// bytes), so that a worker takes a share of work per visit to the shared state and the
// files of one folder mostly go into place together.
constexpr std::size_t kRunEntries = 64;
constexpr std::uint64_t kRunBytes = std::uint64_t{4} << 20;

// A folder that files of the archive go into (or one above such a folder), checked for
// links and created once, by the first worker that needs it; every later file in it only
// reads the outcome.
struct Folder {
  fs::path rel;              // below the destination
  fs::path path;             // under the canonical destination
  Folder* parent = nullptr;  // none for the destination itself
  std::once_flag once;
  enum class State : std::uint8_t { ok, through_link, outside, failed } state = State::ok;
  std::string error;
  fs::path made_from;  // the outermost folder this extraction had to create for it
  // Nothing was in it before this extraction (made by it, or the destination found empty):
  // no target in it can be a link or a folder, so none needs looking at.
  bool fresh = false;
};

enum class Outcome : std::uint8_t { pending, staged, pointer, skipped, failed, written };

// A file entry that passed the checks on its declared size.
struct Job {
  zip::ZipEntry entry;
  std::string rel;                   // the enclosed name ('/'-separated, normalised)
  std::uint32_t skipped_before = 0;  // entries skipped by the checks ahead of this one
  bool owner_exec = false;
  Folder* folder = nullptr;
  // Filled by the worker that stages the job, then by the one that moves it into place.
  Outcome outcome = Outcome::pending;
  std::string error;
  fs::path target;
  fs::path part;  // the temporary file beside the target while it is staged
};

// Neighbouring jobs handed out together. A run is first staged (every file decoded into a
// temporary file beside its target), then moved into place, but only once every run before
// it was staged without a failure: a file after a failing entry never goes into place.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint64_t bytes = 0;           // declared
  std::size_t failed_at = SIZE_MAX;  // the first job that failed while staging
  bool staged = false;
  bool renamed = false;
};

// Where a decoded entry goes: into a file, nowhere (skipped), or an error once the decode
// itself went through.
struct Placement {
  Outcome outcome = Outcome::staged;
  std::string error;
};

// What the extracting thread and its helpers share. Helpers may start after the
// extraction is over: they look at `closed` first and touch nothing else then.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  const zip::ZipArchive* za = nullptr;
  const fs::path* root = nullptr;
  std::string part_prefix;
  bool root_was_empty = false;
  bool write_in_place = false;  // files in fresh folders go straight under their names
  std::vector<Job>* jobs = nullptr;
  std::vector<Run>* runs = nullptr;
  // The order runs are staged in: with helpers, the largest first, so that the last to
  // finish is a small one and no helper is left with a large entry while the others wait.
  // Runs still go into place in archive order.
  std::vector<std::size_t> stage_order;
  std::size_t next_run = 0;       // the next place in stage_order to take
  std::size_t staged_prefix = 0;  // every run before it is staged, none of them failed
  bool blocked = false;           // a run failed: no later run goes into place
  std::deque<std::size_t> to_rename;
  std::size_t in_flight = 0;  // runs being staged or moved into place
  std::size_t active = 0;     // helpers inside their loop
  // A failure: no run from here on is staged (the runs before it still are, to find an
  // earlier failure and to put their files in place).
  std::size_t stop_at = SIZE_MAX;
  bool closed = false;  // the extraction is over
  std::size_t first_failure = SIZE_MAX;

  // Passes over the runs that no longer need staging; whether one is left to stage.
  bool can_stage() {
    while (next_run < stage_order.size() && stage_order[next_run] >= stop_at) ++next_run;
    return next_run < stage_order.size();
  }
  bool has_work() { return !to_rename.empty() || can_stage(); }
  bool settled() { return in_flight == 0 && to_rename.empty() && !can_stage(); }

  fs::path part_name(const Job& job, std::size_t index) const {
    return job.folder->path / (part_prefix + std::to_string(index) + ".part");
  }

  void prepare(Folder& f) const {
    std::call_once(f.once, [&] {
      // Names never climb (they are enclosed), so this holds for every file in the folder.
      if (!begins_with(f.path.lexically_normal(), *root)) {
        f.state = Folder::State::outside;
        return;
      }
      if (f.rel.empty()) {
        f.fresh = root_was_empty;
        return;
      }
      // Inside a folder that held nothing before this extraction, nothing can be a link or
      // stand in the way, so the folder is made with one call and no look at the path above
      // it. Anything unexpected there (a file of this archive where the folder goes, say)
      // takes the full walk below, which gives the plain order's outcome.
      if (f.parent != nullptr) {
        prepare(*f.parent);
        const Folder& up = *f.parent;
        if (up.state == Folder::State::ok && up.fresh && make_folder(f.path)) {
          f.made_from = up.made_from.empty() ? f.path : up.made_from;
          f.fresh = true;
          return;
        }
      }
      auto walk = walk_folder(*root, f.rel);
      if (walk.through_link) {
        f.state = Folder::State::through_link;
        return;
      }
      f.made_from = std::move(walk.first_missing);
      f.fresh = !f.made_from.empty();
      std::error_code ec;
      fs::create_directories(f.path, ec);
      if (ec) {
        f.state = Folder::State::failed;
        f.error = fs_error("cannot create folder", f.path, ec);
      }
    });
  }

  // The checks the plain order makes after reading an entry: the target must lie inside
  // the destination, reach it through no link and be no folder.
  Placement place(Job& job, std::size_t index) const {
    job.target = job.folder->path / fs::path(std::string_view(job.rel).substr(job.rel.rfind('/') + 1));
    prepare(*job.folder);
    if (job.folder->state == Folder::State::through_link || job.folder->state == Folder::State::outside)
      return {Outcome::skipped, {}};
    if (job.folder->state == Folder::State::failed) return {Outcome::failed, job.folder->error};
    if (job.folder->fresh) return {};
    std::error_code ec;
    const auto st = fs::symlink_status(job.target, ec);
    if (!ec && st.type() == fs::file_type::symlink) return {Outcome::skipped, {}};
    if (!ec && st.type() == fs::file_type::directory)
      return {Outcome::failed, "cannot rename '" + part_name(job, index).string() + "' to '" + job.target.string() +
                                   "': " + std::make_error_code(std::errc::is_a_directory).message()};
    return {};
  }

  // Decodes one entry and leaves it staged beside its target, or settles it as a pointer,
  // a skip or a failure.
  void stage(std::size_t index, Job& job, std::string& buf) const {
    buf.clear();
    std::optional<Placement> placed;  // decided once the bytes outgrow memory
    std::optional<NewFile> file;
    std::optional<std::string> held;  // a write error, reported once the decode went through
    auto open_part = [&] {
      // In a staging destination, a folder that held nothing before has no reader and no
      // file to replace: the target is written itself (moving it into place is then
      // nothing), and removed again like any staged file should an earlier entry fail.
      job.part = write_in_place && job.folder->fresh ? job.target : part_name(job, index);
      // The name is fresh (a random prefix of this extraction, or a target in a folder
      // that held nothing); should something hold it all the same, it is replaced as any
      // file would be.
      auto f = NewFile::create_fresh(job.part);
      if (!f) f = NewFile::create(job.part);
      if (!f) {
        held = f.error();
        job.part.clear();
        return;
      }
      file.emplace(std::move(*f));
    };
    auto put = [&](std::string_view bytes) {
      if (!file || held) return;
      if (auto w = file->write(bytes); !w) held = w.error();
    };
    auto r =
        za->stream(job.entry, kMaxZipEntryBytes + 1, [&](std::string_view piece) -> std::expected<void, std::string> {
          if (!placed) {
            if (buf.size() + piece.size() <= kInMemoryBytes) {
              buf.append(piece);
              return {};
            }
            // Past the pointer bound: it is a file, unless it has nowhere to go.
            placed = place(job, index);
            if (placed->outcome == Outcome::staged) open_part();
            put(buf);
            buf.clear();
          }
          put(piece);
          return {};
        });
    auto fail = [&](std::string error) {
      file.reset();
      if (!job.part.empty()) (void)remove_entry(job.part);
      job.part.clear();
      job.outcome = Outcome::failed;
      job.error = std::move(error);
    };
    if (!r) return fail(r.error());
    if (r->size > kMaxZipEntryBytes)
      return fail("entry '" + job.entry.name + "' exceeds " + std::to_string(kMaxZipEntryBytes) +
                  " bytes after decompression");
    if (!placed) {
      if (is_lfs_pointer(buf)) {
        job.outcome = Outcome::pointer;
        return;
      }
      placed = place(job, index);
      if (placed->outcome == Outcome::staged) {
        open_part();
        put(buf);
      }
    }
    if (placed->outcome == Outcome::skipped) {
      job.outcome = Outcome::skipped;
      return;
    }
    if (placed->outcome == Outcome::failed) return fail(placed->error);
    if (held) return fail(*held);
    if (auto done = file->finish(job.owner_exec); !done) return fail(done.error());
    file.reset();
    job.outcome = Outcome::staged;
  }

  void stage_run(Run& run) const {
    std::string buf;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      Job& job = (*jobs)[i];
      try {
        stage(i, job, buf);
      } catch (const std::exception& e) {
        if (!job.part.empty()) (void)remove_entry(job.part);
        job.part.clear();
        job.outcome = Outcome::failed;
        job.error = "zip entry '" + job.entry.name + "' could not be extracted: " + e.what();
      }
      if (job.outcome == Outcome::failed) {
        run.failed_at = i;
        return;
      }
    }
  }

  // Moves the run's staged files into place in archive order; the first job that cannot be
  // moved, or none.
  std::size_t rename_run(const Run& run) const {
    const std::size_t end = std::min(run.end, run.failed_at);
    for (std::size_t i = run.begin; i < end; ++i) {
      Job& job = (*jobs)[i];
      if (job.outcome != Outcome::staged) continue;
      if (job.part == job.target) {
        job.part.clear();
        job.outcome = Outcome::written;
        continue;
      }
      if (auto m = move_over(job.part, job.target); !m) {
        job.outcome = Outcome::failed;
        job.error = m.error();
        return i;
      }
      job.part.clear();
      job.outcome = Outcome::written;
    }
    return SIZE_MAX;
  }

  // Takes one piece of work (moving a staged run into place first, else staging the next
  // run) and does it. False when none is there to take now.
  bool run_one() {
    std::size_t r;
    bool rename;
    {
      std::lock_guard lock(m);
      if (closed) return false;
      if (!to_rename.empty()) {
        r = to_rename.front();
        to_rename.pop_front();
        rename = true;
      } else if (can_stage()) {
        r = stage_order[next_run++];
        rename = false;
      } else {
        return false;
      }
      ++in_flight;
    }
    Run& run = (*runs)[r];
    std::size_t failed = SIZE_MAX;
    if (rename)
      failed = rename_run(run);
    else
      stage_run(run);
    {
      std::lock_guard lock(m);
      --in_flight;
      if (rename) {
        run.renamed = true;
        if (failed != SIZE_MAX) {
          stop_at = std::min(stop_at, r);
          blocked = true;
          first_failure = std::min(first_failure, failed);
          std::erase_if(to_rename, [&](std::size_t later) { return later > r; });
        }
      } else {
        run.staged = true;
        if (run.failed_at != SIZE_MAX) {
          stop_at = std::min(stop_at, r);
          first_failure = std::min(first_failure, run.failed_at);
        }
        while (!blocked && staged_prefix < runs->size() && (*runs)[staged_prefix].staged) {
          to_rename.push_back(staged_prefix);
          if ((*runs)[staged_prefix].failed_at != SIZE_MAX) blocked = true;
          ++staged_prefix;
        }
      }
    }
    cv.notify_all();
    return true;
  }
};

void run_helper(const std::shared_ptr<Shared>& shared) {
  {
    std::lock_guard lock(shared->m);
    if (shared->closed) return;
    ++shared->active;
  }
  for (;;) {
    if (shared->run_one()) continue;
    std::unique_lock lock(shared->m);
    shared->cv.wait(lock, [&] { return shared->closed || shared->settled() || shared->has_work(); });
    if (shared->closed || shared->settled()) break;
  }
  {
    std::lock_guard lock(shared->m);
    --shared->active;
  }
  shared->cv.notify_all();
}

// Whether two entries could land on one path (the same name twice, or a file where another
// entry needs a folder), with names compared as the file system compares them. Such an
// archive is extracted strictly in order, so that the later entry wins as it would then.
bool names_collide(const std::vector<Job>& jobs) {
  const bool fold = file_names_follow_windows_rules();
  std::vector<std::string> keys;
  keys.reserve(jobs.size());
  for (const auto& job : jobs) keys.push_back(fold ? utf8_to_lower(job.rel) : job.rel);
  std::unordered_set<std::string_view> files;
  std::unordered_set<std::string_view> folders;
  files.reserve(keys.size());
  for (const auto& key : keys) {
    if (!files.insert(key).second) return true;
    const std::string_view k(key);
    for (std::size_t slash = k.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = k.rfind('/', slash - 1))
      if (!folders.insert(k.substr(0, slash)).second) break;
  }
  for (const auto& key : keys)
    if (folders.contains(key)) return true;
  return false;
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
  jobs.reserve(count);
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

  // One record per target folder and per folder above one, and the runs.
  std::deque<Folder> folders;
  std::unordered_map<std::string_view, Folder*> folder_of;
  auto folder_for = [&](auto& self, std::string_view key) -> Folder* {
    auto [it, added] = folder_of.try_emplace(key, nullptr);
    if (!added) return it->second;
    Folder& f = folders.emplace_back();
    it->second = &f;
    f.rel = fs::path(key);
    f.path = key.empty() ? root : root / f.rel;
    if (!key.empty()) {
      const std::size_t slash = key.rfind('/');
      f.parent = self(self, slash == std::string_view::npos ? std::string_view() : key.substr(0, slash));
    }
    return &f;
  };
  for (auto& job : jobs) {
    const std::size_t slash = job.rel.rfind('/');
    job.folder = folder_for(
        folder_for, slash == std::string::npos ? std::string_view() : std::string_view(job.rel).substr(0, slash));
  }
  const bool in_order = names_collide(jobs);
  std::vector<Run> runs;
  for (std::size_t i = 0; i < jobs.size();) {
    Run run;
    run.begin = i;
    std::uint64_t bytes = 0;
    do {
      bytes += jobs[i].entry.declared_size;
      ++i;
    } while (!in_order && i < jobs.size() && i - run.begin < kRunEntries && bytes < kRunBytes);
    run.end = i;
    run.bytes = bytes;
    runs.push_back(run);
  }

  auto shared = std::make_shared<Shared>();
  shared->za = &*za;
  shared->root = &root;
  shared->part_prefix = ".vesko-" + random_hex(8) + "-";
  shared->root_was_empty = fs::is_empty(root, ec) && !ec;
  // Where two entries can land on one path, the later one goes over the earlier one as a
  // rename does, so such an archive keeps its temporary names.
  shared->write_in_place = options.destination_is_staging && !in_order;
  shared->jobs = &jobs;
  shared->runs = &runs;
  shared->stage_order.resize(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) shared->stage_order[r] = r;
  // Strictly in order, each entry is staged only once the one before it is in place; and
  // a thread on its own keeps archive order, which keeps its folders warm and moves each
  // run into place as soon as it is staged.
  if (!in_order && options.spawn && options.helpers > 0)
    std::stable_sort(shared->stage_order.begin(), shared->stage_order.end(),
                     [&](std::size_t a, std::size_t b) { return runs[a].bytes > runs[b].bytes; });
  if (options.spawn && !in_order) {
    const std::size_t helpers = std::min<std::size_t>(options.helpers, runs.size() - 1);
    for (std::size_t h = 0; h < helpers; ++h) {
      try {
        options.spawn([shared] { run_helper(shared); });
      } catch (...) {
        break;  // fewer helpers: the extracting thread does the rest itself
      }
    }
  }

  // The extracting thread works like a helper and, between pieces of work, sends the
  // progress of the items variant in archive order for the runs already in place.
  std::size_t reported = 0;
  auto report_progress = [&] {
    if (events == nullptr) return;
    for (;;) {
      {
        std::lock_guard lock(shared->m);
        if (reported >= runs.size() || !runs[reported].renamed) return;
      }
      const Run& run = runs[reported++];
      for (std::size_t i = run.begin; i < run.end; ++i)
        if (jobs[i].outcome == Outcome::written)
          emit_asset_download_progress(*events, static_cast<std::uint32_t>(i + 1) + jobs[i].skipped_before,
                                       report.entry_count);
    }
  };
  for (;;) {
    report_progress();
    if (shared->run_one()) continue;
    std::unique_lock lock(shared->m);
    shared->cv.wait(lock, [&] {
      return shared->settled() || shared->has_work() ||
             (events != nullptr && reported < runs.size() && runs[reported].renamed);
    });
    if (shared->settled()) break;
  }
  report_progress();
  std::size_t first_failure;
  {
    std::unique_lock lock(shared->m);
    shared->closed = true;
    shared->cv.wait(lock, [&] { return shared->active == 0; });
    first_failure = shared->first_failure;
  }

  // Files staged after a failure never go into place, and the folders made only for them
  // go too (a folder that holds anything stays), innermost first.
  for (auto& job : jobs)
    if (!job.part.empty()) (void)remove_entry(job.part);
  if (first_failure != SIZE_MAX) {
    std::vector<const Folder*> made;
    for (const auto& f : folders)
      if (!f.made_from.empty()) made.push_back(&f);
    std::sort(made.begin(), made.end(), [](const Folder* a, const Folder* b) {
      return std::distance(a->path.begin(), a->path.end()) > std::distance(b->path.begin(), b->path.end());
    });
    for (const Folder* f : made) {
      for (fs::path p = f->path; begins_with(p, f->made_from); p = p.parent_path()) {
        std::error_code rm;
        if (!fs::remove(p, rm) || rm) break;
      }
    }
  }
  if (first_failure != SIZE_MAX) return std::unexpected(jobs[first_failure].error);
  if (fatal) return std::unexpected(*fatal);
  for (const auto& job : jobs) {
    if (job.outcome == Outcome::written) {
      ++report.written;
    } else {
      ++skipped;
      if (job.outcome == Outcome::pointer) report.lfs_pointer_names.push_back(job.entry.name);
    }
  }
  report.skipped = skipped;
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
