// The read-only value-history databases: one shared database and one per value source, in
// the folder manifest-cache of the application data folder. Connections are opened on
// demand, read-only, and replaced only when a refresh swaps in a downloaded file.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/sqlite.h"

namespace vesko {

struct HistoryPoint {
  std::string timestamp;
  double value = 0;
};

// 143.0 when source_meta says exactly "RidePotion", else 1.0.
double source_value_scale(SqliteDb& conn);
std::vector<HistoryPoint> query_value_snapshots(SqliteDb& conn, std::string_view name, std::string_view category,
                                                std::string_view variant, double scale);
// Shared points before the first per-source point, then every per-source point.
std::vector<HistoryPoint> merge_history(std::vector<HistoryPoint> shared, std::vector<HistoryPoint> own);
Json history_points_json(const std::vector<HistoryPoint>& points);

// Whether a downloaded file is a readable SQLite database (header and quick check).
bool is_valid_history_database(const std::filesystem::path& path);

class HistoryDb {
 public:
  HistoryDb() = default;
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  std::optional<std::filesystem::path> history_dir() const;
  void set_history_dir(std::filesystem::path dir);
  std::optional<std::filesystem::path> shared_history_db_path() const;
  std::optional<std::filesystem::path> shared_history_marker_path() const;
  std::optional<std::filesystem::path> source_history_db_path(std::string_view id) const;

  bool open_shared_history();
  bool open_source_history(const std::string& id);
  bool has_shared_history() const;
  // Ids with an open per-source connection, in ascending order.
  std::vector<std::string> source_history_ids() const;

  std::vector<HistoryPoint> item_value_history(const std::string& source, std::string_view name,
                                               std::string_view category, std::string_view variant);

  // Swaps a checked, downloaded file in: under the connection's lock the connection is
  // closed, `downloaded` is renamed over the database file, and the file is reopened.
  // False when the rename fails (the old file and a reopened connection stay).
  bool replace_shared_database(const std::filesystem::path& downloaded);
  // Closes every database, so that their files can be removed (Windows keeps an open file
  // from being deleted). A later query opens them again.
  void close_all();
  bool replace_source_database(const std::string& id, const std::filesystem::path& downloaded);

 private:
  struct SourceConn {
    std::mutex mu;
    SqliteDb conn;
  };
  mutable std::mutex shared_mu_;
  SqliteDb shared_conn_;
  mutable std::mutex dir_mu_;
  std::optional<std::filesystem::path> db_dir_;
  mutable std::mutex sources_mu_;
  std::map<std::string, std::unique_ptr<SourceConn>> source_conns_;
};

// Set-up step: creates <app data>/manifest-cache, sets the folder, copies an older shared
// database from the roaming folder (`roaming_dir`/pettora-overlay/manifest-cache, taken
// from APPDATA when not given) when there is none yet, and opens the shared database.
void prepare_history_databases(HistoryDb& history, const std::filesystem::path& app_data_dir,
                               std::optional<std::filesystem::path> roaming_dir = std::nullopt);

}  // namespace vesko
