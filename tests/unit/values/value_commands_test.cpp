/*
 * Runs the value commands against JSON files and history databases in a temporary directory and
 * compares the answers with exact text or item names. A test registers a source, writes items,
 * changes, a fetch log or history to the paths of its store, then calls a command with arguments
 * parsed from Json. Registration has to come first, because the helpers that write and locate
 * files dereference the picked source. Display categories come from a map that tests fill in, or
 * from a real image catalog in one test. The final test skips the fixture and checks only how
 * arguments are read.
 */
#include "values/value_commands.h"

#include <gtest/gtest.h>

#include "assets/asset_catalog.h"
#include "common/fs.h"
#include "common/time.h"
#include "fake_vendor/fixtures.h"
#include "support/read_args.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

// A null values leaves that member out entirely, so the item has a base price but no prices per
// variant.
Json pet(const std::string& name, Json base, Json values = nullptr) {
  Json p = {{"name", name}, {"baseValue", std::move(base)}};
  if (!values.is_null()) p["values"] = std::move(values);
  return p;
}
// The price is stored under "value" here but under "baseValue" in pet(), so lists mixing both
// helpers check that the two fields are ranked together.
Json other(const std::string& name, Json value) { return {{"name", name}, {"value", std::move(value)}}; }

// An element that is no object or has no name becomes "?", which keeps the positions of the others
// intact. A name that is not text would throw.
std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (const auto& el : list)
    out.push_back(el.is_object() && el.contains("name") ? el["name"].get<std::string>() : "?");
  return out;
}

