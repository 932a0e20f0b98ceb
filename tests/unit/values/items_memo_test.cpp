// The item list served from the memo answers exactly what reading and parsing the file on
// every call answers, and follows the file when it changes.
#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "support/read_args.h"
#include "support/temp_dir.h"
#include "support/values_items_reference.h"
#include "values/value_commands.h"

namespace vesko {
namespace {

// Ties in value and in lower-cased name, non-ASCII names, missing and non-string names,
// non-number values, non-objects in a list and a list beyond "pets" and "other".
Json generated_document(int n, int seed) {
  // Neighbouring stems differ only in case, so after lower-casing "Dog 1" and "dog 1" tie and only
  // the tie-break decides their order.
  static const char* const stems[] = {"Dog",    "dog", "Ärger", "ärger", "Éclair",
                                      "éCLAIR", "Çat", "Δέλτα", "pet",   "Zebra"};
  Json pets = Json::array(), others = Json::array(), extra = Json::array();
  for (int i = 0; i < n; ++i) {
    // As 7 and 97 share no factor, k visits all 97 residues before it repeats. With seed 3, i = 0
    // gives k = 3 and the name "ärger 3", and i = 97 builds the same name and value again.
    const int k = (i * 7 + seed) % 97;
    Json item = {{"name", std::string(stems[k % 10]) + " " + std::to_string(k % 13)}};
    if (k % 11 == 0) item["name"] = 42;
    // This runs after the numeric name is set, so k = 0, which meets both conditions, ends with no
    // name at all.
    if (k % 17 == 0) item.erase("name");
    // The price takes three shapes: a whole number from 0 to 4 in one field, a multiple of 0.5 up
    // to 1.5 in the other, or text that cannot be ranked as a number.
    if (k % 3 == 0)
      item["baseValue"] = k % 5;
    else if (k % 3 == 1)
      item["value"] = (k % 4) * 0.5;
    else
      item["baseValue"] = "high";
    if (k % 19 == 0) item["category"] = "stale";
    (i % 3 == 0 ? others : pets).push_back(std::move(item));
    if (i % 29 == 0) pets.push_back(i);
    if (i % 31 == 0) extra.push_back({{"name", "Extra " + std::to_string(k)}, {"value", k}});
  }
  return {{"exportedAt", "2024-01-01T00:00:00.000Z"},
          {"other", others},
          {"pets", pets},
          {"extra", extra},
          {"note", "not a list"}};
}

class ItemsMemoTest : public ::testing::Test {
 protected:
  ItemsMemoTest() {
    // The second directory is never created here, so there is nothing to find in it.
    prepare_history_databases(*history, tmp.path(), tmp.path() / "no-roaming");
    sources.register_source("consensus", Json::object());
  }
  std::shared_ptr<const SourceStore> store() { return sources.source_store("consensus"); }
  void write(const Json& doc) { write_json_file(store()->dir, store()->items_path, doc); }
  // Comparing dumped text instead of Json values makes element order and the written form of
  // numbers count too.
  std::string fast(const Json& args) {
    return values_get_items(sources, lookup, test::read_args<ItemsQuery>(args))->dump();
  }
  std::string direct(const Json& args) {
    return test::values_get_items_from_file(sources, lookup, test::read_args<ItemsQuery>(args))->dump();
  }

