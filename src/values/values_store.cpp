/*
 * Compares a newly fetched document with the stored one, replaces it, and appends a snapshot, the
 * changes found and a log entry to size-bounded JSON lists. The old document must be read before
 * items.json is overwritten, because it is the baseline of the comparison. The key "<name>|<list>"
 * ties the parts together: the comparison index, the stored snapshots and the history lookup all
 * build it the same way. The read functions parse the files on each call without taking the store
 * lock, and hand out items with a category and a value added.
 */
#include "values/values_store.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/fs.h"
#include "common/time.h"
#include "common/utf8.h"

namespace vesko {

namespace {

// These names are also the key suffix and the category written to disk, so a renamed list would no
// longer match its stored history.
constexpr const char* kLists[] = {"pets", "other"};

// One lock per store folder, so that two snapshots of one source never interleave their
// read-append-write of the list files.
std::mutex& store_lock(const std::filesystem::path& dir) {
  // `registry_mu` guards the map and is released on return, so a slow snapshot of one store does
  // not block another. Entries are never erased, which keeps the returned reference valid.
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lk(registry_mu);
  auto& slot = locks[dir.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// A missing or non-numeric value reads as 0, and compare_values skips an old value of 0. An item
// that gets its first number is therefore not reported as a change.
double number_or_zero(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// The pointer leads into `item` and is valid while that is unchanged. Null tells a missing variant
// from a real 0, which snapshot_values needs in order to leave the key out.
const Json* variant_number(const Json& item, const char* variant) {
  auto values = item.find("values");
  if (values == item.end() || !values->is_object()) return nullptr;
  auto it = values->find(variant);
  if (it == values->end() || !it->is_number()) return nullptr;
  return &*it;
}

double variant_or_zero(const Json& item, const char* variant) {
  if (!item.is_object()) return 0;
  const Json* v = variant_number(item, variant);
  return v ? v->get<double>() : 0;
}

// Callers check this before using el["name"], because the const operator[] must not be used with a
// missing key.
bool named(const Json& el) {
  if (!el.is_object()) return false;
  auto it = el.find("name");
  return it != el.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

void append_bounded(const std::filesystem::path& dir, const std::filesystem::path& path, std::vector<Json> add,
                    std::size_t bound) {
  std::vector<Json> list = read_json_array_file(path);
  for (auto& e : add) list.push_back(std::move(e));
  // The oldest entries are at the front and go first: 500 stored plus 1 added under a bound of 500
  // drops one.
  if (list.size() > bound) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(bound));
  write_json_file(dir, path, Json(std::move(list)));
}

}  // namespace

// `id` is declared before `dir` and so is initialised first. `dir` must use `id`, since
// `source_id` has been moved from by then.
SourceStore::SourceStore(std::string source_id, const std::filesystem::path& values_root)
    : id(std::move(source_id)),
      dir(values_root / id),
      items_path(dir / "items.json"),
      history_path(dir / "history.json"),
      changes_path(dir / "changes.json"),
      fetch_log_path(dir / "fetch-log.json") {}

// Dividing by the absolute value keeps the sign meaningful for negative numbers: -10 to -5 gives
// +50. The result has two decimals, so 3 to 4 gives 33.33. `old_value` must not be 0.
double change_percent(double old_value, double new_value) {
  return std::round((new_value - old_value) / std::fabs(old_value) * 100.0 * 100.0) / 100.0;
}

bool compare_values(double old_value, double new_value, const Json& tier, std::string_view name,
                    std::string_view category, const std::string& detected_at, std::vector<Json>& out) {
  if (old_value == 0) return false;
  // Written as a negated "greater than" so that a NaN difference is rejected too.
  if (!(std::fabs(old_value - new_value) > 0.0001)) return false;
  const double pct = change_percent(old_value, new_value);
  // A small move on a large value can round away: 100000 to 100001 is 0.001 percent, which becomes
  // 0 and is not recorded.
  if (pct == 0) return false;
  Json e = Json::object();
  e["category"] = std::string(category);
  // JSON has no infinity, and even finite inputs can overflow here when the old value is tiny, so
  // null is written instead.
  e["changePct"] = std::isfinite(pct) ? Json(pct) : Json(nullptr);
  e["detectedAt"] = detected_at;
  e["name"] = std::string(name);
  e["newValue"] = std::isfinite(new_value) ? Json(new_value) : Json(nullptr);
  e["oldValue"] = std::isfinite(old_value) ? Json(old_value) : Json(nullptr);
  e["tier"] = tier;
  out.push_back(std::move(e));
  return true;
}

// A pet named Cat with baseValue 5 and a Neon value of 12 gives "Cat|pets": 5 and "Cat|pets|Neon":
// 12, with no Mega key. If a name is repeated in a list, the last base value wins.
Json snapshot_values(const Json& document) {
  Json values = Json::object();
  if (!document.is_object()) return values;
  for (const char* list : kLists) {
    auto arr = document.find(list);
    if (arr == document.end() || !arr->is_array()) continue;
    const bool pets = std::string_view(list) == "pets";
    for (const auto& el : *arr) {
      if (!named(el)) continue;
      const std::string key = el["name"].get<std::string>() + "|" + list;
      values[key] = number_or_zero(el, pets ? "baseValue" : "value");
      if (pets) {
        if (const Json* n = variant_number(el, "Neon")) values[key + "|Neon"] = n->get<double>();
        if (const Json* m = variant_number(el, "Mega")) values[key + "|Mega"] = m->get<double>();
      }
    }
  }
  return values;
}

SnapshotResult store_values_snapshot(const SourceStore& store, const Json& document) {
  return store_values_snapshot_at(store, document, now_unix_ms());
}

SnapshotResult store_values_snapshot_at(const SourceStore& store, const Json& document, std::int64_t unix_ms) {
  std::lock_guard lk(store_lock(store.dir));
  // The lock above is held until the function returns, covering this read and all the writes that
  // follow. Without a previous document the index stays empty and no changes are found.
  const std::optional<Json> previous = read_json_file(store.items_path);
  SnapshotResult result;
  result.timestamp = format_utc_iso_ms(unix_ms);

  // Index of the previous document by item key.
  std::unordered_map<std::string, const Json*> index;
  if (previous && previous->is_object()) {
    for (const char* list : kLists) {
      auto arr = previous->find(list);
      if (arr == previous->end() || !arr->is_array()) continue;
      for (const auto& el : *arr) {
        if (!el.is_object()) continue;
        auto name = el.find("name");
        if (name == el.end() || !name->is_string()) continue;
        // The pointers lead into `previous`, which must stay alive and unmodified until the
        // comparison is done. For a repeated name the last element wins.
        index[name->get<std::string>() + "|" + list] = &el;
      }
    }
  }

  if (document.is_object()) {
    for (const char* list : kLists) {
      auto arr = document.find(list);
      if (arr == document.end() || !arr->is_array()) continue;
      // Counts every array element, including the unnamed ones that the comparison skips.
      result.total_items += arr->size();
      const bool pets = std::string_view(list) == "pets";
      for (const auto& el : *arr) {
        if (!named(el)) continue;
        const std::string& name = el["name"].get_ref<const std::string&>();
        const std::string key = name + "|" + list;
        const double current = number_or_zero(el, pets ? "baseValue" : "value");
        auto old = index.find(key);
        // A new item is not a change. A removed one is not reported either, because the loop walks
        // the new document.
        if (old == index.end()) continue;
        const Json& prev = *old->second;
        // A pet can yield up to three entries. A variant that disappears reads as 0, so Neon 12 to
        // missing is recorded as -100 percent.
        if (pets) {
          compare_values(number_or_zero(prev, "baseValue"), current, "Regular", name, list, result.timestamp,
                         result.changes);
          compare_values(variant_or_zero(prev, "Neon"), variant_or_zero(el, "Neon"), "Neon", name, list,
                         result.timestamp, result.changes);
          compare_values(variant_or_zero(prev, "Mega"), variant_or_zero(el, "Mega"), "Mega", name, list,
                         result.timestamp, result.changes);
        } else {
          compare_values(number_or_zero(prev, "value"), current, nullptr, name, list, result.timestamp, result.changes);
        }
      }
    }
  }

  write_json_file(store.dir, store.items_path, document);

  Json snapshot = Json::object();
  snapshot["timestamp"] = result.timestamp;
  snapshot["values"] = snapshot_values(document);
  append_bounded(store.dir, store.history_path, {std::move(snapshot)}, kHistoryBound);

  // The history gets an entry even when nothing changed, but the changes file is left alone then.
  // The changes are copied because `result` is still to be returned.
  if (!result.changes.empty()) append_bounded(store.dir, store.changes_path, result.changes, kChangesBound);

  Json entry = Json::object();
  entry["changesDetected"] = result.changes.size();
  entry["fetchedAt"] = result.timestamp;
  entry["totalItems"] = result.total_items;
  append_bounded(store.dir, store.fetch_log_path, {std::move(entry)}, kFetchLogBound);
  return result;
}

namespace {

// Mere presence decides, so a "value" of null is kept and does not fall back to "baseValue". An
// element with only baseValue 5 gets value 5 and keeps its baseValue. An existing "category" is
// overwritten.
void make_listed(Json& item, std::string_view list) {
  if (!item.is_object()) return;
  Json value;
  if (auto v = item.find("value"); v != item.end()) {
    value = *v;
  } else if (auto b = item.find("baseValue"); b != item.end()) {
    value = *b;
  } else {
    value = 0;
  }
  item["category"] = std::string(list);
  item["value"] = std::move(value);
}

// Moves the elements of one list out of a parsed document, in listed-item form.
void take_listed(Json& doc, std::string_view list, std::vector<Json>& out) {
  // The elements are moved out, so `doc` must not be read for this list afterwards. Elements that
  // are not objects are passed on unchanged.
  if (!doc.is_object()) return;
  auto arr = doc.find(std::string(list));
  if (arr == doc.end() || !arr->is_array()) return;
  out.reserve(out.size() + arr->size());
  for (auto& el : *arr) {
    make_listed(el, list);
    out.push_back(std::move(el));
  }
}

}  // namespace

Json listed_item(const Json& element, std::string_view list) {
  Json item = element;
  make_listed(item, list);
  return item;
}

std::vector<Json> category_items(const std::filesystem::path& items_path, std::string_view list) {
  std::vector<Json> out;
  std::optional<Json> doc = read_json_file(items_path);
  if (doc) take_listed(*doc, list, out);
  return out;
}

// One read for both lists, so that both come from the same version of the file.
std::vector<Json> all_items(const std::filesystem::path& items_path) {
  std::vector<Json> out;
  std::optional<Json> doc = read_json_file(items_path);
  if (!doc) return out;
  take_listed(*doc, "pets", out);
  take_listed(*doc, "other", out);
  return out;
}

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // The first non-ASCII byte discards the partly lowered copy and starts again from the original
    // text, so the whole string goes through one mapping.
    if (u >= 0x80) return utf8_to_lower(text);
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
  }
  return out;
}

// The preference is the reverse of make_listed, which takes "value" first. Here a field that is
// not a number is also passed over.
double item_sort_value(const Json& item) {
  if (!item.is_object()) return 0;
  if (auto b = item.find("baseValue"); b != item.end() && b->is_number()) return b->get<double>();
  if (auto v = item.find("value"); v != item.end() && v->is_number()) return v->get<double>();
  return 0;
}

bool compare_by_value_desc(const Json& a, const Json& b) { return item_sort_value(a) > item_sort_value(b); }

std::vector<Json> search_items(const std::filesystem::path& items_path, std::string_view query, std::size_t limit) {
  const std::string q = lower_text(query);
  std::vector<Json> found;
  for (auto& item : all_items(items_path)) {
    if (!item.is_object()) continue;
    auto name = item.find("name");
    if (name == item.end() || !name->is_string()) continue;
    // The match is a substring: "cat" finds "Cool Cat". An empty query keeps every item that has a
    // string name.
    if (!q.empty() && lower_text(name->get_ref<const std::string&>()).find(q) == std::string::npos) continue;
    found.push_back(std::move(item));
  }
  // Sort values once, then a stable sort of indices keeps equal values in file order.
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) keys.emplace_back(item_sort_value(found[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Json> out;
  // Taking the smaller number keeps a huge limit from reserving memory for results that do not
  // exist. A limit of 0 gives an empty list.
  const std::size_t n = std::min(limit, keys.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(found[keys[i].second]));
  return out;
}

void keep_newest_points(std::vector<Json>& points) {
  // The check is needed because end() minus 500 would lie before begin() in a shorter list. Points
  // must come oldest first, as the front is cut.
  if (points.size() > kHistoryBound)
    points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(kHistoryBound));
}

std::vector<Json> local_item_history(const std::filesystem::path& history_path, std::string_view name,
                                     std::string_view list) {
  const std::string key = std::string(name) + "|" + std::string(list);
  std::vector<Json> points;
  for (const auto& el : read_json_array_file(history_path)) {
    if (!el.is_object()) continue;
    auto ts = el.find("timestamp");
    auto values = el.find("values");
    if (ts == el.end() || !ts->is_string() || values == el.end() || !values->is_object()) continue;
    auto v = values->find(key);
    // A snapshot without the item adds no point, so an absence shows as a gap and not as 0.
    if (v == values->end()) continue;
    points.push_back(Json{{"timestamp", *ts}, {"value", *v}});
  }
  keep_newest_points(points);
  return points;
}

}  // namespace vesko