class CommandsTest : public ::testing::Test {
 protected:
  // No source is registered here, which is what lets EmptyFormsWithNoSource see the commands
  // without one.
  CommandsTest() { prepare_history_databases(*history, tmp.path(), tmp.path() / "no-roaming"); }
  void with_source(const std::string& id = "consensus") { sources.register_source(id, Json::object()); }
  // Writes to whichever source is picked at that moment, so at least one must be registered. With
  // both "zeta" and "consensus" present, the items land in the store of "consensus".
  void write_items(Json pets, Json others = Json::array()) {
    auto store = sources.source_store(*sources.pick_value_source());
    write_json_file(
        store->dir, store->items_path,
        {{"exportedAt", "2024-01-01T00:00:00.000Z"}, {"other", std::move(others)}, {"pets", std::move(pets)}});
  }
  std::shared_ptr<const SourceStore> store() { return sources.source_store(*sources.pick_value_source()); }
  // A failed command is recorded as a test failure and returned as null, so the caller goes on to
  // its own checks instead of dereferencing an error.
  Json items(const Json& args) {
    auto r = values_get_items(sources, lookup, test::read_args<ItemsQuery>(args));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  // The order of these members matters: sources is built from tmp.path() and history, and tmp is
  // destroyed last, after the objects that work inside its directory.
  test::TempDir tmp;
  std::shared_ptr<HistoryDb> history = std::make_shared<HistoryDb>();
  ValueSources sources{tmp.path(), history};
  std::map<std::string, std::string> catalog;  // lower-cased name to display category
  // The match is exact on the text the command passes in, and the tests enter names in the item's
  // own spelling, such as "Royal Egg". An absent name gives nullopt, which makes the command fall
  // back to the item's list.
  DisplayCategoryLookup lookup = [this](std::string_view name) -> std::optional<std::string> {
    auto it = catalog.find(std::string(name));
    if (it == catalog.end()) return std::nullopt;
    return it->second;
  };
};

TEST_F(CommandsTest, EmptyFormsWithNoSource) {
  const Json none = Json::object();
  // Holds the keys of several commands at once; each reader takes the ones it knows and the extra
  // ones cause no error.
  const Json named = {{"name", "Dog"}, {"cat", "pets"}, {"query", "dog"}};
  // Having no source is a normal answer and not an error: lists are empty, a single item is null,
  // and the multi-variant history still has its three keys.
  const std::pair<ValueCommandResult, const char*> cases[] = {
      {get_value_source(sources), R"({"available":[],"ready":false,"source":""})"},
      {values_get_status(sources),
       R"({"counts":{},"hasData":false,"ready":false,"source":"","sources":[],"status":"idle"})"},
      {values_get_items(sources, lookup, test::read_args<ItemsQuery>(none)), "[]"},
      {values_get_item(sources, test::read_args<ItemArgs>(named)), "null"},
      {values_get_changes(sources, test::read_args<ChangesArgs>(none)), "[]"},
      {values_get_item_changes(sources, test::read_args<ItemNameArgs>(named)), "[]"},
      {values_get_fetch_log(sources), "[]"},
      {values_get_history_sources(*history), "[]"},
      {values_has_shared_history(*history), "false"},
      {values_search(sources, test::read_args<SearchArgs>(named)), "[]"},
      {values_get_item_history(sources, test::read_args<ItemHistoryArgs>(named)), "[]"},
      {values_get_item_history_multi(sources, test::read_args<ItemNameArgs>(named)),
       R"({"mega":[],"neon":[],"regular":[]})"},
  };
  int i = 0;
  for (const auto& [result, expected] : cases) {
    // Stops before the dereference below if a command failed, and the index tells which entry it
    // was.
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(to_json(*result), expected) << "case " << i;
    ++i;
  }
}

TEST_F(CommandsTest, SourceAndStatus) {
  // Registered first on purpose: the expected output still lists and picks "consensus" ahead of
  // it, so the answer does not follow the order of registration.
  with_source("zeta");
  with_source();
  write_items(Json::array({pet("Dog", 1), pet("Cat", 2)}), Json::array({other("Ball", 3)}));
  EXPECT_EQ(
      to_json(*get_value_source(sources)),
      R"({"available":[{"label":"Consensus","name":"consensus"},{"label":"Zeta","name":"zeta"}],"ready":true,"source":"consensus"})");
  EXPECT_EQ(to_json((*values_get_status(sources))),
            R"({"counts":{"_total":3,"other":1,"pets":2},"hasData":true,"ready":true,"source":"consensus",)"
            R"("sources":[{"label":"Consensus","name":"consensus"},{"label":"Zeta","name":"zeta"}],"status":"ready"})");
  // The status follows the presence of the file and the counts follow its content. An unreadable
  // file therefore stays "ready" with a total of 0 and no entry per list, while the removed file
  // below turns the status to "idle".
  ASSERT_TRUE(write_file_atomic(store()->items_path, "{broken"));
  EXPECT_EQ(to_json((*values_get_status(sources))["counts"]), R"({"_total":0})");
  EXPECT_EQ((*values_get_status(sources))["status"], "ready");
  std::filesystem::remove(store()->items_path);
  EXPECT_EQ(to_json((*values_get_status(sources))["counts"]), R"({"_total":0})");
  EXPECT_EQ((*values_get_status(sources))["status"], "idle");
}

TEST_F(CommandsTest, ItemsSortTable) {
  with_source();
  // Cherry, Banana and Zed all have the value 3. They keep this order, pets before other, in both
  // directions, so descending order must not be made by reversing the ascending result.
  write_items(Json::array({pet("cherry", 3), pet("apple", 1), pet("Banana", 3), pet("app", 7)}),
              Json::array({other("Zed", 3), other("banana split", 2)}));
  // Only the exact text "asc" sorts upwards; "ASC" or no direction sorts downwards, and an unknown
  // sort key means sorting by value. Names compare without case, which puts "Banana" between
  // "apple" and "banana split". Paging comes after sorting: limit 2 at offset 1 skips "app" and
  // gives "cherry" and "Banana", and offset 6 is just past the six items.
  const std::pair<Json, std::vector<std::string>> cases[] = {
      {Json{{"sort", "name"}, {"dir", "asc"}}, {"app", "apple", "Banana", "banana split", "cherry", "Zed"}},
      {Json{{"sort", "name"}}, {"Zed", "cherry", "banana split", "Banana", "apple", "app"}},
      {Json::object(), {"app", "cherry", "Banana", "Zed", "banana split", "apple"}},
      {Json{{"dir", "asc"}}, {"apple", "banana split", "cherry", "Banana", "Zed", "app"}},
      {Json{{"dir", "ASC"}}, {"app", "cherry", "Banana", "Zed", "banana split", "apple"}},
      {Json{{"sort", "anything"}, {"dir", "asc"}}, {"apple", "banana split", "cherry", "Banana", "Zed", "app"}},
      {Json{{"cat", "other"}}, {"Zed", "banana split"}},
      {Json{{"cat", "nothing"}}, {}},
      {Json{{"limit", 2}, {"offset", 1}}, {"cherry", "Banana"}},
      {Json{{"limit", 0}}, {}},
      {Json{{"offset", 6}}, {}},
      {Json{{"search", "BAN"}}, {"Banana", "banana split"}},
      {Json{{"search", "ban"}, {"cat", "other"}}, {"banana split"}},
      {Json{{"search", ""}, {"cat", "other"}}, {"Zed", "banana split"}},
      {Json{{"search", nullptr}, {"limit", nullptr}}, {"app", "cherry", "Banana", "Zed", "banana split", "apple"}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(names(items(args)), expected) << to_json(args);
}

TEST_F(CommandsTest, ItemsDefaultLimitSearchCapAndDisplayData) {
  with_source();
  Json pets = Json::array();
  // Values rise with the index, so the best item is the last one in the file.
  for (int i = 0; i < 600; ++i) pets.push_back(pet("dog " + std::to_string(i), i));
  write_items(pets, Json::array({other("Ball", 1), Json("junk")}));
  EXPECT_EQ(items(Json::object()).size(), 50u);
  // The largest 32-bit count simply returns everything: 600 dogs, the ball and the bare string.
  EXPECT_EQ(items(Json{{"limit", 4294967295u}}).size(), 602u);
  // All 600 dogs match, but a search gives at most 500 even when the limit asks for more.
  EXPECT_EQ(items(Json{{"search", "dog"}, {"limit", 1000}}).size(), 500u);
  // The cap has to apply after sorting. Keeping the first 500 matches in file order would make
  // "dog 499" the top result.
  EXPECT_EQ(items(Json{{"search", "dog"}, {"limit", 1}})[0]["name"], "dog 599");

  catalog["Ball"] = "toys";
  Json others = items(Json{{"cat", "other"}});
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[1], "junk");  // non-objects stay, without display data
  Json ball = others[0];
  // The catalog sets only displayCategory; the two fields checked next still name the list that
  // holds the item.
  EXPECT_EQ(ball["displayCategory"], "toys");
  EXPECT_EQ(ball["valueCategory"], "other");
  EXPECT_EQ(ball["category"], "other");
  EXPECT_EQ(ball["value"], 1);
  Json top = items(Json{{"limit", 1}});
  EXPECT_EQ(top[0]["displayCategory"], "pets");  // no catalog entry: its category
  EXPECT_EQ(top[0]["valueCategory"], "pets");
}

TEST_F(CommandsTest, EggsAreHiddenFromTheListOnly) {
  with_source();
  write_items(Json::array({pet("Royal Egg", 50), pet("Dog", 1)}), Json::array({other("Egg Basket", 5)}));
  // An item is hidden when it is in the pets list and its display category is "eggs"; both
  // conditions are needed.
  catalog["Royal Egg"] = "eggs";
  catalog["Egg Basket"] = "eggs";  // not a pet: stays
  EXPECT_EQ(names(items(Json::object())), (std::vector<std::string>{"Egg Basket", "Dog"}));
  // Search and single lookup do not apply the filter, so a hidden item can still be found by name.
  EXPECT_EQ(names(*values_search(sources, test::read_args<SearchArgs>(Json{{"query", "egg"}}))),
            (std::vector<std::string>{"Royal Egg", "Egg Basket"}));
  EXPECT_EQ(
      (*values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "pets"}, {"name", "royal egg"}})))["name"],
      "Royal Egg");
}

