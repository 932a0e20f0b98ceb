// The data service: its one HTTP client, the refresh of the value sources from it, the
// command body of values_refresh and the hourly values poller.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_log.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/runtime.h"
#include "common/write_hold.h"
#include "platform/event_sink.h"
#include "values/value_sources.h"

namespace vesko {

inline constexpr std::uint64_t kMaxJsonDownload = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxDatabaseDownload = std::uint64_t{512} << 20;
inline constexpr std::chrono::milliseconds kDatabaseTimeout{120000};

// Letters, digits and -._~ pass; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The shared client of the data service: user agent "Pettora-Overlay", 30 s per request.
// Built on first use; the process ends when it cannot be built.
std::shared_ptr<HttpClient> data_http_client();

// Where the data service is and how to reach it.
struct DataService {
  std::shared_ptr<HttpClient> client;  // data_http_client() when null
  std::string base_url;                // api_base_url, no trailing "/"
  // The feature's background writes: once held, a download is cancelled, work stops at its
  // next step and nothing more is written (null: never held).
  std::shared_ptr<WriteHold> hold = {};
  bool stopped() const { return writes_held(hold); }
};

// The ids of a source list answer: {"sources": [...]} or [...]; text elements that pass
// the id rule, in order. Any other shape gives an empty list (the refresh itself treats
// another shape as a failed answer).
std::vector<std::string> source_list_ids(const Json& answer);

// One full refresh; blocking (run it on the blocking pool). Only the source list can make
// it fail, and a hold of the service's writes, which ends it with kWritesHeld and no event. Refreshes are serialised: a
// call made while one runs waits for it and answers its result. Sends "values-status" to every window: the counts on
// success, {"message", "ready": false, "status": "error", "valuesFrom"} on failure ("valuesFrom": when the values kept
// on disk were stored, null when there are none). A list of another shape fails, and so does an empty list while
// sources are registered (the offline cache stays).
std::expected<RefreshSummary, std::string> refresh_value_sources(platform::EventSink& events, ValueSources& sources,
                                                                 const DataService& service);

// The same refresh for a caller on the runtime: the work runs on the blocking pool, and a
// caller that arrives while a refresh runs waits on the runtime for its outcome.
Task<RefreshOutcome> refresh_value_sources_async(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                                                 std::shared_ptr<ValueSources> sources, DataService service);

// The command body of values_refresh: null after a successful refresh, else its error.
Task<std::expected<Json, std::string>> values_refresh(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                                                      std::shared_ptr<ValueSources> sources, DataService service);

// Refreshes at once, then `interval` after the end of each successful run and after a
// failed one as `retry` says (5 s, doubling up to 2 min), until the runtime stops or the
// service's writes are held (a refresh stopped that way is logged as nothing).
// Logs "Poll ok — {n} source(s) active" / "Poll failed: {e}" for the first run and
// "Hourly refresh complete" / "Refresh failed: {e}" afterwards (source "values").
Task<void> values_poller_task(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                              std::shared_ptr<ValueSources> sources, std::shared_ptr<AppLog> log, DataService service,
                              std::chrono::milliseconds interval = std::chrono::hours(1), Backoff retry = {});

// Set-up steps, in this order: prepare the history databases, load the cached sources,
// start the poller.
void values_setup_prepare_history(HistoryDb& history, const std::filesystem::path& app_data_dir);
void values_setup_load_cached_sources(ValueSources& sources, AppLog& log);
void values_setup_start_poller(Runtime& runtime, std::shared_ptr<platform::EventSink> events,
                               std::shared_ptr<ValueSources> sources, std::shared_ptr<AppLog> log,
                               std::string api_base_url, std::shared_ptr<WriteHold> hold = nullptr);

}  // namespace vesko
