/*
 * Builds the on-disk data of a vendor root: a folder per source with a JSON manifest and an SQLite
 * history, then the list of sources and a shared history. generate_vendor_root drives the rest,
 * passing the source index to generated_manifest as its seed and filling a HistoryFixture for
 * write_history_db. No clock or random device is read, so equal arguments give equal manifests and
 * rows.
 */
#include "fake_vendor/fixtures.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/sqlite.h"

namespace vesko::fake {

namespace {

// The parent folder has to exist first, because an ofstream creates the file but not its
// directories.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A small deterministic generator (no global state).
struct Lcg {
  std::uint64_t s;
  std::uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which is the generator's modulus. The low bits of
    // such a state repeat quickly, so next() hands out only the top 31.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
};

}  // namespace

bool write_history_db(const std::filesystem::path& path, const HistoryFixture& fx) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::create_directories(path.parent_path(), ec);
  auto db = SqliteDb::open_read_write(path);
  if (!db) return false;
  std::string schema = "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, category TEXT NOT NULL);";
  // The value column has no declared type, so SQLite keeps whatever storage class is bound:
  // integer, real, text or null.
  if (fx.with_snapshots)
    schema +=
        "CREATE TABLE value_snapshots (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, variant TEXT NOT NULL,"
        " value, recorded_at);"
        "CREATE INDEX idx_vs_item ON value_snapshots(item_id, variant, recorded_at);";
  if (fx.with_source_meta) schema += "CREATE TABLE source_meta (key TEXT PRIMARY KEY, value);";
  if (!db->exec(schema)) return false;
  // The text wins when both value types are set. With neither, the table exists but stays empty.
  if (fx.with_source_meta && (fx.value_type || fx.value_type_number)) {
    auto st = db->prepare("INSERT INTO source_meta (key, value) VALUES ('valueType', ?1)");
    if (!st) return false;
    if (fx.value_type)
      (void)st->bind_text(1, *fx.value_type);
    else
      (void)st->bind_double(1, *fx.value_type_number);
    if (!st->run()) return false;
  }
  if (!db->exec("BEGIN")) return false;
  std::vector<std::pair<std::string, std::string>> items;
  // Returns the id of a name and category pair, inserting the item on first sight. Ids are list
  // positions plus one: the first pair gets 1, the second 2, and a repeat of the first gets 1
  // again. This holds because the items table starts empty and is filled only here.
  auto item_id = [&](const std::string& name, const std::string& cat) -> std::int64_t {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].first == name && items[i].second == cat) return static_cast<std::int64_t>(i + 1);
    items.emplace_back(name, cat);
    auto st = db->prepare("INSERT INTO items (id, name, category) VALUES (?1, ?2, ?3)");
    (void)st->bind_int64(1, static_cast<std::int64_t>(items.size()));
    (void)st->bind_text(2, name);
    (void)st->bind_text(3, cat);
    (void)st->run();
    return static_cast<std::int64_t>(items.size());
  };
  if (fx.with_snapshots) {
    auto st = db->prepare("INSERT INTO value_snapshots (item_id, variant, value, recorded_at) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return false;
    for (const auto& row : fx.rows) {
      const std::int64_t id = item_id(row.name, row.category);
      // One statement serves all rows, and SQLite refuses new bindings on a statement that has
      // been stepped until it is reset.
      st->reset();
      (void)st->bind_int64(1, id);
      (void)st->bind_text(2, row.variant);
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>)
              (void)st->bind_int64(3, v);
            else if constexpr (std::is_same_v<T, double>)
              (void)st->bind_double(3, v);
            else if constexpr (std::is_same_v<T, std::nullptr_t>)
              (void)st->bind_null(3);
            else
              (void)st->bind_text(3, v);
          },
          row.value);
      (void)st->bind_text(4, row.recorded_at);
      if (!st->run()) return false;
    }
  }
  return static_cast<bool>(db->exec("COMMIT"));
}

Json generated_manifest(const std::string& source_host, int n_items, unsigned seed, const std::string& value_type) {
  // Widened to 64 bits before multiplying; the added 1 gives seed 0 a nonzero start.
  Lcg rng{seed * 2654435761ull + 1};
  Json pets = Json::array();
  Json other = Json::array();
  // Each item takes exactly one draw, so a longer manifest with the same seed begins with the same
  // items and values. The running number is shared by both lists: five items give pets 0, 1, 3 and
  // 4 and other item 2.
  for (int i = 0; i < n_items; ++i) {
    char name[64];
    if (i % 3 != 2) {
      std::snprintf(name, sizeof name, "Pet %05d", i);
      const double base = static_cast<double>(rng.next() % 100000) / 100.0;
      Json values = {{"Normal", base}, {"Neon", base * 4}, {"Mega", base * 16}, {"NormalFlyRide", base + 1}};
      pets.push_back({{"name", name}, {"baseValue", base}, {"values", values}, {"rarity", "legendary"}});
    } else {
      std::snprintf(name, sizeof name, "Item %05d", i);
      other.push_back({{"name", name}, {"value", static_cast<double>(rng.next() % 5000) / 10.0}});
    }
  }
  return {{"source", source_host}, {"valueType", value_type}, {"items", {{"pets", pets}, {"other", other}}}};
}

void generate_vendor_root(const std::filesystem::path& root, int n_sources, int n_items) {
  Json ids = Json::array();
  for (int s = 0; s < n_sources; ++s) {
    char id[32];
    if (s == 0)
      std::snprintf(id, sizeof id, "consensus");
    else
      std::snprintf(id, sizeof id, "source-%02d", s);
    ids.push_back(id);
    const auto dir = root / "sources" / id;
    write_text(dir / "manifest.json", to_json(generated_manifest(std::string(id) + ".com", n_items, s)));
    HistoryFixture fx;
    fx.value_type = "Frost";
    // One snapshot a day, rising from 10 on March 1 to 50 on March 5.
    for (int d = 1; d <= 5; ++d) {
      char at[32];
      std::snprintf(at, sizeof at, "2024-03-%02dT00:00:00.000Z", d);
      fx.rows.push_back({"Pet 00000", "pets", "Normal", static_cast<std::int64_t>(10 * d), at});
    }
    write_history_db(dir / "history.db", fx);
  }
  write_text(root / "sources.json", to_json(Json{{"sources", ids}}));
  // No value type is set here, so source_meta is empty in the shared database. Its one snapshot
  // predates those of the sources.
  HistoryFixture shared;
  shared.rows.push_back({"Pet 00000", "pets", "Normal", std::int64_t{5}, "2024-01-01T00:00:00.000Z"});
  write_history_db(root / "shared-history.db", shared);
}

}  // namespace vesko::fake
