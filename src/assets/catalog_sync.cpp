#include "assets/catalog_sync.h"

#include <system_error>
#include <vector>

#include "assets/asset_util.h"
#include "assets/zip_extract.h"
#include "common/fs.h"

namespace vesko {

namespace {

HttpClient& client_of(const DataService& service) { return service.client ? *service.client : *data_http_client(); }

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

void load_manifest_file(AssetCatalog& catalog, const std::filesystem::path& path) {
  if (auto doc = read_json_file(path)) load_catalog_manifest(catalog, *doc);
}

// The text of the manifest file when it is one of the two manifest forms.
std::optional<std::string> manifest_text(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc || !is_catalog_manifest(*doc)) return std::nullopt;
  return std::move(*text);
}

// A bundle may bring a manifest that is none: the one cached before stays (or, without
// one, the file goes), so the next start still knows its items.
void keep_a_manifest(const ItemCatalogEnv& env, const std::filesystem::path& path,
                     const std::optional<std::string>& before) {
  if (!path_exists(path) || manifest_text(path)) return;
  env.log.warn("app", "Asset manifest ignored: the bundle's manifest is no image manifest");
  if (before) {
    (void)write_file_atomic(path, *before);
  } else {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

// A fetched picture is usable when it is not empty and no Git LFS pointer.
bool usable_picture(std::string_view body) { return !body.empty() && !is_lfs_pointer(body); }

// Fetches `name` and writes it under `dir`; true only when the file was written.
bool heal_one(const DataService& service, const std::filesystem::path& dir, std::string_view name) {
  auto safe = enclosed_name(name);
  if (!safe) return false;
  auto body = fetch_asset_file(service, *safe);
  if (!body || !usable_picture(*body)) return false;
  const auto target = dir / *safe;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  return write_picture(target, *body);
}

// Heal pass 2: every entry whose picture is missing, empty or a pointer.
// Fetching them one by one can take long: the pages hear after each one how many of them
// were tried.
std::uint32_t heal_entries(const ItemCatalogEnv& env, const std::filesystem::path& dir) {
  std::vector<std::string> missing;
  for (const auto& entry : env.catalog.entries()) {
    auto safe = enclosed_name(entry.file);
    if (safe && needs_healing(dir / *safe)) missing.push_back(std::move(*safe));
  }
  std::uint32_t healed = 0, tried = 0;
  const auto total = static_cast<std::uint32_t>(missing.size());
  for (const auto& name : missing) {
    if (env.service.stopped()) break;
    if (heal_one(env.service, dir, name)) ++healed;
    emit_asset_download_progress(env.events, ++tried, total);
  }
  return healed;
}

// The end of the run for the pages: every entry handled, `failed` of them still without a
// picture. Sent on every end once the catalog knows items, so a page that shows the image
// download never waits for an event that does not come.
void emit_end(const ItemCatalogEnv& env) {
  env.catalog.set_syncing(false);  // before the event: a page that asks later waits for nothing
  const AssetStatus status = env.catalog.status();
  if (status.total_items == 0) return;
  const auto n = static_cast<std::uint64_t>(status.total_items);
  try {
    env.events.emit_all("asset-download-progress", Json{{"done", n}, {"failed", n - status.cached}, {"total", n}});
  } catch (...) {
  }
}

void finish(const ItemCatalogEnv& env, ItemCatalogOutcome& out) {
  const auto n = env.catalog.size();
  emit_end(env);
  env.log.info(
      "app", "Asset sync complete (" + std::to_string(out.written + out.healed) + "/" + std::to_string(n) + " healed)");
}

// Stopped for a wipe: no service failed, so the pages hear nothing (the application restarts).
ItemCatalogOutcome stopped(const ItemCatalogEnv& env, ItemCatalogOutcome out) {
  env.log.info("app", "Asset sync stopped: the data is being wiped");
  out.error = std::string(kWritesHeld);
  return out;
}

ItemCatalogOutcome failed(const ItemCatalogEnv& env, ItemCatalogOutcome out, std::string error) {
  if (env.service.stopped()) return stopped(env, std::move(out));
  emit_end(env);
  env.log.error("app", "Asset sync failed: " + error);
  out.error = std::move(error);
  return out;
}

}  // namespace

bool write_picture(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes).has_value();
}

std::expected<ConditionalResponse, std::string> conditional_get(const DataService& service, std::string_view api_path,
                                                                const std::optional<std::string>& etag) {
  HttpRequest req;
  req.url = service.base_url + std::string(api_path);
  if (etag && !etag->empty()) req.headers.emplace_back("If-None-Match", *etag);
  req.timeout = kDatabaseTimeout;
  req.max_body_bytes = kMaxImageBundleBytes;
  if (service.hold) req.on_progress = [&service](std::uint64_t, std::uint64_t) { return !service.stopped(); };
  auto res = client_of(service).send(req);
  if (!res) return std::unexpected(res.error());
  ConditionalResponse out;
  out.etag = printable_etag(res->header("etag"));
  if (res->status == 200) {
    out.status = 200;
    out.body = std::move(res->body);
    return out;
  }
  if (res->status == 304) {
    out.status = 304;
    return out;
  }
  return std::unexpected("HTTP " + std::to_string(res->status) + " for " + req.url);
}

std::expected<std::string, std::string> fetch_asset_file(const DataService& service, std::string_view relative_path) {
  std::string encoded;
  std::size_t start = 0;
  for (;;) {
    const auto slash = relative_path.find('/', start);
    encoded += percent_encode(relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  return get_body(service, service.base_url + std::string(kItemFilePrefix) + encoded);
}

std::expected<std::string, std::string> get_body(const DataService& service, const std::string& url) {
  auto res = client_of(service).get(url);
  if (!res) return std::unexpected(res.error());
  if (!res->ok()) return std::unexpected(http_status_error(res->status, url));
  return std::move(res->body);
}

std::optional<std::string> read_etag_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  // It goes out as a header: a file edited into more lines or control bytes is no ETag.
  return printable_etag(trimmed(*text));
}

namespace {

// `base` joined with `rel` when every folder below `base` on the way is trusted.
std::optional<std::filesystem::path> trusted_below(const std::filesystem::path& base,
                                                   const std::filesystem::path& rel) {
  std::filesystem::path cur = base;
  for (const auto& part : rel) {
    cur /= part;
    if (!is_trusted_folder(cur)) return std::nullopt;
  }
  return cur;
}

}  // namespace

std::optional<std::filesystem::path> find_local_asset_dir(const std::optional<std::filesystem::path>& executable,
                                                          std::string_view kind) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  std::filesystem::path d = executable->parent_path();
  for (int i = 0; i < kLocalAssetSearchDepth; ++i) {
    if (auto preferred = trusted_below(d, std::filesystem::path("VESKO") / "data" / "assets" / kind)) return preferred;
    if (auto plain = trusted_below(d, std::filesystem::path("data") / "assets" / kind)) return plain;
    if (!d.has_parent_path() || d.parent_path() == d) break;  // the root is passed
    d = d.parent_path();
  }
  return std::nullopt;
}

ItemCatalogOutcome init_and_sync_item_catalog(const ItemCatalogEnv& env) {
  ItemCatalogOutcome out;
  AssetCatalog& catalog = env.catalog;
  // Whatever way the run ends, it is over for the pages once this returns.
  struct SyncingMark {
    AssetCatalog& catalog;
    ~SyncingMark() { catalog.set_syncing(false); }
  } mark{catalog};
  catalog.set_use_cache(!env.local_dir.has_value());

  if (env.local_dir) {
    catalog.set_local_dir(*env.local_dir);
    load_manifest_file(catalog, *env.local_dir / "manifest.json");
    const auto n = catalog.size();
    env.log.info("app", "Asset catalog loaded: " + std::to_string(n) + " items");
    env.log.info("app", "Asset sync complete (0/" + std::to_string(n) + " healed)");
    return out;
  }

  const std::filesystem::path cache = env.app_data_dir / "assets" / "items";
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  if (ec || !std::filesystem::is_directory(cache, ec)) {
    const std::string why = ec ? ec.message() : "not a folder";
    env.log.error("app", "Asset catalog init failed: " + cache.string() + ": " + why);
    // Nothing is downloaded without a folder to keep it in.
    return failed(env, out, "no image cache folder");
  }
  catalog.set_cache_dir(cache);
  catalog.set_syncing(true);

  const auto manifest_path = cache / "manifest.json";
  if (env.service.stopped()) return stopped(env, out);
  if (path_exists(manifest_path)) {
    load_manifest_file(catalog, manifest_path);
  } else {
    auto res = client_of(env.service).get(env.service.base_url + std::string(kItemsManifestPath));
    if (env.service.stopped()) return stopped(env, out);
    if (res && res->ok()) {
      auto doc = parse_json(res->body);
      if (doc && is_catalog_manifest(*doc)) {
        (void)write_file_atomic(manifest_path, res->body);
        load_catalog_manifest(catalog, *doc);
      } else {
        env.log.warn("app", "Asset manifest ignored: the answer is no image manifest");
      }
    }
  }
  env.log.info("app", "Asset catalog loaded: " + std::to_string(catalog.size()) + " items");

  std::optional<std::string> etag;
  const auto etag_path = cache / kItemsEtagFile;
  if (path_exists(manifest_path) && path_exists(etag_path)) {
    etag = read_etag_file(etag_path);
  }

  auto res = conditional_get(env.service, kItemsBundlePath, etag);
  if (!res) return failed(env, out, res.error());
  if (env.service.stopped()) return stopped(env, out);

  if (res->status == 304) {
    // The bundle is unchanged, but a picture the user deleted still comes back.
    out.healed = heal_entries(env, cache);
    if (env.service.stopped()) return stopped(env, out);
    finish(env, out);
    return out;
  }
  if (res->body->size() < kMinBundleBytes) return failed(env, out, "items.zip download returned an empty body");

  const auto manifest_before = manifest_text(manifest_path);
  auto report = extract_items_zip(*res->body, cache, env.events, env.extract);
  keep_a_manifest(env, manifest_path, manifest_before);
  if (!report) return failed(env, out, report.error());
  out.downloaded = true;
  out.written = report->written;
  load_manifest_file(catalog, manifest_path);

  if (env.service.stopped()) return stopped(env, out);
  for (const auto& name : report->lfs_pointer_names)
    if (!env.service.stopped() && heal_one(env.service, cache, name)) ++out.healed;
  out.healed += heal_entries(env, cache);

  if (env.service.stopped()) return stopped(env, out);
  if (res->etag) (void)write_file_atomic(etag_path, *res->etag);
  finish(env, out);
  return out;
}

}  // namespace vesko
