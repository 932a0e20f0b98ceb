/*
 * Checks how an item's value history is read from SQLite files: one database for each source and
 * one shared by all. The tests write small databases into a temporary directory, prepare a
 * HistoryDb over it and compare the points it returns. A query takes the source's own points and
 * puts the older shared ones before them, with each file scaled by its own value type. The
 * remaining tests cover preparation, the copy of a legacy file, replacing a database in use and
 * the validity check.
 */
#include "values/history_db.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "fake_vendor/fixtures.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

using fake::HistoryFixture;
using fake::SnapshotRow;

// Every part has a fixed width, so these texts sort in time order. For month 3 and day 1 it gives
// 24 characters, which fit the buffer with their end mark.
std::string iso(int month, int day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02dT00:00:00.000Z", month, day);
  return buf;
}

// Fixture builders (field by field, so that no member is left to aggregate rules).
HistoryFixture with_rows(std::vector<SnapshotRow> rows) {
  HistoryFixture fx;
  fx.rows = std::move(rows);
  return fx;
}
HistoryFixture typed(std::string value_type, std::vector<SnapshotRow> rows) {
  // The value type is what decides the scale when the database is read.
  HistoryFixture fx = with_rows(std::move(rows));
  fx.value_type = std::move(value_type);
  return fx;
}

// Comparing JSON text also pins the member order and that whole numbers are written as 1.0.
std::string points_text(const std::vector<HistoryPoint>& p) { return to_json(history_points_json(p)); }

// The databases are normally written first and db prepared afterwards. tmp is declared before db,
// so db closes its files before the directory is removed; Windows can refuse to delete an open
// file.
class HistoryDbTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp.path() / "manifest-cache"; }
  void write(const std::filesystem::path& p, const HistoryFixture& fx) { ASSERT_TRUE(fake::write_history_db(p, fx)); }
  test::TempDir tmp;
  HistoryDb db;
};

// An unprepared object answers with nothing instead of failing, so callers need no check of their
// own.
TEST_F(HistoryDbTest, NothingBeforePreparation) {
  EXPECT_FALSE(db.history_dir());
  EXPECT_FALSE(db.shared_history_db_path());
  EXPECT_FALSE(db.open_shared_history());
  EXPECT_FALSE(db.has_shared_history());
  EXPECT_TRUE(db.item_value_history("s", "Dog", "pets", "Normal").empty());
  EXPECT_EQ(to_json(history_points_json({})), "[]");
}

TEST_F(HistoryDbTest, PathsAfterPreparation) {
  prepare_history_databases(db, tmp.path(), tmp.path() / "no-roaming");
  EXPECT_TRUE(std::filesystem::is_directory(dir()));
  // The paths are known although no database exists yet; has_shared_history() below stays false
  // until there is a file.
  EXPECT_EQ(db.shared_history_db_path(), dir() / "shared-history.db");
  EXPECT_EQ(db.shared_history_marker_path(), dir() / "shared-history.db.downloaded");
  EXPECT_EQ(db.source_history_db_path("consensus"), dir() / "consensus.history.db");
  EXPECT_FALSE(db.has_shared_history());
}

TEST_F(HistoryDbTest, MergesSharedPointsBeforeTheFirstOwnPoint) {
  HistoryFixture own, shared;
  // Own points: 101, 102 and 103 on 1, 2 and 3 March. The first of these dates is the limit for
  // shared points.
  for (int d = 1; d <= 3; ++d) own.rows.push_back({"Dog", "pets", "Normal", std::int64_t{100 + d}, iso(3, d)});
  shared.rows.push_back({"Dog", "pets", "Normal", std::int64_t{1}, iso(1, 1)});
  shared.rows.push_back({"Dog", "pets", "Normal", std::int64_t{2}, iso(2, 1)});
  shared.rows.push_back({"Dog", "pets", "Normal", std::int64_t{3}, iso(3, 1)});  // same as first own: dropped
  // Newer than the last own point and still dropped: shared points only fill the time before the
  // first own one. Of the four matching shared rows, 1 January and 1 February remain, which makes
  // five points with the own three.
  shared.rows.push_back({"Dog", "pets", "Normal", std::int64_t{4}, iso(3, 5)});
  // This row and the next each differ from the queried series in one field, so they would show up
  // if that field were not matched.
  shared.rows.push_back({"Dog", "pets", "Neon", std::int64_t{9}, iso(1, 2)});
  shared.rows.push_back({"Dog", "other", "Normal", std::int64_t{9}, iso(1, 2)});
  write(dir() / "consensus.history.db", own);
  write(dir() / "shared-history.db", shared);
  prepare_history_databases(db, tmp.path(), tmp.path() / "none");
  EXPECT_TRUE(db.has_shared_history());
  EXPECT_EQ(
      points_text(db.item_value_history("consensus", "Dog", "pets", "Normal")),
      R"([{"timestamp":"2024-01-01T00:00:00.000Z","value":1.0},{"timestamp":"2024-02-01T00:00:00.000Z","value":2.0},)"
      R"({"timestamp":"2024-03-01T00:00:00.000Z","value":101.0},{"timestamp":"2024-03-02T00:00:00.000Z","value":102.0},)"
      R"({"timestamp":"2024-03-03T00:00:00.000Z","value":103.0}])");
  // The shared file is not listed as a source.
  EXPECT_EQ(db.source_history_ids(), std::vector<std::string>{"consensus"});
  // Only the shared database knows the Neon series; only the own one would be used alone.
  EXPECT_EQ(points_text(db.item_value_history("consensus", "Dog", "pets", "Neon")),
            R"([{"timestamp":"2024-01-02T00:00:00.000Z","value":9.0}])");
  // This source has no database of its own, so there is no date limit and all four shared points
  // come back, 1 and 5 March included.
  EXPECT_EQ(db.item_value_history("elsewhere", "Dog", "pets", "Normal").size(), 4u);
  EXPECT_TRUE(db.item_value_history("consensus", "dog", "pets", "Normal").empty());  // exact names
}

