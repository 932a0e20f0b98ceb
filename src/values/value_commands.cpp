/*
 * Answers value queries with JSON taken from the chosen source's files or from the history
 * databases. A source query begins by picking the source and its store anew, so two calls can
 * answer from different sources if the registry changes between them. The item list works on the
 * store's memo of parsed items, while status, item detail and changes read their file again on the
 * call. History asks the database first and turns to the store's own file when that gives no
 * points. The read functions at the end fill the argument structs and stop at the first argument
 * that fails.
 */
#include "values/value_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/fs.h"
#include "common/time.h"
#include "common/utf8.h"
#include "values/values_store.h"

namespace vesko {

namespace {

// The store can be null although the id is set: the registry looks the two up under separate
// locks, and a source is listed before its store is added. Callers test both.
struct Current {
  std::string id;
  std::shared_ptr<const SourceStore> store;
};

std::optional<Current> current(const ValueSources& sources) {
  auto id = sources.pick_value_source();
  if (!id) return std::nullopt;
  return Current{*id, sources.source_store(*id)};
}

// The result points into the item, so it is valid only while that item lives unchanged. Null
// covers a non-object, a missing key and a value that is not text.
const std::string* text_member(const Json& item, const char* key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Takes the entries by value so they can be moved out one by one from the back. With 5 entries and
// a limit of 2 it gives entry 4, then entry 3; a limit above the size gives the whole list
// reversed. The answer is newest first only because the files keep the oldest entry first.
Json reversed_tail(std::vector<Json> entries, std::size_t limit) {
  const std::size_t n = std::min(limit, entries.size());
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(entries[entries.size() - 1 - i]));
  return out;
}

struct VariantDef {
  const char* name;
  const char* member;
  const char* fallback;
};

// For an output name, the member is tried first, then the fallback. Fly, Ride and FlyRide share
// one stored member, so they come out with equal numbers. A null fallback goes straight on to the
// item's base value.
constexpr std::array<VariantDef, 12> kVariants{{
    {"Regular", "Normal", nullptr},
    {"Fly", "NormalFlyRide", "Normal"},
    {"Ride", "NormalFlyRide", "Normal"},
    {"FlyRide", "NormalFlyRide", "Normal"},
    {"Neon", "Neon", nullptr},
    {"NeonFly", "NeonFlyRide", "Neon"},
    {"NeonRide", "NeonFlyRide", "Neon"},
    {"NeonFlyRide", "NeonFlyRide", "Neon"},
    {"Mega", "Mega", nullptr},
    {"MegaFly", "MegaFlyRide", "Mega"},
    {"MegaRide", "MegaFlyRide", "Mega"},
    {"MegaFlyRide", "MegaFlyRide", "Mega"},
}};

// Text such as "12" counts as absent, so the caller moves on to its next choice. A stored 0 is a
// number and ends the search.
std::optional<double> number_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// 9999-12-31T23:59:59.999Z.
constexpr std::int64_t kLastFourDigitYearMs = 253402300799999;

// JSON has no way to write infinity or NaN. A finite value of 1e305 still overflows in the
// ride-potion product, so the result is tested as well as the input.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Builds one entry per table row, taking the first number found among member, fallback and
// "baseValue", else 0. With only "Normal": 2 stored, Fly misses "NormalFlyRide", takes 2 from the
// fallback and gets a ridePotion of 286.
Json variant_values(const Json& item) {
  // Both branches of the conditional below are const lvalues, so the reference binds to the
  // existing object without a copy. This local must therefore live as long as that reference.
  const Json empty = Json::object();
  auto vit = item.find("values");
  const Json& values = (vit != item.end() && vit->is_object()) ? *vit : empty;
  Json out = Json::object();
  for (const auto& def : kVariants) {
    std::optional<double> v = number_at(values, def.member);
    if (!v && def.fallback) v = number_at(values, def.fallback);
    if (!v) v = number_at(item, "baseValue");
    const double frost = v.value_or(0.0);
    // One frost is 143 ride potions, kept to two decimals: 0.1234 gives 17.6462, stored as 17.65.
    const double ride = std::round(frost * 143.0 * 100.0) / 100.0;
    Json entry = Json::object();
    entry["frost"] = finite_or_null(frost);
    entry["frostPotion"] = finite_or_null(frost);
    entry["ridePotion"] = finite_or_null(ride);
    out[def.name] = std::move(entry);
  }
  // These copies need the loop to have run, since indexing a missing key would insert null and
  // copy that.
  out["NpRegular"] = out["Regular"];
  out["NpNeon"] = out["Neon"];
  out["NpMega"] = out["Mega"];
  return out;
}

// Has the same three keys as a filled answer, so a caller can index it without a check.
Json empty_multi() { return Json{{"mega", Json::array()}, {"neon", Json::array()}, {"regular", Json::array()}}; }

}  // namespace

ValueCommandResult get_value_source(const ValueSources& sources) {
  auto id = sources.pick_value_source();
  Json out = Json::object();
  out["available"] = sources.list_sources();
  out["ready"] = id.has_value();
  out["source"] = id.value_or("");
  return out;
}

// Without a store the counts are {} and the status is "idle", though a picked source is still
// named. With a store, hasData and ready follow the existence of the items file, not its content:
// a file that yields no document is reported with a _total of 0.
ValueCommandResult values_get_status(const ValueSources& sources) {
  Json out = Json::object();
  auto cur = current(sources);
  if (!cur || !cur->store) {
    out["counts"] = Json::object();
    out["hasData"] = false;
    out["ready"] = false;
    out["status"] = "idle";
  } else {
    const bool exists = path_exists(cur->store->items_path);
    auto doc = read_json_file(cur->store->items_path);
    Json counts = Json::object();
    if (doc) {
      // A document that is not an object, or a list that is missing or not an array, counts as 0.
      auto count = [&](const char* list) -> std::uint64_t {
        if (!doc->is_object()) return 0;
        auto it = doc->find(list);
        return it != doc->end() && it->is_array() ? it->size() : 0;
      };
      const std::uint64_t pets = count("pets"), other = count("other");
      counts["_total"] = pets + other;
      counts["other"] = other;
      counts["pets"] = pets;
    } else {
      counts["_total"] = 0u;
    }
    out["counts"] = std::move(counts);
    out["hasData"] = exists;
    out["ready"] = exists;
    out["status"] = exists ? "ready" : "idle";
  }
  out["source"] = cur ? cur->id : std::string();
  out["sources"] = sources.list_sources();
  return out;
}

namespace {

// Works on a copy, as the memo's items are shared between calls. An item unknown to the catalog
// shows its own list name as display category. Non-objects pass through unchanged because setting
// a key on them would throw.
Json listed_answer(const MemoItem& m, const DisplayCategoryLookup& category_of) {
  Json item = m.item;
  if (m.is_object) {
    auto shown = category_of(m.name);
    item["displayCategory"] = shown ? *shown : *m.list;
    item["valueCategory"] = *m.list;
  }
  return item;
}

// Listed "pets" items the catalog shows as eggs are left out of the item list.
bool shown_as_egg(const MemoItem& m, const DisplayCategoryLookup& category_of) {
  // The cheap tests come first, so the catalog is asked only about objects in the "pets" list.
  if (!m.is_object || *m.list != "pets") return false;
  auto shown = category_of(m.name);
  return shown && *shown == "eggs";
}

// Only the exact texts "name" and "asc" have an effect. Absent or other values mean sorting by
// value and descending, so a query with neither gives kValueDesc.
MemoOrder order_of(const ItemsQuery& args) {
  const bool by_name = args.sort && *args.sort == "name";
  const bool ascending = args.dir && *args.dir == "asc";
  if (by_name) return ascending ? MemoOrder::kNameAsc : MemoOrder::kNameDesc;
  return ascending ? MemoOrder::kValueAsc : MemoOrder::kValueDesc;
}

constexpr std::size_t kSearchBound = 500;

}  // namespace

// Without a search: the sequence's kept order is walked, egg lookups only as far as the
// page reaches. With a search: the matches (at most 500 by value) are sorted each call.
ValueCommandResult values_get_items(const ValueSources& sources, const DisplayCategoryLookup& category_of,
                                    const ItemsQuery& args) {
  auto cur = current(sources);
  if (!cur || !cur->store) return Json::array();
  // The item pointers gathered below point into this snapshot, so it has to stay in scope until
  // the answer is built.
  const auto snap = cur->store->items_memo.get(cur->store->items_path);
  const std::string cat = args.cat.value_or("");
  const std::uint64_t skip = args.offset.value_or(0);
  const std::uint64_t take = args.limit.value_or(50);
  const MemoOrder order = order_of(args);
  Json out = Json::array();

  // An empty search text is the same as no search; otherwise it would match every named item and
  // bring in the cap.
  if (args.search && !args.search->empty()) {
    const std::string q = lower_text(*args.search);
    std::vector<const MemoItem*> found;
    for (const MemoItem* m : snap->all.items)
      if (m->is_object && m->has_name && m->lowered_name.find(q) != std::string::npos) found.push_back(m);
    // The index holds positions in found, and the sort orders the index while the pointers stay
    // where they are.
    std::vector<std::uint32_t> index(found.size());
    for (std::uint32_t i = 0; i < index.size(); ++i) index[i] = i;
    stable_sort_items(found, index, MemoOrder::kValueDesc);
    // The cap comes before the category and egg filters. Of 700 matches, the 200 with the lowest
    // values are gone before the category is looked at, so a page can hold fewer items than the
    // category has matches.
    if (index.size() > kSearchBound) index.resize(kSearchBound);
    std::vector<const MemoItem*> list;
    list.reserve(index.size());
    for (auto i : index) {
      const MemoItem* m = found[i];
      if (!cat.empty() && *m->list != cat) continue;
      if (shown_as_egg(*m, category_of)) continue;
      list.push_back(m);
    }
    // The old positions referred to found and could run past the end of the shorter list. With
    // index {7, 2, 5} and two items kept, it has to become {0, 1} before the second sort.
    index.resize(list.size());
    for (std::uint32_t i = 0; i < index.size(); ++i) index[i] = i;
    stable_sort_items(list, index, order);
    for (std::uint64_t i = skip; i < index.size() && static_cast<std::uint64_t>(out.size()) < take; ++i)
      out.push_back(listed_answer(*list[index[i]], category_of));
    return out;
  }

  const MemoSequence* seq = &snap->all;
  // A category the snapshot does not hold gives an empty array, not the full list.
  if (!cat.empty()) {
    auto it = snap->lists.find(cat);
    if (it == snap->lists.end()) return out;
    seq = &it->second;
  }
  // The loop below compares the size after adding an item, so a limit of 0 would otherwise return
  // one.
  if (take == 0) return out;
  std::uint64_t passed = 0;
  for (auto i : seq->order(order)) {
    const MemoItem& m = *seq->items[i];
    if (shown_as_egg(m, category_of)) continue;
    // Only items that are shown count towards the offset. For A, egg, B, C, D with offset 2 and
    // limit 2, A and B are passed over, the egg is not counted, and the page is C, D.
    if (passed++ < skip) continue;
    out.push_back(listed_answer(m, category_of));
    if (static_cast<std::uint64_t>(out.size()) >= take) break;
  }
  return out;
}

// Looks for the name without regard to case in two passes: the first exact match in file order
// wins, and only if there is none does the first name containing the text. So "dragon" finds
// "Dragon" even when "Shadow Dragon" stands before it.
ValueCommandResult values_get_item(const ValueSources& sources, const ItemArgs& args) {
  const std::string& cat = args.cat;
  const std::string& name = args.name;
  auto cur = current(sources);
  if (!cur || !cur->store) return Json(nullptr);
  auto doc = read_json_file(cur->store->items_path);
  if (!doc || !doc->is_object()) return Json(nullptr);
  auto list = doc->find(cat);
  if (list == doc->end() || !list->is_array()) return Json(nullptr);

  const std::string q = lower_text(name);
  const Json* found = nullptr;
  std::vector<std::string> lowered;
  lowered.reserve(list->size());
  for (const auto& el : *list) {
    const std::string* n = text_member(el, "name");
    // A nameless element still gets an empty slot, which keeps lowered[i] in step with element i
    // in the second pass.
    lowered.push_back(n ? lower_text(*n) : std::string());
    if (n && !found && lowered.back() == q) found = &el;
  }
  if (!found) {
    std::size_t i = 0;
    for (const auto& el : *list) {
      // The name test is needed because an empty query is found in any string, including the empty
      // slot of a nameless element.
      if (text_member(el, "name") && lowered[i].find(q) != std::string::npos) {
        found = &el;
        break;
      }
      ++i;
    }
  }
  if (!found) return Json(nullptr);

  Json item = *found;
  item["category"] = cat;
  // Presence alone decides: a "value" of null is copied and does not lead on to "baseValue".
  if (auto v = found->find("value"); v != found->end()) {
    item["value"] = *v;
  } else if (auto b = found->find("baseValue"); b != found->end()) {
    item["value"] = *b;
  } else {
    item["value"] = 0;
  }
  if (cat == "pets") item["variants"] = variant_values(*found);
  return item;
}

// Filters by age only when hours is given, and then also drops entries without a "detectedAt"
// text. The limit, 200 by default, applies after the filter, so it counts entries that passed.
ValueCommandResult values_get_changes(const ValueSources& sources, const ChangesArgs& args) {
  const auto& limit = args.limit;
  const auto& hours = args.hours;
  auto cur = current(sources);
  if (!cur || !cur->store) return Json::array();
  std::vector<Json> entries = read_json_array_file(cur->store->changes_path);
  if (hours) {
    // The cut-off in checked arithmetic: below the range keeps every dated entry, above
    // it keeps none.
    enum class Cut { Below, Above, At } where = Cut::At;
    std::int64_t span = 0, cutoff_ms = 0;
    // 24 hours make a span of 86400000 ms. Signed overflow is undefined, so the product is
    // checked. Too large a positive value puts the cut-off in the far past, and too large a
    // negative one in the far future.
    if (__builtin_mul_overflow(*hours, std::int64_t{3600000}, &span)) {
      where = *hours > 0 ? Cut::Below : Cut::Above;
    } else if (__builtin_sub_overflow(now_unix_ms(), span, &cutoff_ms)) {
      where = span > 0 ? Cut::Below : Cut::Above;
    } else if (cutoff_ms > kLastFourDigitYearMs) {
      // Past year 9999 the time text gains a digit and no longer sorts after the
      // four-digit texts the store writes: every entry is earlier than such a cut-off.
      where = Cut::Above;
    }
    // The cut-off time has a meaning only in the At case, so it is not formatted in the others.
    const std::string cutoff = where == Cut::At ? format_utc_iso_ms(cutoff_ms) : std::string();
    std::erase_if(entries, [&](const Json& e) {
      const std::string* at = text_member(e, "detectedAt");
      if (!at) return true;
      switch (where) {
        case Cut::Below:
          return false;
        case Cut::Above:
          return true;
        case Cut::At:
          // UTC texts of one fixed width sort as their times do, so comparing text is enough. An
          // entry exactly at the cut-off is kept.
          return *at < cutoff;
      }
      return true;
    });
  }
  return reversed_tail(std::move(entries), limit.value_or(200));
}

// Name and category must match exactly, letter case included, unlike the lookup in
// values_get_item.
ValueCommandResult values_get_item_changes(const ValueSources& sources, const ItemNameArgs& args) {
  const std::string& name = args.name;
  const std::string& cat = args.cat;
  auto cur = current(sources);
  if (!cur || !cur->store) return Json::array();
  std::vector<Json> entries = read_json_array_file(cur->store->changes_path);
  std::erase_if(entries, [&](const Json& e) {
    const std::string* n = text_member(e, "name");
    const std::string* c = text_member(e, "category");
    return !(n && c && *n == name && *c == cat);
  });
  // Read before the call because argument order is unspecified: the move could empty the vector
  // before its size is taken.
  const std::size_t n = entries.size();
  return reversed_tail(std::move(entries), n);
}

ValueCommandResult values_get_fetch_log(const ValueSources& sources) {
  auto cur = current(sources);
  if (!cur || !cur->store) return Json::array();
  return reversed_tail(read_json_array_file(cur->store->fetch_log_path), 50);
}

ValueCommandResult values_get_history_sources(const HistoryDb& history) {
  Json out = Json::array();
  for (auto& id : history.source_history_ids()) out.push_back(id);
  return out;
}

ValueCommandResult values_has_shared_history(const HistoryDb& history) { return Json(history.has_shared_history()); }

ValueCommandResult values_search(const ValueSources& sources, const SearchArgs& args) {
  const std::string& query = args.query;
  auto cur = current(sources);
  if (!cur || !cur->store) return Json::array();
  Json out = Json::array();
  for (auto& item : search_items(cur->store->items_path, query, 50)) out.push_back(std::move(item));
  return out;
}

// The database is asked under the source id, so it can answer even when the store is null. The
// local file is read only when no points came back, and it is asked by name and category alone.
ValueCommandResult values_get_item_history(const ValueSources& sources, const ItemHistoryArgs& args) {
  const std::string& name = args.name;
  const std::string& cat = args.cat;
  const auto& variant_in = args.variant;
  auto cur = current(sources);
  if (!cur) return Json::array();
  std::string variant = variant_in.value_or("");
  if (variant.empty()) variant = "Normal";
  std::vector<HistoryPoint> points;
  if (sources.history()) points = sources.history()->item_value_history(cur->id, name, cat, variant);
  if (!points.empty()) return history_points_json(points);
  if (!cur->store) return Json::array();
  Json out = Json::array();
  for (auto& p : local_item_history(cur->store->history_path, name, cat)) out.push_back(std::move(p));
  return out;
}

// Asks the database once per variant. If one of the three has points, the whole answer is the
// database's and the others stay as they came; the local file is never mixed in.
ValueCommandResult values_get_item_history_multi(const ValueSources& sources, const ItemNameArgs& args) {
  const std::string& name = args.name;
  const std::string& cat = args.cat;
  auto cur = current(sources);
  if (!cur) return empty_multi();
  Json out = Json::object();
  bool any = false;
  using Series = std::pair<const char*, const char*>;
  for (const auto& [variant, key] :
       std::array<Series, 3>{{{"Normal", "regular"}, {"Neon", "neon"}, {"Mega", "mega"}}}) {
    std::vector<HistoryPoint> points;
    if (sources.history()) points = sources.history()->item_value_history(cur->id, name, cat, variant);
    any = any || !points.empty();
    out[key] = history_points_json(points);
  }
  if (any) return out;
  if (!cur->store) return empty_multi();

  // The local file joins name, category and variant into one key, with no suffix for the normal
  // one: "Owl|pets", "Owl|pets|Neon", "Owl|pets|Mega".
  const std::string key = name + "|" + cat;
  const std::array<std::string, 3> keys{key, key + "|Neon", key + "|Mega"};
  std::array<std::vector<Json>, 3> series;
  for (const auto& el : read_json_array_file(cur->store->history_path)) {
    if (!el.is_object()) continue;
    auto ts = el.find("timestamp");
    // A record without a timestamp still gives its points, with a null time.
    const Json time = ts == el.end() ? Json(nullptr) : *ts;
    auto values = el.find("values");
    if (values == el.end() || !values->is_object()) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      auto v = values->find(keys[i]);
      if (v != values->end()) series[i].push_back(Json{{"timestamp", time}, {"value", *v}});
    }
  }
  for (auto& s : series) keep_newest_points(s);
  // The series follow the order of the keys array: 0 is regular, 1 is neon, 2 is mega.
  return Json{{"mega", std::move(series[2])}, {"neon", std::move(series[1])}, {"regular", std::move(series[0])}};
}

