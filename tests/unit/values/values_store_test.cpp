/*
 * Checks what storing a values snapshot leaves on disk and how those files are read back. A
 * snapshot is compared with the items document already stored, so tests either store twice or seed
 * the files beforehand. The result then goes into the items document and the history, changes and
 * fetch-log lists, each list with its own upper bound. The read side lists, searches and sorts
 * items and extracts one item's history. Times are passed in, which makes whole files comparable
 * byte for byte.
 */
#include "values/values_store.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/time.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

constexpr std::int64_t kT0 = 1709251200000;  // 2024-03-01T00:00:00.000Z

Json pet(const std::string& name, Json base, Json values = Json::object()) {
  return {{"name", name}, {"baseValue", std::move(base)}, {"values", std::move(values)}};
}
Json other(const std::string& name, Json value) { return {{"name", name}, {"value", std::move(value)}}; }
Json doc(Json pets, Json others = Json::array()) {
  return {{"exportedAt", "2024-03-01T00:00:00.000Z"}, {"other", std::move(others)}, {"pets", std::move(pets)}};
}

// The marker text tells a missing file from an empty one when a comparison fails.
std::string file_text(const std::filesystem::path& p) {
  auto t = read_file(p);
  return t ? *t : std::string("<missing>");
}

class StoreTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  SourceStore store{"consensus", tmp.path() / "values"};
};

TEST(ChangeDetection, PercentagesAndNoChangeCases) {
  struct Case {
    double old_v, new_v;
    std::optional<double> pct;  // none: no entry
  };
  // The change is divided by the size of the old value and rounded to two decimals: 1 / 3 gives
  // 33.33, and -5 to 5 is 10 / 5 = 200, where a signed divisor would give -200. A difference of
  // 0.00005 is too small to count, and an old value of 0 yields no entry because no percentage can
  // be formed from it. A new value of 0 is an ordinary fall of 100 %.
  const Case cases[] = {
      {100, 110, 10.0},
      {3, 4, 33.33},
      {200, 150, -25.0},
      {-5, 5, 200.0},
      {100, 100.00005, std::nullopt},
      {0, 5, std::nullopt},
      {100, 100, std::nullopt},
      {1e9, 1e9 + 0.001, std::nullopt},  // difference above 0.0001 but rounds to 0 %
      {10, 0, -100.0},
  };
  for (const auto& c : cases) {
    // A fresh list for each row, so that out[0] can only be this row's entry.
    std::vector<Json> out;
    const bool added = compare_values(c.old_v, c.new_v, "Regular", "Dog", "pets", "T", out);
    ASSERT_EQ(added, c.pct.has_value()) << c.old_v << " -> " << c.new_v;
    if (c.pct) {
      EXPECT_DOUBLE_EQ(out[0]["changePct"].get<double>(), *c.pct);
      EXPECT_EQ(out[0]["oldValue"], c.old_v);
      EXPECT_EQ(out[0]["newValue"], c.new_v);
    }
  }
}

TEST_F(StoreTest, FirstSnapshotWritesExactBytesAndNoChangesFile) {
  // Includes a pet with an empty name, a bare number and a text value, to show how each file
  // treats irregular items.
  Json d = doc(Json::array({pet("Dog", 143, {{"Neon", 2}, {"Mega", 3.5}}), pet("", 1), Json(7)}),
               Json::array({other("Ball", 0.5), other("Rock", "n/a")}));
  auto r = store_values_snapshot_at(store, d, kT0 + 45);
  EXPECT_TRUE(r.changes.empty());
  // Every list element counts, even the nameless pet and the bare 7: three pets and two others.
  EXPECT_EQ(r.total_items, 5u);
  EXPECT_EQ(
      file_text(store.items_path),
      R"({"exportedAt":"2024-03-01T00:00:00.000Z","other":[{"name":"Ball","value":0.5},{"name":"Rock","value":"n/a"}],)"
      R"("pets":[{"baseValue":143,"name":"Dog","values":{"Mega":3.5,"Neon":2}},{"baseValue":1,"name":"","values":{}},7]})");
  // History is keyed by "name|category", with "|tier" added for a pet's further values, and its
  // numbers are stored as floating point. The nameless pet and the bare 7 get no key, while the
  // text "n/a" is recorded as 0.0. The items file above keeps them all as they came.
  EXPECT_EQ(file_text(store.history_path),
            R"([{"timestamp":"2024-03-01T00:00:00.045Z","values":{"Ball|other":0.5,"Dog|pets":143.0,)"
            R"("Dog|pets|Mega":3.5,"Dog|pets|Neon":2.0,"Rock|other":0.0}}])");
  EXPECT_EQ(file_text(store.fetch_log_path),
            R"([{"changesDetected":0,"fetchedAt":"2024-03-01T00:00:00.045Z","totalItems":5}])");
  // With no earlier document there is nothing to compare, and the changes file is not even created
  // empty.
  EXPECT_FALSE(path_exists(store.changes_path));
}

