// The local trade store, trade-history.db: one lazily opened SQLite connection behind a
// lock. Every operation holds the lock from obtaining the connection to its last row.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/sqlite.h"

namespace vesko {

// The time a completed trade is recorded at: the integer `timestamp`, else the integer
// `timestampMs` (each only when it fits a signed 64-bit integer), else `now_ms`.
std::int64_t trade_recorded_at_ms(const Json& message, std::int64_t now_ms);

// SHA-256 over the 8 big-endian bytes of `recorded_at_ms` followed by the canonical text
// of the message, as 64 lower-case hexadecimal characters.
std::string client_trade_id(std::int64_t recorded_at_ms, const Json& message);

struct PendingTrade {
  std::string client_trade_id;
  std::int64_t recorded_at_ms = 0;
  Json payload;  // null when the stored text does not parse
};

enum class RecordOutcome { NewRow, AlreadyStored };

class TradeStore {
 public:
  explicit TradeStore(std::filesystem::path db_path) : path_(std::move(db_path)) {}
  TradeStore(const TradeStore&) = delete;
  TradeStore& operator=(const TradeStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Stores a "trade_completed" message (recorded at its own time, or now).
  std::expected<RecordOutcome, std::string> record_completed_trade(const Json& message);
  // A trade downloaded from the account server (stored as uploaded). Rows added: 0 or 1.
  std::expected<int, std::string> insert_backfilled_trade(const std::string& client_trade_id,
                                                          std::int64_t recorded_at_ms, const std::string& payload_text,
                                                          std::int64_t inserted_at_ms);
  // Up to `limit` rows not yet uploaded, oldest first.
  std::expected<std::vector<PendingTrade>, std::string> pending_trades(std::int64_t limit);
  std::expected<void, std::string> mark_uploaded(const std::string& client_trade_id);
  // Marks every id in one transaction: all or none.
  std::expected<void, std::string> mark_uploaded(std::span<const std::string> client_trade_ids);
  std::expected<bool, std::string> has_any_trade();
  // Up to `limit` parsed payloads, newest first; unreadable rows are skipped.
  std::expected<std::vector<Json>, std::string> recent_payloads(std::int64_t limit);
  std::expected<void, std::string> delete_all_trades();
  std::expected<std::int64_t, std::string> count_trades();

 private:
  // Called with mu_ held: the open connection, opening it (folder, file, schema) when needed.
  std::expected<SqliteDb*, std::string> connection_locked();

  std::filesystem::path path_;
  std::mutex mu_;
  std::optional<SqliteDb> db_;
  // Kept statements of the connection (declared after it, so finalized before it closes).
  std::optional<SqliteStatement> insert_pending_;
  std::optional<SqliteStatement> insert_uploaded_;
};

}  // namespace vesko