TEST_F(CommandsTest, CategoriesAndTheEggsFilterComeFromTheImageCatalog) {
  with_source();
  write_items(Json::array({pet("Royal Egg", 50), pet("Dog", 1)}), Json::array({other("Ball", 5)}));
  AssetCatalog images;
  // The manifest spells the names in another case than the items, so the filter and the categories
  // work here only if the image catalog ignores case.
  load_catalog_manifest(images, Json::parse(R"({"items":[{"name":"ROYAL EGG","category":"eggs","sprite_file":"e.png"},
                                                          {"name":"ball","category":"toys","sprite_file":"b.png"}]})"));
  // Captures images by reference, so the catalog must outlive the lookup.
  const DisplayCategoryLookup by_images = [&images](std::string_view name) { return images.display_category(name); };
  auto listed = values_get_items(sources, by_images, test::read_args<ItemsQuery>(Json::object()));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Ball", "Dog"}));
  EXPECT_EQ((*listed)[0]["displayCategory"], "toys");
  // Dog has no entry in the manifest and falls back to the list it came from.
  EXPECT_EQ((*listed)[1]["displayCategory"], "pets");
}

TEST_F(CommandsTest, ItemLookupAndVariants) {
  with_source();
  // Hotdog stands before Dog so that a lookup of "dog" shows that a full match beats an earlier
  // partial one.
  write_items(Json::array({pet("Hotdog", 2), pet("Dog", 10, {{"Normal", 10}, {"Neon", 40}}),
                           pet("Frosty", 0.0123, {{"Normal", 0.0123}, {"NormalFlyRide", "n/a"}})}),
              Json::array({other("Dog Bowl", 4)}));
  auto dog = *values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "pets"}, {"name", "dog"}}));
  EXPECT_EQ(dog["name"], "Dog");
  EXPECT_EQ(dog["category"], "pets");
  // The file holds only "baseValue" for this pet; the command adds "value" to the item it returns.
  EXPECT_EQ(dog["value"], 10);
  const Json& v = dog["variants"];
  EXPECT_EQ(v.size(), 15u);
  // A variant without its own price takes the nearest one stored. NeonFly uses the Neon price of
  // 40, while Mega has no price at all and drops to the Normal 10.
  const std::pair<const char*, double> table[] = {
      {"Regular", 10},  {"Fly", 10},         {"Ride", 10},        {"FlyRide", 10}, {"Neon", 40},
      {"NeonFly", 40},  {"NeonRide", 40},    {"NeonFlyRide", 40}, {"Mega", 10},    {"MegaFly", 10},
      {"MegaRide", 10}, {"MegaFlyRide", 10}, {"NpRegular", 10},   {"NpNeon", 40},  {"NpMega", 10},
  };
  for (const auto& [name, frost] : table) {
    EXPECT_EQ(v[name]["frost"], frost) << name;
    EXPECT_EQ(v[name]["frostPotion"], frost) << name;
    // The ride potion figure is 143 times the frost figure: 10 gives 1430 and 40 gives 5720.
    EXPECT_EQ(v[name]["ridePotion"], frost * 143) << name;
  }
  EXPECT_EQ(to_json(v["Regular"]), R"({"frost":10.0,"frostPotion":10.0,"ridePotion":1430.0})");

  auto frosty = *values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "pets"}, {"name", "FROSTY"}}));
  // 0.0123 * 143 is 1.7589, rounded to two decimals; the frost figure itself keeps its four
  // decimals.
  EXPECT_EQ(frosty["variants"]["Regular"]["ridePotion"], 1.76);
  EXPECT_EQ(frosty["variants"]["Fly"]["frost"], 0.0123);  // text member: falls back to Normal

  // With no full match, a part of the name is enough.
  EXPECT_EQ((*values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "pets"}, {"name", "hot"}})))["name"],
            "Hotdog");
  auto bowl = *values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "other"}, {"name", "dog"}}));
  EXPECT_EQ(bowl["name"], "Dog Bowl");
  EXPECT_FALSE(bowl.contains("variants"));
  // The category is compared with case, unlike the name, so "Pets" finds nothing.
  EXPECT_TRUE(values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "Pets"}, {"name", "dog"}}))->is_null());
  EXPECT_TRUE(values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "pets"}, {"name", "zebra"}}))->is_null());

  // With Dog gone from the file, the same query now falls through to the partial match.
  write_items(Json::array({pet("Hotdog", 2)}));
  EXPECT_EQ((*values_get_item(sources, test::read_args<ItemArgs>(Json{{"cat", "pets"}, {"name", "dog"}})))["name"],
            "Hotdog");
}

