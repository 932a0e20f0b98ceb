/*
 * Builds one page of the item list for the currently picked value source from that source's items
 * file. Rows are loaded by search, by category or whole, then filtered, ordered through a list of
 * indices, cut to the page and labelled with two categories. Filtering comes before paging, so
 * offset and limit count only rows that remain.
 */
#include "support/values_items_reference.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "values/values_store.h"

namespace vesko::test {

namespace {

struct Current {
  std::string id;
  std::shared_ptr<const SourceStore> store;
};

// Empty when no source is picked; the store inside may still be null, so callers test both.
std::optional<Current> current(const ValueSources& sources) {
  auto id = sources.pick_value_source();
  if (!id) return std::nullopt;
  return Current{*id, sources.source_store(*id)};
}

// The result points into `item`, so it must not outlive or be used after a change to that member.
const std::string* text_member(const Json& item, const char* key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

ValueCommandResult values_get_items_from_file(const ValueSources& sources, const DisplayCategoryLookup& category_of,
                                              const ItemsQuery& args) {
  const auto& cat_in = args.cat;
  const auto& search = args.search;
  const auto& sort = args.sort;
  const auto& dir = args.dir;
  const auto& limit = args.limit;
  const auto& offset = args.offset;

  auto cur = current(sources);
  if (!cur || !cur->store) return Json::array();
  const std::string cat = cat_in.value_or("");
  const auto& path = cur->store->items_path;

  std::vector<Json> list;
  if (search && !search->empty()) {
    list = search_items(path, *search, 500);
    if (!cat.empty()) {
      std::erase_if(list, [&](const Json& item) {
        const std::string* c = text_member(item, "category");
        return !(c && *c == cat);
      });
    }
  } else if (!cat.empty()) {
    list = category_items(path, cat);
  } else {
    list = all_items(path);
  }

  // A pet displayed under eggs is dropped even when "pets" was asked for; one with no display
  // category stays.
  std::erase_if(list, [&](const Json& item) {
    const std::string* c = text_member(item, "category");
    if (!c || *c != "pets") return false;
    const std::string* name = text_member(item, "name");
    auto shown = category_of(name ? *name : std::string());
    return shown && *shown == "eggs";
  });

  const bool by_name = sort && *sort == "name";
  const bool ascending = dir && *dir == "asc";
  // Sorting indices leaves `list` in place, so keys[i] keeps matching list[i]. Ties hold their
  // loaded order in both directions: keys 5, 9, 5 descending give 1, 0, 2.
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (by_name) {
    std::vector<std::string> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string* name = text_member(list[i], "name");
      keys[i] = name ? lower_text(*name) : std::string();
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ascending ? keys[a] < keys[b] : keys[b] < keys[a]; });
  } else {
    std::vector<double> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys[i] = item_sort_value(list[i]);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ascending ? keys[a] < keys[b] : keys[b] < keys[a]; });
  }

  const std::uint64_t skip = offset.value_or(0);
  const std::uint64_t take = limit.value_or(50);
  Json out = Json::array();
  // Offset 50 and limit 50 over 120 rows yield positions 50 to 99. Counting `out` avoids computing
  // skip + take, which could overflow.
  for (std::uint64_t i = skip; i < order.size() && static_cast<std::uint64_t>(out.size()) < take; ++i) {
    // Moving is fine because each index occurs once in `order`.
    Json item = std::move(list[order[i]]);
    if (item.is_object()) {
      const std::string* c = text_member(item, "category");
      const std::string* name = text_member(item, "name");
      auto shown = category_of(name ? *name : std::string());
      const std::string value_category = c ? *c : std::string("other");
      item["displayCategory"] = shown ? *shown : value_category;
      item["valueCategory"] = value_category;
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace vesko::test
