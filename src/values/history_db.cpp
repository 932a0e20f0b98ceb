/*
 * Answers queries for an item's value series from SQLite files and swaps those files for
 * downloaded ones. A query opens the source's own database and the shared one on demand, reads
 * each under its lock, divides the values by that database's scale and merges the two series.
 * Until the folder is set no path can be built, so a query gives an empty list. The source map's
 * lock is taken before an entry's own lock, and never together with the shared lock.
 */
#include "values/history_db.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/fs.h"
#include "common/time.h"
#include "common/utf8.h"

namespace vesko {

namespace {

constexpr const char* kSharedName = "shared-history.db";

constexpr std::string_view kScaleSql = "SELECT value FROM source_meta WHERE key = 'valueType'";
constexpr std::string_view kSeriesSql =
    "SELECT vs.value, vs.recorded_at "
    "FROM value_snapshots vs "
    "JOIN items i ON i.id = vs.item_id "
    "WHERE i.name = ? AND i.category = ? AND vs.variant = ? "
    "ORDER BY vs.recorded_at ASC";

std::optional<SqliteDb> open_existing(const std::filesystem::path& path) {
  if (!path_exists(path)) return std::nullopt;
  auto db = SqliteDb::open_read_only(path);
  if (!db) return std::nullopt;
  return std::move(*db);
}

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return !ec;
}

}  // namespace

// Any failure, from a missing table to an empty result, falls back to 1.0, which leaves the values
// unchanged when they are divided.
double source_value_scale(SqliteDb& conn) {
  auto stmt = conn.prepare(kScaleSql);
  if (!stmt) return 1.0;
  auto row = stmt->step();
  if (!row || !*row) return 1.0;
  auto text = stmt->column_text_strict(0);
  return text && *text == "RidePotion" ? 143.0 : 1.0;
}

std::vector<HistoryPoint> query_value_snapshots(SqliteDb& conn, std::string_view name, std::string_view category,
                                                std::string_view variant, double scale) {
  std::vector<HistoryPoint> points;
  auto stmt = conn.prepare(kSeriesSql);
  if (!stmt) return points;
  if (!stmt->bind_text(1, name) || !stmt->bind_text(2, category) || !stmt->bind_text(3, variant)) return points;
  while (true) {
    // A step error ends the loop just as the last row does, so the points read so far are still
    // returned.
    auto row = stmt->step();
    if (!row || !*row) break;
    double value = 0;
    // SQLite types each value, not the column, so one series can mix integers and floats. The
    // continue in the default case belongs to the while loop and drops the whole row, for instance
    // one with a null value.
    switch (stmt->column_type(0)) {
      case SqliteStatement::Type::Integer:
        value = static_cast<double>(stmt->column_int64(0));
        break;
      case SqliteStatement::Type::Float:
        value = stmt->column_double(0);
        break;
      default:
        continue;
    }
    if (stmt->column_type(1) != SqliteStatement::Type::Text) continue;
    std::string ts = stmt->column_text(1);
    if (!is_valid_utf8(ts)) continue;
    // With a scale of 143, a stored 286 becomes 2.
    points.push_back({std::move(ts), value / scale});
  }
  return points;
}

// Compares timestamps as text, so both series need one timestamp format and ascending order, which
// the query's ORDER BY gives. If own starts at 05:00 and shared holds 04:00, 05:00 and 06:00, only
// 04:00 is kept from shared: on an equal timestamp the own point wins.
std::vector<HistoryPoint> merge_history(std::vector<HistoryPoint> shared, std::vector<HistoryPoint> own) {
  if (shared.empty()) return own;
  if (own.empty()) return shared;
  const std::string cut = own.front().timestamp;
  std::vector<HistoryPoint> out;
  out.reserve(shared.size() + own.size());
  for (auto& p : shared)
    if (p.timestamp < cut) out.push_back(std::move(p));
  for (auto& p : own) out.push_back(std::move(p));
  return out;
}

Json history_points_json(const std::vector<HistoryPoint>& points) {
  Json arr = Json::array();
  // JSON has no infinity or NaN, so such a value becomes null and its point stays in the series.
  for (const auto& p : points)
    arr.push_back(Json{{"timestamp", p.timestamp}, {"value", std::isfinite(p.value) ? Json(p.value) : Json(nullptr)}});
  return arr;
}

// The header is checked first because SQLite accepts an empty file as an empty database, which
// would pass the check below. A file shorter than 16 bytes fails at the read.
bool is_valid_history_database(const std::filesystem::path& path) {
  {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {0};
    if (!in.read(header, sizeof header)) return false;
    if (std::string_view(header, sizeof header) != std::string_view("SQLite format 3\0", 16)) return false;
  }
  auto db = SqliteDb::open_read_only(path);
  if (!db) return false;
  auto stmt = db->prepare("PRAGMA quick_check");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  // quick_check answers a single ok when it finds nothing wrong, otherwise rows that describe
  // problems, so the first row decides.
  return stmt->column_text(0) == "ok";
}

std::optional<std::filesystem::path> HistoryDb::history_dir() const {
  std::lock_guard lk(dir_mu_);
  return db_dir_;
}

void HistoryDb::set_history_dir(std::filesystem::path dir) {
  std::lock_guard lk(dir_mu_);
  db_dir_ = std::move(dir);
}

std::optional<std::filesystem::path> HistoryDb::shared_history_db_path() const {
  auto dir = history_dir();
  if (!dir) return std::nullopt;
  return *dir / kSharedName;
}

std::optional<std::filesystem::path> HistoryDb::shared_history_marker_path() const {
  auto dir = history_dir();
  if (!dir) return std::nullopt;
  return *dir / "shared-history.db.downloaded";
}

