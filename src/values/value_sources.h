// The value sources registry: which sources are registered, their display labels, the
// on-disk cache of manifests the registry is rebuilt from at start-up, and the choice of
// the source the value commands use. Sources are kept in ascending id order.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/runtime.h"
#include "values/history_db.h"
#include "values/values_store.h"

namespace vesko {

class AppLog;

struct SourceInfo {
  std::string name;
  std::string label;
};

// A plain file-name component that is also safe as a Windows file name: not empty, not
// "." or "..", no / \ : < > " | ? * or control characters, no trailing dot or space, no
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension), and not
// "_source-index" in any letter case, and no ".history.db" ending in any letter case (its
// manifest digest file would be another source's database digest file).
bool is_valid_source_id(std::string_view id);

// The display label of a source from its manifest's "source" member, else from its id.
std::string source_label(std::string_view id, const Json& manifest);

// The values document of a manifest: {"exportedAt", "other", "pets"}, ride-potion
// numbers converted.
Json normalize_values_document(const Json& manifest);
Json normalize_values_document_at(const Json& manifest, std::int64_t unix_ms);
// v / 143 * 10000, rounded half away from zero, / 10000; null when not finite.
Json ride_potion_to_frost(double v);

// What one refresh did (the counts of the values-status event).
struct RefreshSummary {
  int added = 0;
  int updated = 0;
  int archived = 0;
};
using RefreshOutcome = std::expected<RefreshSummary, std::string>;

// `body` with an escaping exception turned into a failed outcome.
std::function<RefreshOutcome()> guarded_refresh(std::function<RefreshOutcome()> body);

class ValueSources {
 public:
  ValueSources(std::filesystem::path base_dir, std::shared_ptr<HistoryDb> history);
  ValueSources(const ValueSources&) = delete;
  ValueSources& operator=(const ValueSources&) = delete;

  const std::filesystem::path& base_dir() const { return base_dir_; }
  const std::shared_ptr<HistoryDb>& history() const { return history_; }
  std::filesystem::path manifest_cache_dir() const { return base_dir_ / "manifest-cache"; }

  void register_source(const std::string& id, const Json& manifest);
  void remove_source(const std::string& id);
  bool has_source(const std::string& id) const;
  std::vector<std::string> source_ids() const;
  std::shared_ptr<const SourceStore> source_store(const std::string& id) const;
  void save_source_index() const;
  Json list_sources() const;
  std::optional<std::string> pick_value_source() const;

  std::optional<std::string> manifest_hash(const std::string& id) const;
  void set_manifest_hash(const std::string& id, std::string hash);

  // Start-up load from manifest-cache; writes its summary line to `log` when given.
  void load_cached_sources(AppLog* log);

  // The one running refresh: callers that arrive while it runs get its outcome. Callers
  // on the runtime wait there (refresh_flight().run); run_refresh_exclusive is for a
  // caller that already holds a blocking thread.
  RefreshOutcome run_refresh_exclusive(const std::function<RefreshOutcome()>& body);
  SingleFlight<RefreshOutcome>& refresh_flight() { return refresh_flight_; }

 private:
  std::filesystem::path base_dir_;
  std::shared_ptr<HistoryDb> history_;
  mutable std::mutex infos_mu_;
  std::map<std::string, SourceInfo> infos_;
  mutable std::mutex hashes_mu_;
  std::map<std::string, std::string> manifest_hashes_;
  mutable std::mutex stores_mu_;
  std::map<std::string, std::shared_ptr<const SourceStore>> stores_;
  SingleFlight<RefreshOutcome> refresh_flight_;
};

}  // namespace vesko
