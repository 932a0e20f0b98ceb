// The value sources registry. (Filled in by the item values work.)
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "values/history_db.h"

namespace vesko {

class ValueSources {
 public:
  ValueSources(std::filesystem::path base_dir, std::shared_ptr<HistoryDb> history)
      : base_dir_(std::move(base_dir)), history_(std::move(history)) {}
  const std::filesystem::path& base_dir() const { return base_dir_; }
  const std::shared_ptr<HistoryDb>& history() const { return history_; }

 private:
  std::filesystem::path base_dir_;
  std::shared_ptr<HistoryDb> history_;
};

}  // namespace vesko
