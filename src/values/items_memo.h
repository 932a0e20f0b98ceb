// The parsed items of one source's values document, kept in memory while the file stays
// the same version (its identity: device, file id, size, modification time). A snapshot
// holds every list of the document in listed-item form with each item's sort keys, and
// builds the sorted orders the item list asks for on first use.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"

namespace vesko {

struct MemoItem {
  Json item;  // listed-item form
  bool is_object = false;
  bool has_name = false;              // "name" is a string
  std::string name;                   // "name" when a string, else ""
  std::string lowered_name;           // lower_text(name)
  double sort_value = 0;              // item_sort_value(item)
  const std::string* list = nullptr;  // the list it came from (its "category"), objects only
};

// The orders a sequence can be asked in.
enum class MemoOrder : std::uint8_t { kValueDesc, kValueAsc, kNameDesc, kNameAsc };

// Items in document order, with their stable sorted orders made on first use.
class MemoSequence {
 public:
  std::vector<const MemoItem*> items;
  // Indices into `items`, stably sorted.
  const std::vector<std::uint32_t>& order(MemoOrder which) const;

 private:
  mutable std::mutex mu_;
  mutable std::array<std::optional<std::vector<std::uint32_t>>, 4> orders_;
};

struct ItemsSnapshot {
  std::map<std::string, std::vector<MemoItem>, std::less<>> storage;  // every array member
  std::map<std::string, MemoSequence, std::less<>> lists;
  MemoSequence all;  // "pets" then "other"
};

// The stable sort of `index` (positions into `items`) by the given order.
void stable_sort_items(const std::vector<const MemoItem*>& items, std::vector<std::uint32_t>& index, MemoOrder which);

class ItemsMemo {
 public:
  // The snapshot of the file's current version: kept, or read and parsed now (and kept
  // when the file did not change while it was read). A missing or unparsable file gives
  // an empty snapshot.
  std::shared_ptr<const ItemsSnapshot> get(const std::filesystem::path& items_path) const;

 private:
  mutable std::mutex mu_;
  mutable std::optional<FileIdentity> identity_;
  mutable std::shared_ptr<const ItemsSnapshot> snapshot_;
};

// A snapshot of a parsed document (nullopt: the file was missing or unparsable).
std::shared_ptr<const ItemsSnapshot> make_items_snapshot(std::optional<Json> document);

}  // namespace vesko
