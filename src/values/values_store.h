// One value source's store of four files in values/<id>: the values document, a rolling
// history of snapshots, a rolling list of detected changes and a rolling fetch log; and
// the read side the value commands use. The item list is served from a memo of the parsed
// values document; every other read goes to disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "values/items_memo.h"

namespace vesko {

inline constexpr std::size_t kHistoryBound = 500;
inline constexpr std::size_t kChangesBound = 2000;
inline constexpr std::size_t kFetchLogBound = 100;

// Immutable after creation; shared between the registry and its users.
struct SourceStore {
  explicit SourceStore(std::string id, const std::filesystem::path& values_root);
  std::string id;
  std::filesystem::path dir;
  std::filesystem::path items_path;
  std::filesystem::path history_path;
  std::filesystem::path changes_path;
  std::filesystem::path fetch_log_path;
  // The parsed values document, kept while items.json stays the same version.
  ItemsMemo items_memo;
};

// What one snapshot found (also written to the files).
struct SnapshotResult {
  std::string timestamp;
  std::vector<Json> changes;
  std::size_t total_items = 0;
};

// Snapshots of different stores may run at once; snapshots of one store are serialised
// by a lock per store folder.
SnapshotResult store_values_snapshot(const SourceStore& store, const Json& document);
// The same with the time given (for tests and the benchmark).
SnapshotResult store_values_snapshot_at(const SourceStore& store, const Json& document, std::int64_t unix_ms);

// Change detection for one comparison: appends a change entry to `out` when it counts.
// Returns whether one was appended.
bool compare_values(double old_value, double new_value, const Json& tier, std::string_view name,
                    std::string_view category, const std::string& detected_at, std::vector<Json>& out);
// (new - old) / |old| * 100 * 100, rounded half away from zero, / 100.
double change_percent(double old_value, double new_value);
// The snapshot "values" object of a document: item key to number.
Json snapshot_values(const Json& document);

// Full Unicode lower-case mapping, with a fast path for ASCII text.
std::string lower_text(std::string_view text);

std::vector<Json> category_items(const std::filesystem::path& items_path, std::string_view list);
std::vector<Json> all_items(const std::filesystem::path& items_path);
std::vector<Json> search_items(const std::filesystem::path& items_path, std::string_view query, std::size_t limit);
// Listed-item form of one element of a list.
Json listed_item(const Json& element, std::string_view list);
// Sort value: "baseValue" when a number, else "value" when a number, else 0.
double item_sort_value(const Json& item);
bool compare_by_value_desc(const Json& a, const Json& b);
// History points {"timestamp", "value"} of item key "<name>|<list>", the newest 500.
std::vector<Json> local_item_history(const std::filesystem::path& history_path, std::string_view name,
                                     std::string_view list);
void keep_newest_points(std::vector<Json>& points);

}  // namespace vesko