TEST_F(CommandsTest, ChangesWithHoursLimitAndOrder) {
  with_source();
  // Read once, so that the ages of all entries are measured from the same moment.
  const std::int64_t now = now_unix_ms();
  std::vector<Json> changes;
  changes.push_back({{"name", "Old"}, {"category", "pets"}, {"detectedAt", format_utc_iso_ms(now - 48 * 3600000LL)}});
  changes.push_back({{"name", "Undated"}, {"category", "pets"}});
  changes.push_back({{"name", "Recent"}, {"category", "pets"}, {"detectedAt", format_utc_iso_ms(now - 3600000)}});
  changes.push_back({{"name", "Dog"}, {"category", "other"}, {"detectedAt", format_utc_iso_ms(now - 1000)}});
  write_json_file(store()->dir, store()->changes_path, Json(changes));
  auto run = [&](Json args) { return names(*values_get_changes(sources, test::read_args<ChangesArgs>(args))); };
  using V = std::vector<std::string>;
  // The answer is the stored order reversed, which also gives the undated entry a fixed place.
  EXPECT_EQ(run(Json::object()), (V{"Dog", "Recent", "Undated", "Old"}));
  // An entry without a date cannot pass a time limit, so Undated drops out as soon as hours is
  // given.
  EXPECT_EQ(run(Json{{"hours", 24}}), (V{"Dog", "Recent"}));
  // The limit counts entries that passed the time filter, starting from the newest.
  EXPECT_EQ(run(Json{{"hours", 24}, {"limit", 1}}), (V{"Dog"}));
  EXPECT_EQ(run(Json{{"limit", 2}}), (V{"Dog", "Recent"}));
  // Zero puts the cut-off at the present and a negative count puts it in the future; every dated
  // entry here is older than both.
  EXPECT_EQ(run(Json{{"hours", 0}}), V{});
  EXPECT_EQ(run(Json{{"hours", -1}}), V{});
  // Cut-off before the representable range: every dated entry; after it: none.
  EXPECT_EQ(run(Json{{"hours", std::numeric_limits<std::int64_t>::max()}}), (V{"Dog", "Recent", "Old"}));
  // This is the largest number of hours whose milliseconds still fit in 64 bits: times 3600000 it
  // is 9223372036854000000, and one hour more would overflow.
  EXPECT_EQ(run(Json{{"hours", 2562047788015LL}}), (V{"Dog", "Recent", "Old"}));
  EXPECT_EQ(run(Json{{"hours", std::numeric_limits<std::int64_t>::min()}}), V{});
  // Here the product still fits, but subtracting it from the current time goes past the 64-bit
  // maximum, so the subtraction needs its own range check.
  EXPECT_EQ(run(Json{{"hours", -2562047788015LL}}), V{});
  // A cut-off in year 10000 or later is after every stored text, although its own text
  // ("10000-...") would sort before them.
  EXPECT_EQ(run(Json{{"hours", -100000000}}), V{});
  // About 7985 years ahead, only just beyond the year 9999, where text comparison of dates stops
  // working.
  EXPECT_EQ(run(Json{{"hours", -70000000}}), V{});

  EXPECT_EQ(
      names(*values_get_item_changes(sources, test::read_args<ItemNameArgs>(Json{{"name", "Dog"}, {"cat", "other"}}))),
      V{"Dog"});
  // Change lookup compares the name with case, unlike values_get_item, which accepts "dog" for
  // "Dog".
  EXPECT_EQ(
      names(*values_get_item_changes(sources, test::read_args<ItemNameArgs>(Json{{"name", "dog"}, {"cat", "other"}}))),
      V{});
}

