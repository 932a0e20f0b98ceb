/*
 * Wraps SQLite connections, prepared statements and transactions in owning objects and turns
 * failing result codes into error texts. An open function yields a connection, which prepares
 * statements; a statement is then bound, stepped and read column by column, and must be reset
 * before it is bound again. Statements borrow the connection pointer for their error texts. A
 * transaction points at the SqliteDb object itself, so that object must not be moved or destroyed
 * while the transaction is active. Moved-from objects hold null, which leaves their destructors
 * nothing to release.
 */
#include "common/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace vesko {

namespace {

std::string db_error(sqlite3* db, int rc) {
  // SQLite keeps one current message per connection, so it has to be fetched before another call
  // on that connection replaces it. Without a connection, the general text for rc is used.
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (msg.empty()) msg = sqlite3_errstr(rc);
  return msg;
}

}  // namespace

// ---- SqliteStatement ----

SqliteStatement::~SqliteStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // Without this check, a self-move would finalize the handle and then keep the dead pointer.
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

std::string SqliteStatement::error_text() const { return db_error(db_, SQLITE_ERROR); }

std::expected<void, std::string> SqliteStatement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

std::expected<void, std::string> SqliteStatement::bind_double(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

std::expected<void, std::string> SqliteStatement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away once this
  // returns. The length is passed along because a string_view need not end in a zero byte.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

std::expected<void, std::string> SqliteStatement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

std::expected<bool, std::string> SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_, rc));
}

std::expected<void, std::string> SqliteStatement::run() {
  for (;;) {
    auto r = step();
    // Rows are stepped over unread; only completion or an error ends the loop.
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void SqliteStatement::reset() {
  // sqlite3_reset returns the error of the preceding step again. step() has already reported it,
  // so the result is dropped here.
  if (stmt_) sqlite3_reset(stmt_);
}

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

SqliteStatement::Type SqliteStatement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Type::Integer;
    case SQLITE_FLOAT:
      return Type::Float;
    case SQLITE_TEXT:
      return Type::Text;
    case SQLITE_BLOB:
      return Type::Blob;
    default:
      return Type::Null;
  }
}

std::int64_t SqliteStatement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqliteStatement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string SqliteStatement::column_text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  // The size is asked for after the text, since sqlite3_column_text may convert the value and the
  // count must describe the converted form. Counting bytes also keeps embedded zero bytes, and the
  // copy outlives the next step, which invalidates p.
  int n = sqlite3_column_bytes(stmt_, column);
  if (!p || n <= 0) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::int64_t> SqliteStatement::column_int64_strict(int column) const {
  // The type is checked before the value is read, because reading may convert it. A column holding
  // the text "42" gives nullopt here, whereas column_int64 would convert it to 42.
  if (column < 0 || column >= column_count() || column_type(column) != Type::Integer) return std::nullopt;
  return column_int64(column);
}

std::optional<std::string> SqliteStatement::column_text_strict(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != Type::Text) return std::nullopt;
  return column_text(column);
}

// ---- SqliteDb ----

SqliteDb::~SqliteDb() { close(); }

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void SqliteDb::close() {
  if (db_) {
    // The v2 form accepts unfinalized statements: SQLite then postpones the real close until the
    // last of them is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::expected<SqliteDb, std::string> SqliteDb::open_read_write(const std::filesystem::path& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it still has to be closed.
  // Taking ownership before rc is checked covers the error returns as well.
  SqliteDb db(raw);
  if (rc != SQLITE_OK) return std::unexpected(db_error(raw, rc));
  // Keeps result codes in their primary form, such as SQLITE_BUSY without its extended variants.
  sqlite3_extended_result_codes(raw, 0);
  if (auto r = db.set_busy_timeout(busy_timeout_ms); !r) return std::unexpected(r.error());
  return db;
}

std::expected<SqliteDb, std::string> SqliteDb::open_read_only(const std::filesystem::path& path, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) return std::unexpected(db_error(raw, rc));
  // These switches are set before the first SQL runs on the connection, which is the exec() below.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (auto r = db.set_busy_timeout(busy_timeout_ms); !r) return std::unexpected(r.error());
  if (auto r = db.exec("PRAGMA trusted_schema = OFF; PRAGMA cell_size_check = ON; PRAGMA query_only = ON;"); !r)
    return std::unexpected(r.error());
  return db;
}

std::expected<void, std::string> SqliteDb::set_busy_timeout(int ms) {
  // Zero or a negative value removes the wait, so a locked database then fails at once.
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

std::expected<void, std::string> SqliteDb::exec(const std::string& sql) {
  if (!db_) return std::unexpected(std::string("database is not open"));
  char* err = nullptr;
  // Execution stops at the first failing statement. Earlier ones keep their effect unless a
  // surrounding transaction is rolled back.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied first because err belongs to SQLite's allocator and is released on the
    // next line; freeing null does nothing.
    std::string msg = err ? err : db_error(db_, rc);
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

std::expected<SqliteStatement, std::string> SqliteDb::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(std::string("database is not open"));
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; the null last argument means that the position of
  // any remaining text is not returned.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return std::unexpected(db_error(db_, rc));
  }
  // Blank or comment-only SQL compiles successfully but produces no statement.
  if (!stmt) return std::unexpected(std::string("empty statement"));
  return SqliteStatement(stmt, db_);
}

std::int64_t SqliteDb::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::string SqliteDb::last_error() const { return db_ ? sqlite3_errmsg(db_) : "database is not open"; }

// ---- SqliteTransaction ----

std::expected<SqliteTransaction, std::string> SqliteTransaction::begin(SqliteDb& db, bool immediate) {
  // BEGIN IMMEDIATE takes the write lock now, so contention shows up here and not at the first
  // write. Plain BEGIN delays locking until the database is used.
  if (auto r = db.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !r) return std::unexpected(r.error());
  return SqliteTransaction(&db);
}

SqliteTransaction::~SqliteTransaction() { rollback(); }

std::expected<void, std::string> SqliteTransaction::commit() {
  if (!db_) return std::unexpected(std::string("transaction already ended"));
  auto r = db_->exec("COMMIT");
  if (!r) return r;  // still open: the destructor rolls back
  // Clearing the pointer marks the transaction as ended, so the destructor sends no ROLLBACK.
  db_ = nullptr;
  return {};
}

void SqliteTransaction::rollback() {
  // Does nothing after a commit, a move or an earlier rollback. The result of ROLLBACK is ignored
  // because SQLite may already have rolled back by itself after certain errors, in which case the
  // command merely fails.
  if (db_) {
    (void)db_->exec("ROLLBACK");
    db_ = nullptr;
  }
}

}  // namespace vesko
