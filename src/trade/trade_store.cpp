/*
 * Keeps completed trades in SQLite and tracks which of them still await upload. A recorded message
 * gets an id hashed from its time and canonical text, and the insert ignores ids already present,
 * so storing the same trade twice is harmless. New trades enter as pending, are read back oldest
 * first and are then marked uploaded; backfilled ones enter as uploaded. Each database operation
 * takes the lock, obtains the shared connection and only then prepares or reuses a statement.
 */
#include "trade/trade_store.h"

#include <limits>
#include <system_error>

#include "common/crypto.h"
#include "common/time.h"

namespace vesko {

namespace {

// The primary key is what makes duplicate inserts detectable. The second index covers only rows
// with uploaded = 0, so it stays as small as the backlog however long the history grows.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS trades (\n"
    "  client_trade_id TEXT PRIMARY KEY,\n"
    "  recorded_at_ms INTEGER NOT NULL,\n"
    "  payload TEXT NOT NULL,\n"
    "  uploaded INTEGER NOT NULL DEFAULT 0,\n"
    "  inserted_at_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_trades_recorded_at ON trades(recorded_at_ms DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_trades_pending ON trades(uploaded) WHERE uploaded = 0;";

// OR IGNORE leaves an existing row untouched, its uploaded flag included. Recording an already
// uploaded trade again therefore does not queue it a second time, and a backfill does not clear a
// pending one.
constexpr const char* kInsertPending =
    "INSERT OR IGNORE INTO trades (client_trade_id, recorded_at_ms, payload, uploaded, inserted_at_ms)\n"
    "                 VALUES (?1, ?2, ?3, 0, ?4)";
constexpr const char* kInsertUploaded =
    "INSERT OR IGNORE INTO trades (client_trade_id, recorded_at_ms, payload, uploaded, inserted_at_ms)\n"
    "                 VALUES (?1, ?2, ?3, 1, ?4)";
constexpr const char* kPending =
    "SELECT client_trade_id, recorded_at_ms, payload\n"
    "                 FROM trades WHERE uploaded = 0\n"
    "                 ORDER BY recorded_at_ms ASC LIMIT ?1";
constexpr const char* kMarkUploaded = "UPDATE trades SET uploaded = 1 WHERE client_trade_id = ?1";
constexpr const char* kHasAny = "SELECT 1 FROM trades LIMIT 1";
constexpr const char* kRecent = "SELECT payload FROM trades ORDER BY recorded_at_ms DESC LIMIT ?1";
constexpr const char* kDeleteAll = "DELETE FROM trades";
constexpr const char* kCount = "SELECT COUNT(*) FROM trades";

// An integer JSON number that fits a signed 64-bit value.
std::optional<std::int64_t> as_int64(const Json* v) {
  if (!v) return std::nullopt;
  // The unsigned case must come first, because is_number_integer is also true for unsigned values.
  // 9223372036854775807 passes, while 9223372036854775808 would turn negative in the cast and is
  // refused instead.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// The result points into `obj`, so it is valid only while `obj` lives unchanged. A missing name
// and a value that is not an object both give null, which as_int64 accepts.
const Json* member(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

// Carries the error text over to a function whose success type differs from that of the failed
// call.
template <class T>
std::unexpected<std::string> fail(const std::expected<T, std::string>& r) {
  return std::unexpected(r.error());
}

// The insert runs on a statement kept for the connection's lifetime (prepared on first use).
std::expected<void, std::string> insert_row(SqliteDb& db, std::optional<SqliteStatement>& kept, const char* sql,
                                            const std::string& id, std::int64_t recorded, const std::string& payload,
                                            std::int64_t inserted, std::int64_t* changed) {
  // Each SQL text needs its own `kept` slot: once the slot is filled, `sql` is no longer looked
  // at. A failed prepare leaves the slot empty, so the next insert tries again.
  if (!kept) {
    auto prepared = db.prepare(sql);
    if (!prepared) return fail(prepared);
    kept.emplace(std::move(*prepared));
  }
  SqliteStatement* st = &*kept;
  // Resets the statement on every way out, failed binds and runs included. SQLite refuses new
  // bindings on a statement that has been stepped and not reset, so without this the next insert
  // would fail.
  struct ResetAfter {
    SqliteStatement* st;
    ~ResetAfter() { st->reset(); }
  } reset_after{st};
  if (auto r = st->bind_text(1, id); !r) return r;
  if (auto r = st->bind_int64(2, recorded); !r) return r;
  if (auto r = st->bind_text(3, payload); !r) return r;
  if (auto r = st->bind_int64(4, inserted); !r) return r;
  // The change count belongs to the connection's latest write, so it is read at once, under the
  // caller's lock. An ignored duplicate gives 0; on failure `changed` keeps the caller's value.
  if (auto r = st->run(); !r) return r;
  *changed = db.changes();
  return {};
}

}  // namespace

// A time of the wrong type falls through to the next source: timestamp "5" as a string with
// timestampMs 7 gives 7. Only the clock fallback is clamped at 0; a negative time in the message
// is kept.
std::int64_t trade_recorded_at_ms(const Json& message, std::int64_t now_ms) {
  if (auto t = as_int64(member(message, "timestamp"))) return *t;
  if (auto t = as_int64(member(message, "timestampMs"))) return *t;
  return now_ms < 0 ? 0 : now_ms;
}

namespace {

std::string trade_id_of_text(std::int64_t recorded_at_ms, std::string_view canonical_text) {
  std::uint8_t be[8];
  auto u = static_cast<std::uint64_t>(recorded_at_ms);
  // Shifting from the top byte down fixes the order whatever the machine's own, so ids match
  // across platforms. A time of 258 becomes six zero bytes, then 1 and 2.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
  Sha256 h;
  h.update(be, sizeof be);
  h.update(canonical_text);
  return to_hex(h.finish());
}

}  // namespace

std::string client_trade_id(std::int64_t recorded_at_ms, const Json& message) {
  return trade_id_of_text(recorded_at_ms, canonical_json(message));
}

std::expected<SqliteDb*, std::string> TradeStore::connection_locked() {
  if (db_) return &*db_;
  std::error_code ec;
  // A bare file name has no parent to create. The error code is not consulted, since a folder that
  // could not be made shows up as a failed open below.
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  auto db = SqliteDb::open_read_write(path_, 5000);
  if (!db) return std::unexpected(db.error());
  // A write-ahead log synced on every commit: a commit is one append and one sync, and a
  // kill at any moment leaves every committed trade in place.
  if (auto r = db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL"); !r) return std::unexpected(r.error());
  if (auto r = db->exec(kSchema); !r) return std::unexpected(r.error());
  db_.emplace(std::move(*db));
  return &*db_;
}

std::expected<RecordOutcome, std::string> TradeStore::record_completed_trade(const Json& message) {
  std::int64_t recorded = trade_recorded_at_ms(message, now_unix_ms());
  // The message is written once: its canonical text is its compact text as well unless a
  // member name needs escaping.
  CanonicalText canonical = canonical_json_text(message);
  // The id has to be taken before the next line, which may move the canonical text away. All of
  // this happens outside the lock, so hashing a large message does not hold up other operations.
  std::string id = trade_id_of_text(recorded, canonical.text);
  std::string payload = canonical.is_compact ? std::move(canonical.text) : to_json(message);
  std::int64_t inserted = now_unix_ms();

  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  std::int64_t changed = 0;
  if (auto r = insert_row(**db, insert_pending_, kInsertPending, id, recorded, payload, inserted, &changed); !r)
    return std::unexpected(r.error());
  return changed > 0 ? RecordOutcome::NewRow : RecordOutcome::AlreadyStored;
}

std::expected<int, std::string> TradeStore::insert_backfilled_trade(const std::string& id, std::int64_t recorded_at_ms,
                                                                    const std::string& payload_text,
                                                                    std::int64_t inserted_at_ms) {
  // The id is stored as given and not recomputed, so it must follow the client_trade_id scheme for
  // a local copy of the trade to be recognised.
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  std::int64_t changed = 0;
  if (auto r = insert_row(**db, insert_uploaded_, kInsertUploaded, id, recorded_at_ms, payload_text, inserted_at_ms,
                          &changed);
      !r)
    return std::unexpected(r.error());
  return changed > 0 ? 1 : 0;
}

std::expected<std::vector<PendingTrade>, std::string> TradeStore::pending_trades(std::int64_t limit) {
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  // Declared after the lock, so the statement is finalized before the lock is released. The limit
  // counts rows before the type check below, so skipped rows use it up; SQLite treats a negative
  // limit as none.
  auto st = (*db)->prepare(kPending);
  if (!st) return fail(st);
  if (auto r = st->bind_int64(1, limit); !r) return std::unexpected(r.error());
  std::vector<PendingTrade> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto id = st->column_text_strict(0);
    auto at = st->column_int64_strict(1);
    auto text = st->column_text_strict(2);
    if (!id || !at || !text) continue;  // a row of other types is skipped
    auto parsed = parse_json(*text);
    // Text that does not parse still yields an entry, so the caller learns the id and can deal
    // with the row.
    rows.push_back(PendingTrade{std::move(*id), *at, parsed ? std::move(*parsed) : Json(nullptr)});
  }
  return rows;
}

std::expected<void, std::string> TradeStore::mark_uploaded(const std::string& id) {
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare(kMarkUploaded);
  if (!st) return fail(st);
  if (auto r = st->bind_text(1, id); !r) return r;
  // An unknown id updates no row and still counts as success.
  return st->run();
}

std::expected<void, std::string> TradeStore::mark_uploaded(std::span<const std::string> ids) {
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  // Declared before the statement, so on an early return the statement is finalized first and the
  // rollback follows. An empty list commits a transaction without changes.
  auto tx = SqliteTransaction::begin(**db);
  if (!tx) return std::unexpected(tx.error());
  auto st = (*db)->prepare(kMarkUploaded);
  if (!st) return fail(st);
  for (const auto& id : ids) {
    st->reset();
    if (auto r = st->bind_text(1, id); !r) return r;
    if (auto r = st->run(); !r) return r;  // the transaction rolls back
  }
  return tx->commit();
}

std::expected<bool, std::string> TradeStore::has_any_trade() {
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare(kHasAny);
  if (!st) return fail(st);
  // The answer is whether a row came back; the selected value is unused.
  return st->step();
}

std::expected<std::vector<Json>, std::string> TradeStore::recent_payloads(std::int64_t limit) {
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare(kRecent);
  if (!st) return fail(st);
  if (auto r = st->bind_int64(1, limit); !r) return std::unexpected(r.error());
  std::vector<Json> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto text = st->column_text_strict(0);
    if (!text) continue;
    // Unlike pending_trades, text that does not parse is dropped, so the result can be shorter
    // than `limit` although more rows exist.
    if (auto v = parse_json(*text)) out.push_back(std::move(*v));
  }
  return out;
}

std::expected<void, std::string> TradeStore::delete_all_trades() {
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  return (*db)->exec(kDeleteAll);
}

std::expected<std::int64_t, std::string> TradeStore::count_trades() {
  std::lock_guard lk(mu_);
  auto db = connection_locked();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare(kCount);
  if (!st) return fail(st);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // COUNT gives one row even for an empty table, so 0 arrives as a value and this branch is only a
  // guard.
  if (!*row) return std::unexpected(std::string("no row"));
  return st->column_int64(0);
}

}  // namespace vesko