TEST_F(HistoryDbTest, EachDatabaseIsScaledByItsOwnValueType) {
  // The shared value 1430 is divided by 143 and gives 10, while the own value 20 stays as it is.
  // The second shared row, 9 March, is later than the first own point and is dropped. One scale
  // for both files would spoil one of the two values.
  write(dir() / "shared-history.db", typed("RidePotion", {{"Dog", "pets", "Normal", std::int64_t{1430}, iso(1, 1)},
                                                          {"Dog", "pets", "Normal", 286.0, iso(3, 9)}}));
  write(dir() / "s.history.db", typed("Frost", {{"Dog", "pets", "Normal", std::int64_t{20}, iso(3, 1)}}));
  prepare_history_databases(db, tmp.path(), tmp.path() / "none");
  EXPECT_EQ(
      points_text(db.item_value_history("s", "Dog", "pets", "Normal")),
      R"([{"timestamp":"2024-01-01T00:00:00.000Z","value":10.0},{"timestamp":"2024-03-01T00:00:00.000Z","value":20.0}])");
}

TEST_F(HistoryDbTest, UnitScaleAndRowFilteringTable) {
  struct Case {
    const char* label;
    HistoryFixture fx;
    const char* expected;
  };
  // Gives each value the next day of January, so a skipped row leaves a gap in the dates: the
  // value after two bad ones must carry 3 January.
  auto rows = [](std::vector<fake::SqlValue> values) {
    std::vector<SnapshotRow> out;
    int d = 1;
    for (auto& v : values) out.push_back({"Dog", "pets", "Normal", v, iso(1, d++)});
    return out;
  };
  // An integer and a floating-point value in one series: 286 / 143 is 2.0 and 143.0 / 143 is 1.0.
  HistoryFixture ride = typed("RidePotion", rows({std::int64_t{286}, 143.0}));
  HistoryFixture lower = typed("ridepotion", rows({std::int64_t{286}}));
  HistoryFixture no_meta = with_rows(rows({std::int64_t{286}}));
  no_meta.with_source_meta = false;
  HistoryFixture numeric = with_rows(rows({std::int64_t{286}}));
  numeric.value_type_number = 143.0;
  // The text "12" is skipped, not converted to a number.
  HistoryFixture bad_rows = typed("RidePotion", rows({nullptr, std::string("12"), std::int64_t{143}}));
  const Case cases[] = {
      {"RidePotion divides by 143", ride,
       R"([{"timestamp":"2024-01-01T00:00:00.000Z","value":2.0},{"timestamp":"2024-01-02T00:00:00.000Z","value":1.0}])"},
      {"other letter case: unscaled", lower, R"([{"timestamp":"2024-01-01T00:00:00.000Z","value":286.0}])"},
      {"no source_meta: unscaled", no_meta, R"([{"timestamp":"2024-01-01T00:00:00.000Z","value":286.0}])"},
      {"numeric valueType: unscaled", numeric, R"([{"timestamp":"2024-01-01T00:00:00.000Z","value":286.0}])"},
      {"null and text values skipped", bad_rows, R"([{"timestamp":"2024-01-03T00:00:00.000Z","value":1.0}])"},
  };
  for (const auto& c : cases) {
    const auto path = tmp.path() / "case.db";
    write(path, c.fx);
    // The connection closes at the end of each pass, before the next row writes to the same path.
    auto conn = SqliteDb::open_read_only(path);
    ASSERT_TRUE(conn) << conn.error();
    const double scale = source_value_scale(*conn);
    EXPECT_EQ(points_text(query_value_snapshots(*conn, "Dog", "pets", "Normal", scale)), c.expected) << c.label;
  }
}