TEST_F(CommandsTest, FetchLogNewestFiftyFirst) {
  with_source();
  std::vector<Json> log;
  // The log is stored oldest first. Of 70 entries the newest 50 are 69 down to 20, returned in
  // reverse.
  for (int i = 0; i < 70; ++i) log.push_back({{"n", i}});
  write_json_file(store()->dir, store()->fetch_log_path, Json(log));
  auto r = *values_get_fetch_log(sources);
  ASSERT_EQ(r.size(), 50u);
  EXPECT_EQ(r[0]["n"], 69);
  EXPECT_EQ(r[49]["n"], 20);
}

TEST_F(CommandsTest, HistoryFromDatabasesThenLocalFallback) {
  with_source();
  fake::HistoryFixture fx;
  // Only Dog has rows in the database and only Cat is in the local history file, so each answer
  // shows which store it came from.
  fx.rows = {{"Dog", "pets", "Normal", std::int64_t{3}, "2024-03-01T00:00:00.000Z"},
             {"Dog", "pets", "Neon", std::int64_t{12}, "2024-03-01T00:00:00.000Z"}};
  // The file name starts with the source id, and values_get_history_sources reports that id below.
  ASSERT_TRUE(fake::write_history_db(tmp.path() / "manifest-cache" / "consensus.history.db", fx));
  // Keys are name and category, with the variant as an optional third part. One entry has no
  // timestamp and one has a number, to show how the fallback treats each.
  std::vector<Json> hist = {
      {{"timestamp", "T1"}, {"values", {{"Cat|pets", 1}, {"Cat|pets|Mega", 9}}}},
      {{"values", {{"Cat|pets", 2}}}},
      {{"timestamp", 77}, {"values", {{"Cat|pets|Neon", 5}}}},
  };
  write_json_file(store()->dir, store()->history_path, Json(hist));

  // An empty variant means the same as an absent one: both return the Normal series.
  EXPECT_EQ(to_json(*values_get_item_history(
                sources, test::read_args<ItemHistoryArgs>(Json{{"name", "Dog"}, {"cat", "pets"}, {"variant", ""}}))),
            R"([{"timestamp":"2024-03-01T00:00:00.000Z","value":3.0}])");
  EXPECT_EQ(to_json(*values_get_item_history(sources,
                                             test::read_args<ItemHistoryArgs>(Json{{"name", "Dog"}, {"cat", "pets"}}))),
            R"([{"timestamp":"2024-03-01T00:00:00.000Z","value":3.0}])");
  EXPECT_EQ(to_json(*values_get_item_history(sources, test::read_args<ItemHistoryArgs>(Json{
                                                          {"name", "Dog"}, {"cat", "pets"}, {"variant", "Neon"}}))),
            R"([{"timestamp":"2024-03-01T00:00:00.000Z","value":12.0}])");
  EXPECT_EQ(to_json(*values_get_history_sources(*history)), R"(["consensus"])");
  // No database data: the stored base values, whatever the variant.
  EXPECT_EQ(to_json(*values_get_item_history(sources, test::read_args<ItemHistoryArgs>(Json{
                                                          {"name", "Cat"}, {"cat", "pets"}, {"variant", "Mega"}}))),
            R"([{"timestamp":"T1","value":1}])");

  // Dog has no Mega rows, which gives an empty list under that key and not an error.
  EXPECT_EQ(to_json(*values_get_item_history_multi(
                sources, test::read_args<ItemNameArgs>(Json{{"name", "Dog"}, {"cat", "pets"}}))),
            R"({"mega":[],"neon":[{"timestamp":"2024-03-01T00:00:00.000Z","value":12.0}],)"
            R"("regular":[{"timestamp":"2024-03-01T00:00:00.000Z","value":3.0}]})");
  // Here the fallback does look up each variant by its own key. It also keeps the entry without a
  // timestamp as null and passes the number 77 through, whereas the single history above leaves
  // the undated value 2 out.
  EXPECT_EQ(to_json(*values_get_item_history_multi(
                sources, test::read_args<ItemNameArgs>(Json{{"name", "Cat"}, {"cat", "pets"}}))),
            R"({"mega":[{"timestamp":"T1","value":9}],"neon":[{"timestamp":77,"value":5}],)"
            R"("regular":[{"timestamp":"T1","value":1},{"timestamp":null,"value":2}]})");
}