// Declares var in the calling function and returns from that function on an error, so it cannot be
// the unbraced body of an if. On success var is still the wrapper, and its content is reached with
// *var.
#define VESKO_READ(var, expr) \
  auto var = (expr);          \
  if (!var) return std::unexpected(std::move(var.error()))

// The initializer follows the member order of the struct. The four texts have the same type, so a
// swap would compile unnoticed.
ArgResult<ItemsQuery> ItemsQuery::read(const ArgReader& in) {
  VESKO_READ(cat, in.optional_text("cat"));
  VESKO_READ(search, in.optional_text("search"));
  VESKO_READ(sort, in.optional_text("sort"));
  VESKO_READ(dir, in.optional_text("dir"));
  VESKO_READ(limit, in.optional_count32("limit"));
  VESKO_READ(offset, in.optional_count32("offset"));
  return ItemsQuery{*cat, *search, *sort, *dir, *limit, *offset};
}

ArgResult<ItemArgs> ItemArgs::read(const ArgReader& in) {
  VESKO_READ(cat, in.text("cat"));
  VESKO_READ(name, in.text("name"));
  return ItemArgs{std::move(*cat), std::move(*name)};
}

// Name comes first here but second in ItemArgs. Both members are strings, so only the order keeps
// them apart.
ArgResult<ItemNameArgs> ItemNameArgs::read(const ArgReader& in) {
  VESKO_READ(name, in.text("name"));
  VESKO_READ(cat, in.text("cat"));
  return ItemNameArgs{std::move(*name), std::move(*cat)};
}

ArgResult<ItemHistoryArgs> ItemHistoryArgs::read(const ArgReader& in) {
  VESKO_READ(name, in.text("name"));
  VESKO_READ(cat, in.text("cat"));
  VESKO_READ(variant, in.optional_text("variant"));
  return ItemHistoryArgs{std::move(*name), std::move(*cat), std::move(*variant)};
}

// Hours is signed and values_get_changes copes with its whole range, so no bound is set here.
ArgResult<ChangesArgs> ChangesArgs::read(const ArgReader& in) {
  VESKO_READ(limit, in.optional_count("limit"));
  VESKO_READ(hours, in.optional_int("hours"));
  return ChangesArgs{*limit, *hours};
}

ArgResult<SearchArgs> SearchArgs::read(const ArgReader& in) {
  VESKO_READ(query, in.text("query"));
  return SearchArgs{std::move(*query)};
}

#undef VESKO_READ

}  // namespace vesko