TEST_F(StoreTest, SecondSnapshotRecordsChangesPerTier) {
  store_values_snapshot_at(store,
                           doc(Json::array({pet("Dog", 100, {{"Neon", 10}}), pet("Cat", 5), pet("Owl", 3)}),
                               Json::array({other("Ball", 2), other("Dog", 50)})),
                           kT0);
  // Dog: base 100 -> 110, Neon disappears, gains Mega (no entry). Cat renamed to Kat: no
  // comparison. Owl moved to "other": no comparison. Ball 2 -> 3. Other Dog unchanged.
  auto r = store_values_snapshot_at(store,
                                    doc(Json::array({pet("Dog", 110, {{"Mega", 7}}), pet("Kat", 9)}),
                                        Json::array({other("Ball", 3), other("Dog", 50), other("Owl", 9)})),
                                    kT0 + 1000);
  // Entries come in a fixed order, pets before other and the base value before its tiers, so they
  // can be checked by position.
  ASSERT_EQ(r.changes.size(), 3u);
  EXPECT_EQ(to_json(r.changes[0]),
            R"({"category":"pets","changePct":10.0,"detectedAt":"2024-03-01T00:00:01.000Z","name":"Dog",)"
            R"("newValue":110.0,"oldValue":100.0,"tier":"Regular"})");
  // A tier that disappears is treated as having fallen to 0, hence 10 to 0 is -100 %. A tier that
  // appears has no old value and makes no entry.
  EXPECT_EQ(r.changes[1]["tier"], "Neon");
  EXPECT_EQ(r.changes[1]["newValue"], 0.0);
  EXPECT_EQ(r.changes[1]["changePct"], -100.0);
  // Items in "other" have no tiers, so the member is null there and not "Regular".
  EXPECT_EQ(r.changes[2]["tier"], nullptr);
  EXPECT_EQ(r.changes[2]["name"], "Ball");
  EXPECT_EQ(r.changes[2]["changePct"], 50.0);
  auto changes = read_json_array_file(store.changes_path);
  ASSERT_EQ(changes.size(), 3u);
  auto log = read_json_array_file(store.fetch_log_path);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["changesDetected"], 3);
  EXPECT_EQ(read_json_array_file(store.history_path).size(), 2u);
}

TEST_F(StoreTest, RollingFilesKeepTheirBounds) {
  // Seed the list files close to their bounds, then one snapshot with 5 changes.
  std::vector<Json> hist(500), changes(1999), log(100);
  for (std::size_t i = 0; i < hist.size(); ++i)
    hist[i] = {{"timestamp", std::to_string(i)}, {"values", Json::object()}};
  for (std::size_t i = 0; i < changes.size(); ++i) changes[i] = {{"n", i}};
  for (std::size_t i = 0; i < log.size(); ++i) log[i] = {{"n", i}};
  // The five pets go from 1 to 2, which gives exactly one change each.
  Json prev = doc(Json::array({pet("A", 1), pet("B", 1), pet("C", 1), pet("D", 1), pet("E", 1)}));
  write_json_file(store.dir, store.items_path, prev);
  write_json_file(store.dir, store.history_path, Json(hist));
  write_json_file(store.dir, store.changes_path, Json(changes));
  write_json_file(store.dir, store.fetch_log_path, Json(log));
  auto r = store_values_snapshot_at(
      store, doc(Json::array({pet("A", 2), pet("B", 2), pet("C", 2), pet("D", 2), pet("E", 2)})), kT0);
  ASSERT_EQ(r.changes.size(), 5u);
  auto h = read_json_array_file(store.history_path);
  ASSERT_EQ(h.size(), 500u);
  // 500 + 1 entries exceed the bound of 500 by one, so entry 0 is dropped and "1" leads.
  EXPECT_EQ(h.front()["timestamp"], "1");
  EXPECT_EQ(h.back()["timestamp"], "2024-03-01T00:00:00.000Z");
  auto c = read_json_array_file(store.changes_path);
  ASSERT_EQ(c.size(), 2000u);
  // 1999 + 5 = 2004 entries against a bound of 2000: 0 to 3 are dropped and 4 leads.
  EXPECT_EQ(c.front()["n"], 4);
  EXPECT_EQ(c.back()["name"], "E");
  auto l = read_json_array_file(store.fetch_log_path);
  ASSERT_EQ(l.size(), 100u);
  EXPECT_EQ(l.front()["n"], 1);
}

