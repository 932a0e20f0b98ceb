// The read-only value-history databases. (Filled in by the item values work.)
#pragma once

namespace vesko {

class HistoryDb {
 public:
  HistoryDb() = default;
};

}  // namespace vesko
