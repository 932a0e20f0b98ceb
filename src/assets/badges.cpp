/*
 * Keeps a folder of badge pictures current in two stages. A conditional request first brings the
 * whole archive when the service has a new one; then single pictures that are still missing or
 * only placeholders are fetched by themselves. The ETag is stored last, so a run that stops early
 * leaves the earlier one in place. A wipe is checked for between the steps and ends the run with
 * kWritesHeld.
 */
#include "assets/badges.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "assets/asset_catalog.h"
#include "assets/asset_util.h"
#include "assets/catalog_sync.h"
#include "assets/zip_extract.h"
#include "common/fs.h"

namespace vesko {

namespace {

// Stopped for a wipe: no service failed, and nothing more is written.
BadgeSyncOutcome stopped(AppLog& log, BadgeSyncOutcome out) {
  log.info("app", "Badge bundle sync stopped: the data is being wiped");
  out.error = std::string(kWritesHeld);
  return out;
}

BadgeSyncOutcome failed(AppLog& log, const DataService& service, BadgeSyncOutcome out, std::string error) {
  // A wipe can cut off a request, which then comes back as an error; checking first keeps that
  // from being logged as a service failure.
  if (service.stopped()) return stopped(log, std::move(out));
  log.warn("app", "Badge bundle sync failed: " + error);
  out.error = std::move(error);
  return out;
}

// The ETag of the last extracted bundle, but only while one of the badges is still there.
std::optional<std::string> stored_etag(const std::filesystem::path& dir) {
  // With no badge left in the folder no ETag is sent, so the service cannot answer 304 and the
  // full bundle is fetched again.
  for (auto file : kBadgeFiles) {
    if (!path_exists(dir / file)) continue;
    return read_etag_file(dir / kBadgesEtagFile);
  }
  return std::nullopt;
}

}  // namespace

std::string badge_file_path(std::string_view file_name) {
  while (file_name.ends_with(".png")) file_name.remove_suffix(4);
  return std::string(kBadgeFilePrefix) + percent_encode(file_name);
}

BadgeSyncOutcome sync_badges(AppLog& log, const DataService& service, const std::filesystem::path& cache_dir) {
  BadgeSyncOutcome out;
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec || !std::filesystem::is_directory(cache_dir, ec))
    return failed(log, service, out, cache_dir.string() + ": " + (ec ? ec.message() : "not a folder"));

  auto res = conditional_get(service, kBadgesBundlePath, stored_etag(cache_dir));
  if (!res) return failed(log, service, out, res.error());

  if (service.stopped()) return stopped(log, out);
  std::vector<std::string> heal;
  if (res->status == 200) {
    if (res->body->size() < kMinBundleBytes) return failed(log, service, out, "badges.zip empty");
    auto report = extract_zip_to_dir(*res->body, cache_dir);
    if (!report) return failed(log, service, out, report.error());
    out.downloaded = true;
    heal = report->lfs_pointer_names;
  }
  // Runs after a 304 as well, so a deleted picture comes back. Names already listed by the
  // extraction are skipped, or they would be fetched and counted twice.
  for (auto file : kBadgeFiles) {
    if (std::find(heal.begin(), heal.end(), file) != heal.end()) continue;
    if (needs_healing(cache_dir / file)) heal.emplace_back(file);
  }

  for (const auto& name : heal) {
    if (service.stopped()) return stopped(log, out);
    auto safe = enclosed_name(name);
    if (!safe) continue;
    auto got = get_body(service, service.base_url + badge_file_path(*safe));
    // A picture that cannot be fetched does not fail the run; the next one finds it through
    // needs_healing, if it is one of kBadgeFiles.
    if (!got || got->empty() || is_lfs_pointer(*got)) continue;
    if (write_picture(cache_dir / *safe, *got)) ++out.healed;
  }

  if (service.stopped()) return stopped(log, out);
  // A failed write is ignored: the next run then sends the older ETag, or none, and at worst
  // downloads the bundle again.
  if (res->status == 200 && res->etag) (void)write_file_atomic(cache_dir / kBadgesEtagFile, *res->etag);
  log.info("app", "Badge bundle synced");
  return out;
}

}  // namespace vesko
