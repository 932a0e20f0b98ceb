// The local trade store, trade-history.db. (Filled in by the trade link work.)
#pragma once

#include <filesystem>
#include <utility>

namespace vesko {

class TradeStore {
 public:
  explicit TradeStore(std::filesystem::path db_path) : path_(std::move(db_path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vesko
