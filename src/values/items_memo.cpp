/*
 * Turns a values document into a snapshot of items with ready-made sort keys and keeps the latest
 * one. The memo parses again when the file's identity changes; the snapshot's sequences point into
 * its own storage and sort themselves when first asked. Callers share ownership, so a snapshot in
 * use outlives its replacement.
 */
#include "values/items_memo.h"

#include <algorithm>

#include "values/values_store.h"

namespace vesko {

// Descending orders swap the operands instead of reversing an ascending result, so ties keep their
// incoming order: values 5, 9, 5 give 1, 0, 2, not 1, 2, 0.
void stable_sort_items(const std::vector<const MemoItem*>& items, std::vector<std::uint32_t>& index, MemoOrder which) {
  switch (which) {
    case MemoOrder::kValueDesc:
      std::stable_sort(index.begin(), index.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return items[b]->sort_value < items[a]->sort_value; });
      break;
    case MemoOrder::kValueAsc:
      std::stable_sort(index.begin(), index.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return items[a]->sort_value < items[b]->sort_value; });
      break;
    case MemoOrder::kNameDesc:
      std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
        return items[b]->lowered_name < items[a]->lowered_name;
      });
      break;
    case MemoOrder::kNameAsc:
      std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
        return items[a]->lowered_name < items[b]->lowered_name;
      });
      break;
  }
}

// Each order is sorted once and never rebuilt, so `items` must be complete before the first call.
// The returned reference lives as long as the sequence.
const std::vector<std::uint32_t>& MemoSequence::order(MemoOrder which) const {
  std::lock_guard lock(mu_);
  auto& slot = orders_[static_cast<std::size_t>(which)];
  if (!slot) {
    std::vector<std::uint32_t> index(items.size());
    for (std::uint32_t i = 0; i < index.size(); ++i) index[i] = i;
    stable_sort_items(items, index, which);
    slot = std::move(index);
  }
  return *slot;
}

std::shared_ptr<const ItemsSnapshot> make_items_snapshot(std::optional<Json> document) {
  auto snap = std::make_shared<ItemsSnapshot>();
  if (!document || !document->is_object()) return snap;
  for (auto& [key, value] : document->items()) {
    if (!value.is_array()) continue;
    auto [slot, inserted] = snap->storage.try_emplace(key);
    if (!inserted) continue;
    const std::string& list = slot->first;
    auto& out = slot->second;
    out.reserve(value.size());
    for (auto& el : value) {
      MemoItem m;
      m.is_object = el.is_object();
      m.item = std::move(el);
      if (m.is_object) {
        // Listed-item form, as listed_item makes it, without a copy.
        Json shown;
        // Presence decides, not content: a "value" of null still wins over "baseValue". An item
        // with only "baseValue" 40 is shown with 40.
        if (auto v = m.item.find("value"); v != m.item.end())
          shown = *v;
        else if (auto b = m.item.find("baseValue"); b != m.item.end())
          shown = *b;
        else
          shown = 0;
        m.item["category"] = list;
        m.item["value"] = std::move(shown);
        m.list = &list;
        if (auto n = m.item.find("name"); n != m.item.end() && n->is_string()) {
          m.has_name = true;
          m.name = n->get<std::string>();
        }
      }
      m.lowered_name = lower_text(m.name);
      // Computed after "value" is filled in, so the key matches the listed form.
      m.sort_value = item_sort_value(m.item);
      out.push_back(std::move(m));
    }
  }
  // Pointers are taken only now that the vectors no longer grow, since growth would move the
  // items.
  for (const auto& [key, items] : snap->storage) {
    auto& seq = snap->lists[key];
    seq.items.reserve(items.size());
    for (const auto& m : items) seq.items.push_back(&m);
  }
  for (const char* list : {"pets", "other"}) {
    if (auto it = snap->storage.find(list); it != snap->storage.end())
      for (const auto& m : it->second) snap->all.items.push_back(&m);
  }
  return snap;
}

std::shared_ptr<const ItemsSnapshot> ItemsMemo::get(const std::filesystem::path& items_path) const {
  const auto before = file_identity(items_path);
  {
    std::lock_guard lock(mu_);
    if (before && snapshot_ && identity_ == before) return snapshot_;
  }
  // Parsed without the lock, so a slow read does not block other callers; two of them may parse
  // the same file at once.
  auto snap = make_items_snapshot(read_json_file(items_path));
  const auto after = file_identity(items_path);
  std::lock_guard lock(mu_);
  // If the file changed during the read, the result may belong to neither version's identity. It
  // is returned but not kept, and the next call reads again.
  if (before && after == before) {
    identity_ = after;
    snapshot_ = snap;
  } else {
    identity_.reset();
    snapshot_.reset();
  }
  return snap;
}

}  // namespace vesko