std::optional<std::filesystem::path> HistoryDb::source_history_db_path(std::string_view id) const {
  auto dir = history_dir();
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + ".history.db");
}

// Takes shared_mu_ itself, so it must not be called with that lock held. A failed open stores
// nothing, and the next call tries the file again.
bool HistoryDb::open_shared_history() {
  std::lock_guard lk(shared_mu_);
  if (shared_conn_.is_open()) return true;
  auto path = shared_history_db_path();
  if (!path) return false;
  auto db = open_existing(*path);
  if (!db) return false;
  shared_conn_ = std::move(*db);
  return true;
}

bool HistoryDb::open_source_history(const std::string& id) {
  std::lock_guard lk(sources_mu_);
  if (source_conns_.contains(id)) return true;
  auto path = source_history_db_path(id);
  if (!path) return false;
  auto db = open_existing(*path);
  if (!db) return false;
  auto entry = std::make_unique<SourceConn>();
  entry->conn = std::move(*db);
  source_conns_.emplace(id, std::move(entry));
  return true;
}

bool HistoryDb::has_shared_history() const {
  std::lock_guard lk(shared_mu_);
  return shared_conn_.is_open();
}

std::vector<std::string> HistoryDb::source_history_ids() const {
  std::lock_guard lk(sources_mu_);
  std::vector<std::string> ids;
  for (const auto& [id, _] : source_conns_) ids.push_back(id);
  return ids;
}

std::vector<HistoryPoint> HistoryDb::item_value_history(const std::string& source, std::string_view name,
                                                        std::string_view category, std::string_view variant) {
  std::vector<HistoryPoint> own;
  if (open_source_history(source)) {
    std::lock_guard lk(sources_mu_);
    // The map was unlocked after the open, so a swap may have removed the entry in between; then
    // this source adds no points.
    if (auto it = source_conns_.find(source); it != source_conns_.end()) {
      std::lock_guard conn_lk(it->second->mu);
      const double scale = source_value_scale(it->second->conn);
      own = query_value_snapshots(it->second->conn, name, category, variant, scale);
    }
  }
  std::vector<HistoryPoint> shared;
  if (open_shared_history()) {
    std::lock_guard lk(shared_mu_);
    if (shared_conn_.is_open()) {
      const double scale = source_value_scale(shared_conn_);
      shared = query_value_snapshots(shared_conn_, name, category, variant, scale);
    }
  }
  return merge_history(std::move(shared), std::move(own));
}

bool HistoryDb::replace_shared_database(const std::filesystem::path& downloaded) {
  std::lock_guard lk(shared_mu_);
  auto path = shared_history_db_path();
  if (!path) return false;
  // Windows can refuse to replace an open file, hence the close before the rename. The lock stays
  // held until after the reopen, so a query waits for the swap to finish.
  shared_conn_.close();
  const bool moved = rename_over(downloaded, *path);
  if (auto db = open_existing(*path)) shared_conn_ = std::move(*db);
  // Reports the rename alone: true even when the new file could not be opened.
  return moved;
}

void HistoryDb::close_all() {
  {
    std::lock_guard lk(shared_mu_);
    shared_conn_.close();
  }
  std::lock_guard lk(sources_mu_);
  for (auto& [id, source] : source_conns_) {
    std::lock_guard source_lk(source->mu);
    source->conn.close();
  }
}

bool HistoryDb::replace_source_database(const std::string& id, const std::filesystem::path& downloaded) {
  std::lock_guard lk(sources_mu_);
  auto path = source_history_db_path(id);
  if (!path) return false;
  if (auto it = source_conns_.find(id); it != source_conns_.end()) {
    {
      std::lock_guard conn_lk(it->second->mu);
      it->second->conn.close();
    }
    // With the entry gone, the emplace after the reopen finds the key free. If the reopen fails,
    // no entry is left and the next query tries to open the file itself.
    source_conns_.erase(it);
  }
  const bool moved = rename_over(downloaded, *path);
  if (auto db = open_existing(*path)) {
    auto entry = std::make_unique<SourceConn>();
    entry->conn = std::move(*db);
    source_conns_.emplace(id, std::move(entry));
  }
  return moved;
}

void prepare_history_databases(HistoryDb& history, const std::filesystem::path& app_data_dir,
                               std::optional<std::filesystem::path> roaming_dir) {
  const auto dir = app_data_dir / "manifest-cache";
  create_dirs_best_effort(dir);
  history.set_history_dir(dir);
  if (!roaming_dir) {
    if (const char* env = std::getenv("APPDATA"); env && *env && is_valid_utf8(env))
      roaming_dir = std::filesystem::path(env);
  }
  const auto target = dir / kSharedName;
  if (roaming_dir && !path_exists(target)) {
    const auto legacy = *roaming_dir / "pettora-overlay" / "manifest-cache" / kSharedName;
    if (path_exists(legacy)) {
      std::error_code ec;
      // Copied under a temporary name first, so a failed copy leaves no half file.
      auto tmp = target;
      tmp += ".tmp";
      // Overwriting lets a .tmp left by an interrupted run be replaced. It sits in the target's
      // folder, so the rename stays on one volume.
      if (std::filesystem::copy_file(legacy, tmp, std::filesystem::copy_options::overwrite_existing, ec) &&
          rename_over(tmp, target)) {
        (void)write_file_atomic(dir / "shared-history.db.downloaded", format_utc_iso_ms(now_unix_ms()));
      } else {
        std::filesystem::remove(tmp, ec);
      }
    }
  }
  (void)history.open_shared_history();
}

}  // namespace vesko