// The inputs are read by the one argument reader before a body runs: a bad input is an
// error naming the command and the key, and no body sees it.
TEST(ValueArgs, InputErrorsNameTheCommandAndTheKey) {
  struct Case {
    const char* command;
    std::expected<void, std::string> result;
    const char* key;
  };
  // Drops the parsed value and keeps only success or the error text, so results of different
  // argument types fit in one table.
  auto check = [](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto in = [](const char* command, const Json& args) { return ArgReader(args, command); };
  // Required keys are tried as absent, null and of the wrong type. Counts are tried as negative,
  // fractional and as 4294967296, one more than 32 bits can hold.
  const Json a1 = Json{{"cat", "pets"}}, a2 = Json{{"cat", 1}, {"name", "x"}}, a3 = Json::object(),
             a4 = Json{{"query", nullptr}}, a5 = Json{{"limit", -1}}, a6 = Json{{"limit", 1.5}},
             a7 = Json{{"offset", 4294967296u}}, a8 = Json{{"sort", 3}}, a9 = Json{{"hours", "24"}},
             a10 = Json{{"limit", -3}}, a11 = Json{{"name", "x"}, {"cat", "pets"}, {"variant", 1}},
             a12 = Json{{"name", "x"}};
  const Case cases[] = {
      {"values_get_item", check(ItemArgs::read(in("values_get_item", a1))), "name"},
      {"values_get_item", check(ItemArgs::read(in("values_get_item", a2))), "cat"},
      {"values_search", check(SearchArgs::read(in("values_search", a3))), "query"},
      {"values_search", check(SearchArgs::read(in("values_search", a4))), "query"},
      {"values_get_items", check(ItemsQuery::read(in("values_get_items", a5))), "limit"},
      {"values_get_items", check(ItemsQuery::read(in("values_get_items", a6))), "limit"},
      {"values_get_items", check(ItemsQuery::read(in("values_get_items", a7))), "offset"},
      {"values_get_items", check(ItemsQuery::read(in("values_get_items", a8))), "sort"},
      {"values_get_changes", check(ChangesArgs::read(in("values_get_changes", a9))), "hours"},
      {"values_get_changes", check(ChangesArgs::read(in("values_get_changes", a10))), "limit"},
      {"values_get_item_history", check(ItemHistoryArgs::read(in("values_get_item_history", a11))), "variant"},
      {"values_get_item_history_multi", check(ItemNameArgs::read(in("values_get_item_history_multi", a12))), "cat"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.command << " " << c.key;
    EXPECT_NE(c.result.error().find(c.command), std::string::npos) << c.result.error();
    // Looks for the key inside quotation marks, so the same letters within another word of the
    // message do not count.
    EXPECT_NE(c.result.error().find(std::string("\"") + c.key + "\""), std::string::npos) << c.result.error();
  }
  // Whether a number is whole decides, not how it is written: 2.0 is accepted where 1.5 was
  // rejected above.
  const Json whole = Json{{"limit", 2.0}};
  EXPECT_TRUE(ItemsQuery::read(in("values_get_items", whole))) << "a whole float is a count";
  // The largest accepted count, one below the offset rejected above, must come through unchanged.
  const Json four = Json{{"limit", 4294967295u}, {"offset", 0}};
  auto q = ItemsQuery::read(in("values_get_items", four));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->limit, 4294967295u);
  EXPECT_EQ(q->offset, 0u);
}

}  // namespace
}  // namespace vesko