// A database that opens but lacks the table counts as having no own points, so the shared point is
// returned instead of an error.
TEST_F(HistoryDbTest, OwnDatabaseWithoutSnapshotsTableFallsBackToShared) {
  HistoryFixture broken;
  broken.with_snapshots = false;
  HistoryFixture shared = with_rows({{"Dog", "pets", "Normal", std::int64_t{7}, iso(1, 1)}});
  write(dir() / "s.history.db", broken);
  write(dir() / "shared-history.db", shared);
  prepare_history_databases(db, tmp.path(), tmp.path() / "none");
  EXPECT_EQ(points_text(db.item_value_history("s", "Dog", "pets", "Normal")),
            R"([{"timestamp":"2024-01-01T00:00:00.000Z","value":7.0}])");
}

TEST_F(HistoryDbTest, LegacySharedDatabaseIsCopiedOnceWithMarker) {
  const auto roaming = tmp.path() / "roaming";
  HistoryFixture legacy = with_rows({{"Dog", "pets", "Normal", std::int64_t{1}, iso(1, 1)}});
  write(roaming / "pettora-overlay" / "manifest-cache" / "shared-history.db", legacy);
  prepare_history_databases(db, tmp.path() / "app", roaming);
  const auto marker = tmp.path() / "app" / "manifest-cache" / "shared-history.db.downloaded";
  ASSERT_TRUE(path_exists(marker));
  // Only the length is checked: 24 bytes, as long as a timestamp from iso().
  EXPECT_EQ(read_file(marker)->size(), 24u);
  EXPECT_TRUE(db.has_shared_history());

  // Already present: nothing is copied and no marker is written.
  test::TempDir other;
  HistoryFixture present = with_rows({{"Dog", "pets", "Normal", std::int64_t{2}, iso(1, 1)}});
  write(other.path() / "manifest-cache" / "shared-history.db", present);
  HistoryDb db2;
  prepare_history_databases(db2, other.path(), roaming);
  EXPECT_FALSE(path_exists(other.path() / "manifest-cache" / "shared-history.db.downloaded"));
  // The legacy file in roaming holds 1, so 2.0 shows that the file already present was kept.
  // Source "x" has no database, so the answer comes from the shared one.
  EXPECT_EQ(db2.item_value_history("x", "Dog", "pets", "Normal").at(0).value, 2.0);
}

TEST_F(HistoryDbTest, ReplacingADatabaseSwapsTheConnection) {
  HistoryFixture v1 = with_rows({{"Dog", "pets", "Normal", std::int64_t{1}, iso(1, 1)}});
  HistoryFixture v2 = with_rows({{"Dog", "pets", "Normal", std::int64_t{2}, iso(1, 1)}});
  write(dir() / "s.history.db", v1);
  prepare_history_databases(db, tmp.path(), tmp.path() / "none");
  // Reads through the old database first, so the later read proves that an open connection was
  // exchanged and not merely opened late.
  EXPECT_EQ(db.item_value_history("s", "Dog", "pets", "Normal").at(0).value, 1.0);
  write(dir() / "s.history.db.download", v2);
  ASSERT_TRUE(is_valid_history_database(dir() / "s.history.db.download"));
  // The new file lies in the same directory and is checked before it takes the old one's place. It
  // is moved, not copied: its download name must be gone afterwards.
  ASSERT_TRUE(db.replace_source_database("s", dir() / "s.history.db.download"));
  EXPECT_EQ(db.item_value_history("s", "Dog", "pets", "Normal").at(0).value, 2.0);
  EXPECT_FALSE(path_exists(dir() / "s.history.db.download"));
}

TEST_F(HistoryDbTest, ValidityCheckRejectsDamagedFiles) {
  const auto good = tmp.path() / "good.db";
  HistoryFixture fx;
  // 2000 rows make the file span many pages, so cutting it in half loses data that the rest refers
  // to.
  for (int i = 0; i < 2000; ++i)
    fx.rows.push_back({"Dog" + std::to_string(i), "pets", "Normal", std::int64_t{i}, iso(1, 1)});
  write(good, fx);
  EXPECT_TRUE(is_valid_history_database(good));
  auto bytes = *read_file(good);
  const auto half = tmp.path() / "half.db";
  // The first half keeps an intact SQLite header, so a test of the header alone would accept it.
  // The plain text below has no such header, and a missing file must give false as well.
  ASSERT_TRUE(write_file_atomic(half, bytes.substr(0, bytes.size() / 2)));
  EXPECT_FALSE(is_valid_history_database(half));
  const auto text = tmp.path() / "text.db";
  ASSERT_TRUE(write_file_atomic(text, "this is not a database"));
  EXPECT_FALSE(is_valid_history_database(text));
  EXPECT_FALSE(is_valid_history_database(tmp.path() / "missing.db"));
}

}  // namespace
}  // namespace vesko
