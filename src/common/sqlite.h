// A small RAII wrapper over SQLite, shared by the trade store and the value-history
// databases. Every fallible call returns a readable error text (SQLite's own message).
// A connection is not safe for concurrent use: its owner serialises access (the
// connections are opened without SQLite's own mutex).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vesko {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters are numbered from 1 (?1, ?2, ...).
  std::expected<void, std::string> bind_int64(int index, std::int64_t value);
  std::expected<void, std::string> bind_double(int index, double value);
  std::expected<void, std::string> bind_text(int index, std::string_view value);
  std::expected<void, std::string> bind_null(int index);

  // True when a row is ready to be read, false when the statement is done.
  std::expected<bool, std::string> step();
  // Steps until done (for statements without rows).
  std::expected<void, std::string> run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();

  enum class Type { Integer, Float, Text, Blob, Null };
  int column_count() const;
  Type column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // The column as text (a NULL gives an empty text).
  std::string column_text(int column) const;
  // The column as an integer only when SQLite stores it as one.
  std::optional<std::int64_t> column_int64_strict(int column) const;
  // The column as text only when SQLite stores it as text.
  std::optional<std::string> column_text_strict(int column) const;

 private:
  friend class SqliteDb;
  SqliteStatement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  std::string error_text() const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class SqliteDb {
 public:
  SqliteDb() = default;
  ~SqliteDb();
  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Read-write, created when missing, URI names allowed, no SQLite-level mutex.
  static std::expected<SqliteDb, std::string> open_read_write(const std::filesystem::path& path,
                                                              int busy_timeout_ms = 5000);
  // Read-only for files that come from outside: defensive mode, untrusted schema (no
  // functions or virtual tables from the schema), no triggers or views run from it, no
  // extension loading, queries only. URI names are not interpreted.
  static std::expected<SqliteDb, std::string> open_read_only(const std::filesystem::path& path,
                                                             int busy_timeout_ms = 5000);

  bool is_open() const { return db_ != nullptr; }
  void close();

  std::expected<void, std::string> set_busy_timeout(int ms);
  // Runs one or more statements separated by ";" (no parameters, rows ignored).
  std::expected<void, std::string> exec(const std::string& sql);
  std::expected<SqliteStatement, std::string> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // SQLite's message for the last failure on this connection.
  std::string last_error() const;

  sqlite3* raw() const { return db_; }

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN on construction (via begin()); ROLLBACK on destruction unless commit() succeeded.
class SqliteTransaction {
 public:
  static std::expected<SqliteTransaction, std::string> begin(SqliteDb& db, bool immediate = true);
  ~SqliteTransaction();
  SqliteTransaction(SqliteTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  std::expected<void, std::string> commit();
  void rollback();

 private:
  explicit SqliteTransaction(SqliteDb* db) : db_(db) {}
  SqliteDb* db_ = nullptr;
};

}  // namespace vesko
