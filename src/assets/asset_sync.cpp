/*
 * Brings bundle folders up to the version a server offers. sync_bundle and sync_bundle_async take
 * the folder's lock, sync_reported enters the write hold, and sync_locked does the work: fetch the
 * description, compare it with the version file beside the folder, download and check the archive,
 * extract it into a sibling folder, swap that in by renames and record the version last. Progress
 * and failures go out as asset-sync-progress events, and errors return as text. A write hold that
 * begins midway stops the sync at its next check before the swap.
 */
#include "assets/asset_sync.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "assets/asset_util.h"
#include "assets/zip_extract.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "common/text.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// A trailing separator survives lexically_normal as an empty last part, so "data/models/" has no
// file name; its parent path is "data/models". Without this step the two spellings would get
// different locks and sibling names.
fs::path normalised(const fs::path& dir) {
  fs::path d = dir.lexically_normal();
  if (!d.has_filename() && d.has_parent_path()) d = d.parent_path();
  return d;
}

std::string folder_name(const fs::path& dir) {
  std::string name = normalised(dir).filename().string();
  // A path with no last part, such as "/", still needs a name for its siblings and version file.
  return name.empty() ? "bundle" : name;
}

// One lock per bundle folder: two syncs of the same bundle never share the archive or
// the sibling folders.
std::shared_ptr<SerialLock> bundle_lock(const fs::path& dir) {
  // This mutex guards the map alone and is released before the caller waits for the returned lock,
  // so waiting for one bundle does not hold up another. Entries stay in the map for the life of
  // the process.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<SerialLock>> locks;
  std::error_code ec;
  // Made absolute so that a relative and an absolute spelling of one folder share a lock.
  fs::path key = fs::absolute(dir, ec);
  if (ec) key = dir;
  std::lock_guard lk(mu);
  auto& slot = locks[normalised(key).string()];
  if (!slot) slot = std::make_shared<SerialLock>();
  return slot;
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Members that are missing or of the wrong type keep these defaults: empty texts and size 0.
struct Description {
  std::string version;
  std::string sha256;
  std::uint64_t size = 0;
};

Description read_description(const Json& j) {
  Description d;
  if (!j.is_object()) return d;
  // Compared with, and written as, the trimmed text: the version file is read trimmed.
  if (auto it = j.find("version"); it != j.end() && it->is_string())
    d.version = std::string(trim_ascii_space(it->get<std::string>()));
  if (auto it = j.find("sha256"); it != j.end() && it->is_string()) d.sha256 = it->get<std::string>();
  // The size feeds progress events and log lines; the transfer itself is limited by
  // kMaxBundleDownloadBytes. A negative or fractional number leaves it 0.
  if (auto it = j.find("size"); it != j.end()) {
    if (it->is_number_unsigned())
      d.size = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      d.size = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return d;
}

std::string rename_error(const fs::path& from, const fs::path& to, const std::error_code& ec) {
  return "cannot rename '" + from.string() + "' to '" + to.string() + "': " + ec.message();
}

// env.rename, when set, takes the place of the file system call. The error is cleared first, so a
// replacement that does not touch it counts as success.
void do_rename(const BundleSyncEnv& env, const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  if (env.rename)
    env.rename(from, to, ec);
  else
    fs::rename(from, to, ec);
}

// Moves the previous content back after a failed swap; a failure of that is ignored.
void restore_previous_bundle(const BundleSyncEnv& env, const fs::path& dir, const fs::path& old_dir) {
  std::error_code ec;
  // After a failed first install there is no old folder, and nothing is moved.
  if (fs::exists(old_dir, ec)) do_rename(env, old_dir, dir, ec);
}

BundleSyncOutcome installed_outcome(const fs::path& dir) { return {false, read_installed_version(dir)}; }

std::unexpected<std::string> writes_held_error() { return std::unexpected(std::string(kWritesHeld)); }

std::expected<BundleSyncOutcome, std::string> sync_locked(const BundleSyncEnv& env, const BundleSpec& spec) {
  const std::string& name = spec.name;
  const std::string desc_url = env.api_base_url + spec.api_path + "/latest";
  const std::string dl_url = env.api_base_url + spec.api_path + "/download";
  emit_asset_sync_progress(env.events, name, "checking", std::nullopt, 0, 0);
  const std::shared_ptr<HttpClient> http = env.http ? env.http : asset_sync_client();

  auto answer = http->get(desc_url);
  // No answer is tolerated while the folder has content: the installed copy is reported as not
  // updated. A 404 is treated alike, but other failing statuses and a body that is not JSON are
  // errors even with an installed copy.
  if (!answer) {
    if (dir_has_entry(spec.dir)) return installed_outcome(spec.dir);
    return std::unexpected(name + " fetch failed: " + answer.error());
  }
  if (answer->status == 404) {
    if (dir_has_entry(spec.dir)) return installed_outcome(spec.dir);
    return std::unexpected(name + " not available on server");
  }
  if (!answer->ok()) return std::unexpected(name + " HTTP " + status_text(answer->status) + " (" + desc_url + ")");
  const auto body = parse_json(answer->body);
  if (!body) return std::unexpected("the answer from " + desc_url + " is not JSON");
  const Description desc = read_description(*body);

  const auto installed = read_installed_version(spec.dir);
  const fs::path vfile = version_file_path(spec.dir);
  const bool has_entry = dir_has_entry(spec.dir);
  env.log.info("assets", name + " version check: local=" + format_optional_version(installed) +
                             " remote=" + desc.version + " cache_dir=" + spec.dir.string() +
                             " version_file=" + vfile.string() + " has_entry=" + (has_entry ? "true" : "false"));
  // Versions are compared as text, not by order, so any difference leads to a download, an older
  // remote version included. The folder must also have content: a version file left beside an
  // emptied folder does not count as installed.
  if (installed && *installed == desc.version && has_entry) {
    emit_asset_sync_progress(env.events, name, "up-to-date", desc.version, 0, 0);
    return BundleSyncOutcome{false, desc.version};
  }
  // Tested before the download, so a required digest that is absent or malformed costs no
  // transfer.
  if (spec.require_digest && !is_hex64(desc.sha256)) return std::unexpected(name + " has no SHA-256 digest");
  // From here on the sync writes to disk, so the hold is tested first and again after each long
  // step.
  if (writes_held(env.hold)) return writes_held_error();

  emit_asset_sync_progress(env.events, name, "downloading", desc.version, 0, desc.size);
  env.log.info("assets", name + " dl start: remote_size=" + std::to_string(desc.size) + " url=" + dl_url);

  const fs::path dl_dir = env.cache_dir / kBundleStagingFolder;
  std::error_code ec;
  if (auto ok = prepare_private_folder(dl_dir); !ok) return std::unexpected(ok.error());
  const fs::path archive = dl_dir / (name + "-" + bundle_version_tag(desc.version) + ".zip");
  // Whatever sits at the archive's path (a link among them) goes; the download creates a new file.
  if (auto gone = remove_entry(archive); !gone) return std::unexpected(gone.error());

  HttpRequest req;
  req.url = dl_url;
  req.body_file = archive;
  req.max_body_bytes = kMaxBundleDownloadBytes;
  auto timer = std::chrono::steady_clock::now();
  std::uint64_t seen = 0;
  // The callback refers to this function's local variables, so it must not run after the function
  // returns.
  req.on_progress = [&](std::uint64_t received, std::uint64_t) {
    if (writes_held(env.hold)) return false;  // the transfer is cancelled: the data is being wiped
    if (received <= seen) return true;        // ticks only when a piece arrived
    seen = received;
    const auto now = std::chrono::steady_clock::now();
    // Limits events and log lines to one per 200 ms. If pieces arrive 50, 150 and 210 ms after the
    // timer starts, only the third sends a tick, and the next is due from 410 ms.
    if (now - timer >= std::chrono::milliseconds(200)) {
      emit_asset_sync_progress(env.events, name, "downloading", std::nullopt, received, desc.size);
      env.log.info("assets",
                   name + " dl tick: " + std::to_string(received) + "/" + std::to_string(desc.size) + " bytes");
      timer = now;
    }
    return true;
  };
  auto download = http->send(req);
  // Tested before the transfer's own result, since a transfer cancelled by the hold would
  // otherwise be reported as a download failure.
  if (writes_held(env.hold)) return writes_held_error();
  if (!download) return std::unexpected(download.error());
  if (!download->ok()) return std::unexpected("HTTP " + status_text(download->status) + " (" + dl_url + ")");

  // The archive is mapped once, never read whole into memory: the bytes whose digest is
  // checked are the bytes extracted (the folder is this user's alone).
  auto mapped = MappedFile::open(archive);
  if (!mapped) return std::unexpected(mapped.error());
  const std::string_view bytes = mapped->bytes();
  if (!desc.sha256.empty()) {
    const std::string got = sha256_hex(bytes);
    if (!digest_matches(got, desc.sha256)) {
      fs::remove(archive, ec);
      return std::unexpected(name + " SHA-256 mismatch (got " + got + ", expected " + desc.sha256 + ")");
    }
  }
  try {
    env.events.emit_all(
        "asset-sync-progress",
        Json{{"bundle", "meta"}, {"message", name + " signature check skipped: no trust root"}, {"phase", "note"}});
  } catch (...) {
  }
  if (writes_held(env.hold)) return writes_held_error();
  emit_asset_sync_progress(env.events, name, "extracting", desc.version, 0, desc.size);

  const std::string folder = folder_name(spec.dir);
  // Both work folders are siblings of the target, so the swap is made of renames within one parent
  // folder. For "data/models" they are "data/models.new" and "data/models.old".
  const fs::path new_dir = sibling_path(spec.dir, folder + ".new");
  const fs::path old_dir = sibling_path(spec.dir, folder + ".old");
  // Clears what an earlier failed sync left, so stale files cannot mix with the new ones. The
  // error of this call is overwritten by create_directories, whose result decides.
  fs::remove_all(new_dir, ec);
  fs::create_directories(new_dir, ec);
  if (ec) return std::unexpected("cannot create folder '" + new_dir.string() + "': " + ec.message());
  // Nothing reads "<dir>.new" before the swap, and a failed sync empties it next time.
  ZipExtractOptions extract_options = env.extract;
  extract_options.destination_is_staging = true;
  if (auto report = extract_zip_to_dir(bytes, new_dir, extract_options); !report)
    return std::unexpected(report.error());
  // The view in bytes points into this mapping and must not be used after this line.
  mapped = std::unexpected(std::string("released"));  // unmapped before the swap
  // A wipe that began during the extraction removes the new folder; nothing is swapped in.
  if (writes_held(env.hold)) return writes_held_error();

  // An old folder left with files in it would make the rename below fail. The new content is fully
  // extracted by now.
  if (fs::exists(old_dir, ec)) fs::remove_all(old_dir, ec);
  // On a first install there is nothing to set aside, and the new folder is renamed straight into
  // place. If setting aside fails, the installed folder stays where it is.
  if (fs::exists(spec.dir, ec)) {
    do_rename(env, spec.dir, old_dir, ec);
    if (ec) return std::unexpected(rename_error(spec.dir, old_dir, ec));
  }
  do_rename(env, new_dir, spec.dir, ec);
  if (ec) {
    const std::string err = rename_error(new_dir, spec.dir, ec);
    // The version file has not been touched yet, so once the old folder is back it matches its
    // content again.
    restore_previous_bundle(env, spec.dir, old_dir);
    return std::unexpected(err);
  }
  if (fs::exists(old_dir, ec)) fs::remove_all(old_dir, ec);
  fs::remove(archive, ec);

  // Written last: if the process stops after the swap, the file still names the earlier version
  // and the next sync downloads again. A failed write is returned as an error although the new
  // folder is already in place.
  if (auto w = write_installed_version(spec.dir, desc.version); !w) return std::unexpected(w.error());
  emit_asset_sync_progress(env.events, name, "ready", desc.version, desc.size, desc.size);
  return BundleSyncOutcome{true, desc.version};
}

// Both outcomes carry the same three keys, with null for what is absent, so a reader can tell
// success by a null "error".
Json bundle_answer(const std::expected<BundleSyncOutcome, std::string>& r) {
  if (!r) return Json{{"error", r.error()}, {"updated", false}, {"version", nullptr}};
  return Json{{"error", nullptr}, {"updated", r->updated}, {"version", r->version ? Json(*r->version) : Json(nullptr)}};
}

}  // namespace

BundleSpec backend_bundle_spec(const fs::path& app_data_dir) {
  return {app_data_dir / "native-backend", "backend", "/api/overlay/backend", true};
}

BundleSpec models_bundle_spec(const fs::path& models_dir) {
  return {models_dir, "models", "/api/overlay/models", false};
}

// Built on first use and shared by the syncs whose environment brings no client. The static
// initialisation runs once even when several threads arrive together; if the client cannot be
// built, the process ends.
std::shared_ptr<HttpClient> asset_sync_client() {
  static const std::shared_ptr<HttpClient> client = [] {
    HttpClientOptions o;
    o.user_agent = "Pettora-Overlay-AssetSync";
    o.timeout = std::chrono::seconds(180);
    auto c = make_http_client(std::move(o));
    if (!c) {
      std::fprintf(stderr, "cannot build the bundle sync's HTTP client: %s\n", c.error().c_str());
      std::exit(1);
    }
    return *c;
  }();
  return client;
}

namespace {

// The sync, with its failure told to the pages too: a progress display never stays on
// "downloading" after the sync gave up. A sync stopped for a wipe runs under the wipe's
// hold and fails no service: the pages hear nothing of it (the application restarts).
std::expected<BundleSyncOutcome, std::string> sync_reported(const BundleSyncEnv& env, const BundleSpec& spec) {
  // The pass lives until the function returns, so it also covers sending the failure event.
  const auto pass = enter_writes(env.hold);
  if (!pass) return writes_held_error();
  auto outcome = sync_locked(env, spec);
  if (!outcome && !writes_held(env.hold)) emit_asset_sync_failure(env.events, spec.name, outcome.error());
  return outcome;
}

}  // namespace

std::expected<BundleSyncOutcome, std::string> sync_bundle(const BundleSyncEnv& env, const BundleSpec& spec) {
  const auto lock = bundle_lock(spec.dir);
  lock->lock_blocking();
  // Releases the lock on return and also when the sync throws.
  struct Unlock {
    SerialLock& l;
    ~Unlock() { l.unlock(); }
  } unlock{*lock};
  return sync_reported(env, spec);
}

Task<std::expected<BundleSyncOutcome, std::string>> sync_bundle_async(Runtime& runtime, BundleSyncEnv env,
                                                                      BundleSpec spec) {
  const auto lock = bundle_lock(spec.dir);
  // Suspends the coroutine while waiting. It is the same lock sync_bundle takes, so the blocking
  // and the asynchronous form exclude each other for one folder.
  co_await lock->lock();
  std::expected<BundleSyncOutcome, std::string> outcome = std::unexpected(std::string());
  try {
    // The job keeps its own copies of the environment and the specification, independent of the
    // coroutine's variables.
    auto job = [env, spec] { return sync_reported(env, spec); };
    outcome = co_await runtime.run_blocking(std::move(job));
  } catch (const std::exception& e) {
    outcome = std::unexpected(spec.name + " sync failed: " + e.what());
    // When the sync throws, sync_reported has not reached its own failure event, so it is sent
    // here. Turning the exception into an outcome also lets control reach the unlock below.
    if (!writes_held(env.hold)) emit_asset_sync_failure(env.events, spec.name, outcome.error());
  }
  lock->unlock();
  co_return outcome;
}

namespace {
Json bundles_answer(const std::expected<BundleSyncOutcome, std::string>& backend,
                    const std::expected<BundleSyncOutcome, std::string>& models) {
  // A bundle that failed counts as not updated, so one success next to one failure still gives
  // true.
  const bool any = (backend && backend->updated) || (models && models->updated);
  return Json{{"anyUpdated", any}, {"backend", bundle_answer(backend)}, {"models", bundle_answer(models)}};
}
}  // namespace

// Syncs the backend first, then the models. A failed backend does not stop the models, and each
// result has its own part of the answer.
Json ensure_bundles_current(const BundleSyncEnv& env, const fs::path& app_data_dir, const fs::path& models_dir) {
  create_dirs_best_effort(app_data_dir / "native-backend");
  const auto backend = sync_bundle(env, backend_bundle_spec(app_data_dir));
  const auto models = sync_bundle(env, models_bundle_spec(models_dir));
  return bundles_answer(backend, models);
}

// The paths and the environment are taken by value because the coroutine may outlive the caller's
// variables. The runtime is held by reference and must outlive the task.
Task<Json> ensure_bundles_current_async(Runtime& runtime, BundleSyncEnv env, fs::path app_data_dir,
                                        fs::path models_dir) {
  create_dirs_best_effort(app_data_dir / "native-backend");
  // Named arguments: GCC 12 may destroy a temporary made inside a co_await expression twice.
  BundleSpec backend_spec = backend_bundle_spec(app_data_dir);
  BundleSpec models_spec = models_bundle_spec(models_dir);
  const auto backend = co_await sync_bundle_async(runtime, env, std::move(backend_spec));
  const auto models = co_await sync_bundle_async(runtime, env, std::move(models_spec));
  co_return bundles_answer(backend, models);
}

fs::path sibling_path(const fs::path& dir, std::string_view name) { return normalised(dir).parent_path() / name; }

// Kept beside the folder rather than in it, so the swap neither removes nor replaces it:
// "data/models" has "data/models.version".
fs::path version_file_path(const fs::path& dir) { return sibling_path(dir, folder_name(dir) + ".version"); }

// An unreadable file gives nullopt, whereas an empty file gives an empty text, which counts as an
// installed version.
std::optional<std::string> read_installed_version(const fs::path& dir) {
  auto text = read_file(version_file_path(dir));
  if (!text) return std::nullopt;
  return std::string(trim_ascii_space(*text));
}

std::expected<void, std::string> write_installed_version(const fs::path& dir, std::string_view version) {
  const fs::path file = version_file_path(dir);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("cannot create folder '" + file.parent_path().string() + "': " + ec.message());
  return write_file_atomic(file, trim_ascii_space(version));
}

// One entry of any kind is enough. A missing or unreadable folder sets the error and counts as
// empty.
bool dir_has_entry(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

// Gives the archive name a short part that cannot contain a path separator. "1.4.0-beta.12+7"
// yields "1.4.0-beta.1"; "1.4.0" is too short and yields "tmp", as does a first part with a space
// or slash in it.
std::string bundle_version_tag(std::string_view version) {
  if (version.size() < 12) return "tmp";
  const std::string_view tag = version.substr(0, 12);
  for (char c : tag) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return "tmp";
  }
  return std::string(tag);
}

// Lets the log tell a missing version, None, from an empty one, Some(""). Quotes and backslashes
// inside the text get a backslash.
std::string format_optional_version(const std::optional<std::string>& version) {
  if (!version) return "None";
  std::string out = "Some(\"";
  for (char c : *version) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

void emit_asset_sync_failure(platform::EventSink& events, std::string_view bundle, std::string_view error) {
  // An exception from the event sink is swallowed, so a failed report does not replace the sync's
  // own error.
  try {
    events.emit_all("asset-sync-progress", Json{{"bundle", bundle}, {"message", error}, {"phase", "error"}});
  } catch (...) {
  }
}

void emit_asset_sync_progress(platform::EventSink& events, std::string_view bundle, std::string_view phase,
                              std::optional<std::string_view> version, std::uint64_t downloaded, std::uint64_t total) {
  // Progress is for display: a sink that throws must not abort a sync that is otherwise going
  // well.
  try {
    events.emit_all("asset-sync-progress", Json{{"bundle", bundle},
                                                {"downloaded", downloaded},
                                                {"phase", phase},
                                                {"total", total},
                                                {"version", version ? Json(*version) : Json(nullptr)}});
  } catch (...) {
  }
}

}  // namespace vesko