TEST_F(StoreTest, UnreadablePreviousDocumentCountsAsNone) {
  create_dirs_best_effort(store.dir);
  // Neither broken JSON in the items file nor a history that is valid JSON but no array may stop
  // the snapshot. The first means no comparison, the second that the history starts again with
  // this one entry.
  ASSERT_TRUE(write_file_atomic(store.items_path, "{not json"));
  ASSERT_TRUE(write_file_atomic(store.history_path, "{\"an\":\"object\"}"));
  auto r = store_values_snapshot_at(store, doc(Json::array({pet("Dog", 5)})), kT0);
  EXPECT_TRUE(r.changes.empty());
  EXPECT_EQ(read_json_array_file(store.history_path).size(), 1u);
}

TEST_F(StoreTest, ReadSideListsSearchesAndSorts) {
  write_json_file(
      store.dir, store.items_path,
      doc(Json::array({pet("Hotdog", 5), pet("Dog", 10), {{"name", "Egg"}}, Json("junk")}),
          Json::array(
              {other("Dog Bowl", 10), {{"name", "Nil"}, {"value", nullptr}, {"baseValue", 4}}, other("Cat", 99)})));
  // Reading adds "category" and a common "value" to every object, so callers need not know which
  // member a category uses.
  auto pets = category_items(store.items_path, "pets");
  ASSERT_EQ(pets.size(), 4u);
  EXPECT_EQ(pets[0]["category"], "pets");
  EXPECT_EQ(pets[0]["value"], 5);  // from baseValue
  EXPECT_EQ(pets[2]["value"], 0);  // neither member: integer 0
  EXPECT_TRUE(pets[2]["value"].is_number_integer());
  EXPECT_EQ(pets[3], "junk");  // non-objects pass unchanged
  auto others = category_items(store.items_path, "other");
  EXPECT_TRUE(others[1]["value"].is_null());  // "value": null wins over baseValue
  // Category names are matched with their letter case; an unknown one gives an empty list, not an
  // error.
  EXPECT_TRUE(category_items(store.items_path, "Pets").empty());
  EXPECT_EQ(all_items(store.items_path).size(), 7u);

  // The query matches anywhere in the name regardless of letter case, so "Hotdog" is found too.
  // Results run from the highest value down, and the limit keeps the top ones.
  auto found = search_items(store.items_path, "DOG", 50);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0]["name"], "Dog");       // 10, pet first among equal values
  EXPECT_EQ(found[1]["name"], "Dog Bowl");  // 10, other
  EXPECT_EQ(found[2]["name"], "Hotdog");
  EXPECT_EQ(search_items(store.items_path, "dog", 1).size(), 1u);
  EXPECT_EQ(search_items(store.items_path, "", 50).size(), 6u);  // every named item
}

TEST_F(StoreTest, LocalHistoryReadsTheItemKeyAndKeepsTheNewest500) {
  std::vector<Json> hist;
  // The second key has the same name in another category; its -1 would show up if the category
  // were left out of the lookup.
  for (int i = 0; i < 520; ++i)
    hist.push_back({{"timestamp", "t" + std::to_string(i)}, {"values", {{"Dog|pets", i}, {"Dog|other", -1}}}});
  hist.push_back({{"timestamp", 5}, {"values", {{"Dog|pets", 1}}}});  // no text timestamp
  hist.push_back(Json("junk"));
  write_json_file(store.dir, store.history_path, Json(hist));
  auto points = local_item_history(store.history_path, "Dog", "pets");
  // The two unusable entries at the end are skipped before the limit applies: 520 usable points
  // less 500 leaves t0 to t19 out. Had the two taken places, the list would begin at t22.
  ASSERT_EQ(points.size(), 500u);
  EXPECT_EQ(to_json(points.front()), R"({"timestamp":"t20","value":20})");
  EXPECT_EQ(points.back()["value"], 519);
  EXPECT_TRUE(local_item_history(store.history_path, "Cat", "pets").empty());
}

TEST(LowerText, AsciiFastPathAgreesWithTheFullMapping) {
  // "ΣΑΣ" needs context: a sigma at the end of a word becomes "ς" and the first one "σ", which a
  // mapping of single characters cannot do.
  const std::pair<const char*, const char*> cases[] = {
      {"Hot DOG 7", "hot dog 7"}, {"ÉCOLE", "école"}, {"Straße", "straße"}, {"ΣΑΣ", "σας"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lower_text(in), out) << in;
}

TEST(TimeText, FormatsEdgeValues) {
  EXPECT_EQ(format_utc_iso_ms(0), "1970-01-01T00:00:00.000Z");
  // Times before 1970 must round down to the earlier second; division that truncates toward zero
  // would leave a negative millisecond part.
  EXPECT_EQ(format_utc_iso_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_utc_iso_ms(1709622489045), "2024-03-05T07:08:09.045Z");
}

}  // namespace
}  // namespace vesko
