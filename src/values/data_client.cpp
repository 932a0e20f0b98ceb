/*
 * Keeps the local value sources in step with the data service. A refresh fetches the source list,
 * then the shared history database, then each listed source's manifest and history database; last
 * it archives sources no longer listed and sends "values-status" to the pages. A bad list fails
 * the whole refresh, while a failed manifest or database only leaves that item as it was. The
 * write hold is checked between steps, so a wipe ends the work early and without a message. The
 * poller repeats the refresh, sooner after a failure than after a success.
 */
#include "values/data_client.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "common/crypto.h"
#include "common/fs.h"
#include "common/time.h"

namespace vesko {

namespace {

// The casts to unsigned char are needed because std::isspace has undefined behaviour for negative
// values, which bytes above 0x7F have where char is signed.
std::string trim_ws(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The fallback reference outlives the temporary shared_ptr because the static inside
// data_http_client() keeps the client alive.
HttpClient& client_of(const DataService& service) { return service.client ? *service.client : *data_http_client(); }

// A transfer of a held service is cancelled at its next piece.
void cancel_when_held(HttpRequest& req, const DataService& service) {
  // The callback refers to service, so the request must be sent while service exists; both callers
  // send it before they return.
  if (service.hold) req.on_progress = [&service](std::uint64_t, std::uint64_t) { return !service.stopped(); };
}

std::expected<std::string, std::string> fetch_text(const DataService& service, const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.max_body_bytes = kMaxJsonDownload;
  cancel_when_held(req, service);
  auto resp = client_of(service).send_ok(req);
  if (!resp) return std::unexpected(resp.error());
  return std::move(resp->body);
}

std::expected<std::vector<std::string>, std::string> fetch_source_list(const DataService& service) {
  const std::string url = service.base_url + "/api/data/sources";
  auto text = fetch_text(service, url);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_json(*text);
  if (!parsed) return std::unexpected("error decoding the answer from " + url + ": not valid JSON");
  // Another shape is a broken answer, not a list that names nothing: taking it as empty
  // would archive every source and wipe the offline cache.
  const bool listed =
      parsed->is_array() || (parsed->is_object() && parsed->contains("sources") && (*parsed)["sources"].is_array());
  // {"sources": null} is refused here, whereas {"sources": []} passes and refresh_once decides
  // whether an empty list is acceptable.
  if (!listed) return std::unexpected("the answer from " + url + " is not a source list");
  return source_list_ids(*parsed);
}

// Downloads a database into `target` (a temporary file); the hex SHA-256 of its bytes.
std::expected<std::string, std::string> fetch_database(const DataService& service, const std::string& url,
                                                       const std::filesystem::path& target) {
  HttpRequest req;
  req.url = url;
  req.timeout = kDatabaseTimeout;
  req.max_body_bytes = kMaxDatabaseDownload;
  req.body_file = target;
  cancel_when_held(req, service);
  // A failed transfer may leave a partial target behind; the callers remove it.
  auto resp = client_of(service).send_ok(req);
  if (!resp) return std::unexpected(resp.error());
  return file_sha256_hex(target);
}

void remove_quietly(const std::filesystem::path& p) {
  // The error_code overload keeps a missing file or a failed delete from throwing.
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

std::filesystem::path with_suffix(std::filesystem::path p, std::string_view suffix) {
  // += extends the file name itself: "a.db" becomes "a.db.download" in the same folder, whereas /
  // would name a child of "a.db".
  p += std::string(suffix);
  return p;
}

// Installs the shared database once: an existing marker ends the call before any download.
// Requires sources.history() to be non-null.
void refresh_shared_database(ValueSources& sources, const DataService& service) {
  HistoryDb& history = *sources.history();
  auto marker = history.shared_history_marker_path();
  if (marker && path_exists(*marker)) return;
  auto path = history.shared_history_db_path();
  if (!path) return;
  create_dirs_best_effort(path->parent_path());
  const auto tmp = with_suffix(*path, ".download");
  auto hash = fetch_database(service, service.base_url + "/api/data/shared-history-db", tmp);
  // The order matters: a failed or stopped download is discarded before the file is examined as a
  // database.
  if (!hash || service.stopped() || !is_valid_history_database(tmp)) {
    remove_quietly(tmp);
    return;
  }
  if (!history.replace_shared_database(tmp)) {
    remove_quietly(tmp);
    return;
  }
  // Written last, so a refresh that failed earlier leaves no marker and the next one downloads
  // again.
  if (marker) (void)write_file_atomic(*marker, format_utc_iso_ms(now_unix_ms()));
}

// Downloads the source's database in full on each refresh; the stored digest only spares checking
// and replacing an identical file.
void refresh_source_database(ValueSources& sources, const DataService& service, const std::string& id) {
  HistoryDb& history = *sources.history();
  auto path = history.source_history_db_path(id);
  if (!path) return;
  create_dirs_best_effort(path->parent_path());
  const auto tmp = with_suffix(*path, ".download");
  auto hash =
      fetch_database(service, service.base_url + "/api/data/sources/" + percent_encode(id) + "/history-db", tmp);
  if (!hash || service.stopped()) {
    remove_quietly(tmp);
    return;
  }
  auto hash_path = *path;
  // Replaces only the last extension, so "a.db" gives "a.db.sha256" beside the database.
  hash_path.replace_extension(".db.sha256");
  // The digest alone is not enough: if the database was deleted but its digest file remains,
  // path_exists fails and the download is installed.
  if (auto stored = read_file(hash_path); stored && trim_ws(*stored) == *hash && path_exists(*path)) {
    remove_quietly(tmp);
    return;
  }
  if (!is_valid_history_database(tmp) || !history.replace_source_database(id, tmp)) {
    remove_quietly(tmp);
    return;
  }
  // The digest follows the replacement. Were it stored first and the replacement then failed, the
  // next refresh would take the old database for the new one.
  create_dirs_best_effort(hash_path.parent_path());
  (void)write_file_atomic(hash_path, *hash);
}

void refresh_one_source(ValueSources& sources, const DataService& service, const std::string& id,
                        RefreshSummary& summary) {
  auto text = fetch_text(service, service.base_url + "/api/data/sources/" + percent_encode(id) + "/manifest");
  // Without a manifest the source keeps what it has, and its database is not fetched in this run
  // either.
  if (!text || service.stopped()) return;
  const std::string hash = sha256_hex(*text);
  // Read before the new hash is stored, because it later decides the count: no earlier hash means
  // added, a different one means updated.
  const std::optional<std::string> known = sources.manifest_hash(id);
  if (!known || *known != hash) {
    // Text that does not parse leaves the old hash in place, so the next refresh tries the
    // manifest again.
    if (auto manifest = parse_json(*text)) {
      // The id enters these file names unencoded; source_list_ids has already dropped ids that
      // is_valid_source_id refuses.
      const auto dir = sources.manifest_cache_dir();
      create_dirs_best_effort(dir);
      (void)write_file_atomic(dir / (id + ".json"), *text);
      (void)write_file_atomic(dir / (id + ".sha256"), hash);
      sources.set_manifest_hash(id, hash);
      sources.register_source(id, *manifest);
      if (auto store = sources.source_store(id))
        (void)store_values_snapshot(*store, normalize_values_document(*manifest));
      (known ? summary.updated : summary.added) += 1;
    }
  } else {
    // Unchanged: a source archived earlier in this run comes back at once, and a missing
    // values document is rebuilt; neither counts.
    const bool registered = sources.has_source(id);
    auto store = sources.source_store(id);
    const bool missing_items = store && !path_exists(store->items_path);
    if (!registered || missing_items) {
      if (auto manifest = parse_json(*text)) {
        if (!registered) sources.register_source(id, *manifest);
        // Looked up again because the first lookup may have come before the source was registered.
        store = sources.source_store(id);
        if (store && !path_exists(store->items_path))
          (void)store_values_snapshot(*store, normalize_values_document(*manifest));
      }
    }
  }
  // Runs for changed, unchanged and unparsable manifests alike, since the database has a digest of
  // its own.
  if (!service.stopped()) refresh_source_database(sources, service, id);
}

// When the values the pages show were stored: the "exportedAt" of the preferred source's
// values document; null when there are none yet.
Json values_from(const ValueSources& sources) {
  const auto id = sources.pick_value_source();
  const auto store = id ? sources.source_store(*id) : nullptr;
  if (!store) return nullptr;
  auto doc = read_json_file(store->items_path);
  if (!doc || !doc->is_object()) return nullptr;
  auto at = doc->find("exportedAt");
  if (at == doc->end() || !at->is_string()) return nullptr;
  return *at;
}

// The pages' banner turns red with the failure's text (and since when the values shown
// date); the next success clears it.
void emit_refresh_failure(platform::EventSink& events, const ValueSources& sources, const std::string& error) {
  // values_from runs inside the try as well, so an exception from reading or sending does not
  // replace the refresh's own error.
  try {
    events.emit_all(
        "values-status",
        Json{{"message", error}, {"ready", false}, {"status", "error"}, {"valuesFrom", values_from(sources)}});
  } catch (...) {
  }
}

// A refresh stopped for a wipe writes nothing more and tells the pages nothing: the service
// did not fail, and the application restarts.
RefreshOutcome stopped_refresh() { return std::unexpected(std::string(kWritesHeld)); }

RefreshOutcome refresh_once(platform::EventSink& events, ValueSources& sources, const DataService& service) {
  // Stays in scope until the function returns and so spans all the writes below; without a pass
  // the refresh ends before its first request.
  const auto pass = enter_writes(service.hold);
  if (!pass) return stopped_refresh();
  auto ids = fetch_source_list(service);
  // Comes before the error check, so a transfer cancelled by the hold is not shown to the pages as
  // a service failure.
  if (service.stopped()) return stopped_refresh();
  // An empty list would archive every local source below. With three sources stored, [] is
  // therefore a failure; with none stored it is accepted. A list holding only invalid ids counts
  // as empty too.
  if (ids && ids->empty() && !sources.source_ids().empty())
    ids = std::unexpected("the source list from " + service.base_url + "/api/data/sources names no source");
  if (!ids) {
    emit_refresh_failure(events, sources, ids.error());
    return std::unexpected(ids.error());
  }
  RefreshSummary summary;
  refresh_shared_database(sources, service);
  for (const auto& id : *ids) refresh_one_source(sources, service, id, summary);
  // A stop during the loop ends here, before anything is archived or the index is saved.
  if (service.stopped()) return stopped_refresh();
  const std::set<std::string> listed(ids->begin(), ids->end());
  // Archiving goes by the list, not by what was fetched: with a and c listed and a, b and c
  // stored, only b goes, even if the manifest of c could not be loaded.
  for (const auto& id : sources.source_ids()) {
    if (listed.contains(id)) continue;
    sources.remove_source(id);
    summary.archived += 1;
  }
  sources.save_source_index();
  Json payload = Json::object();
  payload["added"] = summary.added;
  payload["archived"] = summary.archived;
  payload["ready"] = true;
  payload["sources"] = sources.list_sources();
  payload["updated"] = summary.updated;
  // The refresh has already been stored by now, so a failed send does not turn it into a failure.
  try {
    events.emit_all("values-status", payload);
  } catch (...) {
  }
  return summary;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned: a negative char shifted right would index outside kHex. Multi-byte
  // UTF-8 characters are encoded byte by byte.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first: "/" is 0x2F, so 2 and 15 give "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::shared_ptr<HttpClient> data_http_client() {
  // Built once, on first use, even when several threads arrive together; the process ends with
  // status 1 if that fails. fetch_database sets a longer-lived transfer's own timeout and size
  // limit on its request.
  static std::shared_ptr<HttpClient> client = [] {
    HttpClientOptions opts;
    opts.user_agent = "Pettora-Overlay";
    opts.timeout = std::chrono::seconds(30);
    opts.max_body_bytes = kMaxJsonDownload;
    auto made = make_http_client(std::move(opts));
    if (!made) {
      std::fprintf(stderr, "cannot build the HTTP client: %s\n", made.error().c_str());
      std::exit(1);
    }
    return *made;
  }();
  return client;
}

// Accepts a bare array or an object with a "sources" array. Entries that are not strings or not
// valid ids are skipped, order and duplicates are kept, and another shape gives an empty list,
// which is why fetch_source_list checks the shape first.
std::vector<std::string> source_list_ids(const Json& answer) {
  const Json* arr = nullptr;
  if (answer.is_array()) {
    arr = &answer;
  } else if (answer.is_object()) {
    auto it = answer.find("sources");
    if (it != answer.end() && it->is_array()) arr = &*it;
  }
  std::vector<std::string> ids;
  if (!arr) return ids;
  for (const auto& el : *arr)
    if (el.is_string() && is_valid_source_id(el.get_ref<const std::string&>())) ids.push_back(el.get<std::string>());
  return ids;
}

// Blocks the caller until the outcome is known; coroutines use refresh_value_sources_async
// instead.
RefreshOutcome refresh_value_sources(platform::EventSink& events, ValueSources& sources, const DataService& service) {
  return sources.run_refresh_exclusive([&] { return refresh_once(events, sources, service); });
}

Task<RefreshOutcome> refresh_value_sources_async(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                                                 std::shared_ptr<ValueSources> sources, DataService service) {
  // The closure holds its own copies of the pointers and the service, so they last as long as the
  // job does.
  auto job = guarded_refresh([events, sources, service] { return refresh_once(*events, *sources, service); });
  co_return co_await sources->refresh_flight().run(runtime, std::move(job));
}

Task<std::expected<Json, std::string>> values_refresh(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                                                      std::shared_ptr<ValueSources> sources, DataService service) {
  // Named, not a temporary: GCC 12 destroys closures made inside a co_await expression twice.
  auto outcome = co_await refresh_value_sources_async(runtime, events, sources, service);
  if (!outcome) co_return std::unexpected(outcome.error());
  // The summary is dropped here; the pages get its counts from "values-status".
  co_return Json(nullptr);
}

Task<void> values_poller_task(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                              std::shared_ptr<ValueSources> sources, std::shared_ptr<AppLog> log, DataService service,
                              std::chrono::milliseconds interval, Backoff retry) {
  bool first = true;
  unsigned failures = 0;
  // Once a wipe holds the writes, no refresh starts again and the poller ends.
  while (!service.stopped()) {
    auto outcome = co_await refresh_value_sources_async(runtime, events, sources, service);
    // A stop during the refresh ends the poller without logging the cancelled run as a failure.
    if (service.stopped()) co_return;
    if (first) {
      if (outcome)
        log->info("values", "Poll ok — " + std::to_string(sources->source_ids().size()) + " source(s) active");
      else
        log->error("values", "Poll failed: " + outcome.error());
      first = false;
    } else {
      if (outcome)
        log->info("values", "Hourly refresh complete");
      else
        log->error("values", "Refresh failed: " + outcome.error());
    }
    // A failed refresh is tried again soon, so that values arrive once the service can
    // be reached again, without waiting for the hourly run.
    failures = outcome ? 0 : failures + 1;
    // A success resets the count and waits the full interval; the second failure in a row waits
    // retry.after(2).
    co_await sleep_for(outcome ? interval : std::chrono::steady_clock::duration(retry.after(failures)));
  }
}

void values_setup_prepare_history(HistoryDb& history, const std::filesystem::path& app_data_dir) {
  prepare_history_databases(history, app_data_dir);
}

void values_setup_load_cached_sources(ValueSources& sources, AppLog& log) { sources.load_cached_sources(&log); }

void values_setup_start_poller(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                               std::shared_ptr<ValueSources> sources, std::shared_ptr<AppLog> log,
                               std::string api_base_url, std::shared_ptr<WriteHold> hold) {
  DataService service{data_http_client(), std::move(api_base_url), std::move(hold)};
  // runtime is captured by reference and must outlive the poller. The other values are moved on
  // into the coroutine's by-value parameters, so they no longer depend on this closure, which can
  // therefore be called only once. Interval and backoff keep their declared defaults.
  runtime.spawn([&runtime, events = std::move(events), sources = std::move(sources), log = std::move(log),
                 service = std::move(service)]() mutable {
    return values_poller_task(runtime, std::move(events), std::move(sources), std::move(log), std::move(service));
  });
}

}  // namespace vesko