  // Declared first because the initializer of sources reads tmp.path() and history; reordering
  // these members would use them before they are constructed.
  test::TempDir tmp;
  std::shared_ptr<HistoryDb> history = std::make_shared<HistoryDb>();
  ValueSources sources{tmp.path(), history};
  std::map<std::string, std::string> catalog;
  // Reads catalog at call time through the captured this, so a test can change the catalog between
  // two queries.
  DisplayCategoryLookup lookup = [this](std::string_view name) -> std::optional<std::string> {
    auto it = catalog.find(std::string(name));
    if (it == catalog.end()) return std::nullopt;
    return it->second;
  };
};

TEST_F(ItemsMemoTest, EveryQueryAnswersAsReadingTheFile) {
  write(generated_document(200, 3));
  catalog = {{"Dog 1", "eggs"}, {"dog 4", "eggs"}, {"Ärger 2", "eggs"}, {"Zebra 3", "toys"}, {"Çat 5", "eggs"}};
  // In these tables null means the argument is left out. "note" exists but holds text, while
  // "missing" has no entry in the document.
  const Json cats[] = {nullptr, "pets", "other", "extra", "note", "missing"};
  const Json searches[] = {nullptr, "", "dog", "ÄRGER", "é", " 1", "zz"};
  const Json sorts[] = {nullptr, "name", "value"};
  const Json dirs[] = {nullptr, "asc", "desc"};
  // Covers defaults, an empty page, an offset past the end and a limit larger than the list.
  const std::pair<Json, Json> pages[] = {{nullptr, nullptr}, {10, 0}, {7, 13}, {0, 0}, {50, 10000}, {1000, 1}};
  int compared = 0;
  for (const auto& cat : cats)
    for (const auto& search : searches)
      for (const auto& sort : sorts)
        for (const auto& dir : dirs)
          for (const auto& [limit, offset] : pages) {
            Json args = Json::object();
            if (!cat.is_null()) args["cat"] = cat;
            if (!search.is_null()) args["search"] = search;
            if (!sort.is_null()) args["sort"] = sort;
            if (!dir.is_null()) args["dir"] = dir;
            if (!limit.is_null()) args["limit"] = limit;
            if (!offset.is_null()) args["offset"] = offset;
            ASSERT_EQ(fast(args), direct(args)) << args.dump();
            ++compared;
          }
  // Proves that the loops really made all 2268 comparisons.
  EXPECT_EQ(compared, 6 * 7 * 3 * 3 * 6);
  // Bigger than the search bound, with many equal values.
  write(generated_document(1500, 11));
  // Offset 450 with the default page of 50 covers positions 450 to 499, right up to the search
  // limit of 500.
  for (const Json& args : {Json{{"search", "e"}}, Json{{"search", "e"}, {"sort", "name"}, {"offset", 450}},
                           Json{{"sort", "name"}, {"dir", "asc"}, {"offset", 900}}, Json::object()})
    EXPECT_EQ(fast(args), direct(args)) << args.dump();
}

TEST_F(ItemsMemoTest, FollowsTheFileAndTheCatalog) {
  const Json all = Json::object();
  EXPECT_EQ(fast(all), "[]") << "no file yet";
  write({{"pets", {{{"name", "Dog"}, {"baseValue", 1}}}}, {"other", Json::array()}});
  EXPECT_EQ(fast(all), direct(all));
  // Without this, both sides could agree on an empty list and the comparison would still pass.
  EXPECT_NE(fast(all), "[]");

  // Replaced by rename: a new file id.
  write({{"pets", {{{"name", "Cat"}, {"baseValue", 2}}}}, {"other", Json::array()}});
  EXPECT_EQ(fast(all), direct(all));
  EXPECT_NE(fast(all).find("Cat"), std::string::npos);

  // Rewritten in place with the same size: a new modification time.
  const auto before = file_identity(store()->items_path);
  ASSERT_TRUE(before);
  const std::string same_size = R"({"other":[],"pets":[{"baseValue":3,"name":"Rat"}]})";
  // A write can fall into the same clock tick as the previous one and leave the identity
  // unchanged, so it repeats until the identity moves. The temporary stream closes at the end of
  // its statement, before the next check.
  while (file_identity(store()->items_path) == before) {
    std::ofstream(store()->items_path, std::ios::binary | std::ios::trunc) << same_size;
  }
  EXPECT_EQ(fast(all), direct(all));
  EXPECT_NE(fast(all).find("Rat"), std::string::npos);

  // Rat is in "pets", so this category hides it. Hidden items therefore cannot be settled once
  // when the file is parsed.
  catalog["Rat"] = "eggs";
  EXPECT_EQ(fast(all), "[]") << "a catalog change applies without a file change";

  std::filesystem::remove(store()->items_path);
  EXPECT_EQ(fast(all), "[]");
  write_file_atomic(store()->items_path, "{not json").value();
  EXPECT_EQ(fast(all), "[]");
}

}  // namespace
}  // namespace vesko
