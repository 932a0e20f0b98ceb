// Fixture data for the fake vendor service and the tests: value-history databases with the
// tables items, value_snapshots and source_meta, and generated manifests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"

namespace vesko::fake {

using SqlValue = std::variant<std::int64_t, double, std::nullptr_t, std::string>;

struct SnapshotRow {
  std::string name;
  std::string category;  // "pets" or "other"
  std::string variant;   // "Normal", "Neon", "Mega"
  SqlValue value;
  std::string recorded_at;
};

struct HistoryFixture {
  // The source_meta 'valueType' row; no row when unset. A number is stored when
  // `value_type_number` is set instead.
  std::optional<std::string> value_type;
  std::optional<double> value_type_number;
  bool with_source_meta = true;
  bool with_snapshots = true;  // false: no value_snapshots table at all
  std::vector<SnapshotRow> rows;
};

// Creates (replaces) a database file. False on any SQLite failure.
bool write_history_db(const std::filesystem::path& path, const HistoryFixture& fixture);

// A manifest of `n_items` items (two thirds pets), deterministic for a seed.
Json generated_manifest(const std::string& source_host, int n_items, unsigned seed,
                        const std::string& value_type = "Frost");

// Fills a vendor root with `n_sources` sources (ids "consensus", "source-01", ...), each
// with a manifest of `n_items` items and a small history database, and a shared database.
void generate_vendor_root(const std::filesystem::path& root, int n_sources, int n_items);

}  // namespace vesko::fake
