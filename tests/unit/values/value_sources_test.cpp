/*
 * Follows a value source from its cached manifest to a registered source: the label shown for it,
 * the ids accepted, the conversion of its values, and the registry that holds and refreshes the
 * sources. Labels, ids and conversion are checked without a registry, mostly from tables of
 * inputs. The registry tests share a fixture that gives each test its own folder, registry and
 * log. A start-up test writes manifests and index first and then calls load_cached_sources, since
 * the load works from what is on disk at that moment.
 */
#include "values/value_sources.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/app_log.h"
#include "common/fs.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

TEST(SourceLabel, RuleTable) {
  // The rows fix the order in which endings are removed: ".com" goes first and repeatedly, then
  // ".net". So "site.net.com" becomes "site.net" and then "site", while "site.com.net" loses just
  // ".net" and keeps its ".com". When nothing is left (".com"), or the source is not text, the id
  // supplies the label instead. Upper-casing the first letter can lengthen the text, as "ß"
  // becomes "SS".
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"consensus", Json::object(), "Consensus"},
      {"consensus", Json{{"source", "elvebredd.com"}}, "Elvebredd"},
      {"x", Json{{"source", "site.com.com"}}, "Site"},
      {"x", Json{{"source", "site.net.com"}}, "Site"},
      {"x", Json{{"source", "site.com.net"}}, "Site.com"},
      {"x", Json{{"source", "site.org"}}, "Site"},
      {"x", Json{{"source", "a.b.values.com"}}, "A.b.values"},
      {"fallback", Json{{"source", ".com"}}, "Fallback"},
      {"fallback", Json{{"source", 5}}, "Fallback"},
      {"x", Json{{"source", "ßite.com"}}, "SSite"},
      {"x", Json{{"source", "élan"}}, "Élan"},
      {"", Json::object(), ""},
      {"id", Json("not an object"), "Id"},
  };
  // The manifest is printed on failure because several rows share the id "x".
  for (const auto& [id, manifest, label] : cases) EXPECT_EQ(source_label(id, manifest), label) << to_json(manifest);
}

TEST(SourceId, FileNameAndWindowsRules) {
  // An id becomes a file name in the cache folder, so Windows' rules for names apply. Device names
  // are refused in either letter case and also with an extension ("Aux.json"), but COM and LPT are
  // reserved with a single digit, which leaves "COM10" usable. A final dot or space is refused
  // because Windows drops it, and two ids would then share one file. "_source-index" is refused
  // because its manifest would overwrite the index itself.
  const std::pair<const char*, bool> cases[] = {
      {"consensus", true},
      {"pettora-trading.values_2~", true},
      {"é", true},
      {"con-sensus", true},
      {"COM10", true},
      {"consoles", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a\tb", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"name.", false},
      {"name ", false},
      {"CON", false},
      {"nul", false},
      {"Aux.json", false},
      {"prn.txt", false},
      {"COM1", false},
      {"lpt9", false},
      {"LPT5.log", false},
      {"_source-index", false},
      {"_Source-Index", false},
      {"_SOURCE-INDEX", false},
      {"_source-index2", true},
      // Would share "<X>.history.db.sha256" with the source "X".
      {"X.history.db", false},
      {"x.HISTORY.DB", false},
      {"X.history.dbx", true},
      {"X.history", true},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(is_valid_source_id(id), ok) << id;
  // The explicit length keeps the NUL inside the string; as a plain literal in the table it would
  // end there and check just "a".
  EXPECT_FALSE(is_valid_source_id(std::string("a\0b", 3)));
}

TEST(Normalize, RidePotionRoundingTable) {
  // Each value is divided by 143 and rounded to four decimals: 1 / 143 = 0.00699 gives 0.007, and
  // 0.5 / 143 = 0.003497 gives 0.0035, which three decimals could not hold.
  const std::pair<double, double> cases[] = {{143, 1.0}, {1, 0.007}, {0.5, 0.0035}, {71.5, 0.5}, {286, 2.0}};
  for (const auto& [in, out] : cases) {
    // The two categories keep their number under different names, "baseValue" for pets and "value"
    // for other, and both must be converted.
    Json manifest = {
        {"valueType", "RidePotion"},
        {"items", {{"pets", {{{"name", "P"}, {"baseValue", in}}}}, {"other", {{{"name", "O"}, {"value", in}}}}}}};
    Json d = normalize_values_document_at(manifest, 0);
    EXPECT_DOUBLE_EQ(d["pets"][0]["baseValue"].get<double>(), out) << in;
    EXPECT_DOUBLE_EQ(d["other"][0]["value"].get<double>(), out) << in;
  }
}

TEST(Normalize, DocumentShapeAndUnconvertedMembers) {
  // A fixed time of 0 makes the whole text comparable. A manifest without items, or one that is
  // not even an object, still yields both lists, so readers of the document find them present.
  EXPECT_EQ(to_json(normalize_values_document_at(Json::object(), 0)),
            R"({"exportedAt":"1970-01-01T00:00:00.000Z","other":[],"pets":[]})");
  EXPECT_EQ(to_json(normalize_values_document_at(Json("text"), 0)),
            R"({"exportedAt":"1970-01-01T00:00:00.000Z","other":[],"pets":[]})");
  // "pets" of another type is copied as it is.
  EXPECT_EQ(normalize_values_document_at(Json{{"items", {{"pets", 5}}}}, 0)["pets"], 5);

  // Puts convertible and unconvertible data side by side. "baseValue" and the number under
  // "values" are divided (286 / 143 = 2.0), while the text "hi", the unrelated member "extra", the
  // bare 143 in "other" and the text value "x" must come through unchanged.
  Json manifest = {
      {"valueType", "RidePotion"},
      {"items",
       {{"pets", {{{"name", "P"}, {"baseValue", 143}, {"values", {{"Neon", 286}, {"Note", "hi"}}}, {"extra", 143}}}},
        {"other", {Json(143), {{"name", "O"}, {"value", "x"}}}}}}};
  Json d = normalize_values_document_at(manifest, 0);
  EXPECT_EQ(to_json(d["pets"][0]), R"({"baseValue":1.0,"extra":143,"name":"P","values":{"Neon":2.0,"Note":"hi"}})");
  EXPECT_EQ(to_json(d["other"]), R"([143,{"name":"O","value":"x"}])");

  manifest["valueType"] = "ridepotion";  // letter case differs: nothing converted
  EXPECT_EQ(normalize_values_document_at(manifest, 0)["pets"][0]["baseValue"], 143);
  // The comparison above would also hold for 143.0, so the type is checked to show that the number
  // was not touched at all.
  EXPECT_TRUE(normalize_values_document_at(manifest, 0)["pets"][0]["baseValue"].is_number_integer());
}

// The order of the members matters: the registry is built from the folder's path, so tmp has to be
// declared before it, and being destroyed in reverse order, the folder outlives the registry.
class RegistryTest : public ::testing::Test {
 protected:
  void write_cache(const std::string& id, const Json& manifest) {
    create_dirs_best_effort(cache());
    ASSERT_TRUE(write_file_atomic(cache() / (id + ".json"), to_json(manifest)));
    // The spaces and the line end around the hash are deliberate: the load has to trim them, which
    // the manifest_hash check relies on.
    ASSERT_TRUE(write_file_atomic(cache() / (id + ".sha256"), "  hash-of-" + id + "\n"));
  }
  void write_index(const std::string& text) { ASSERT_TRUE(write_file_atomic(cache() / "_source-index.json", text)); }
  std::filesystem::path cache() const { return tmp.path() / "manifest-cache"; }
  void SetUp() override { log.set_keeping(true); }
  // Gives the newest message, or an empty text when nothing was logged, so a comparison fails
  // cleanly instead of reading from an empty list.
  std::string log_line() {
    auto entries = log.entries();
    return entries.empty() ? "" : entries.back().message;
  }
  test::TempDir tmp;
  std::shared_ptr<HistoryDb> history = std::make_shared<HistoryDb>();
  ValueSources sources{tmp.path(), history};
  AppLog log;
  Json manifest = {{"source", "x.com"}, {"items", {{"pets", {{{"name", "Dog"}, {"baseValue", 1}}}}}}};
};

TEST_F(RegistryTest, OrderPickAndListAreAscendingById) {
  EXPECT_FALSE(sources.pick_value_source());
  EXPECT_EQ(to_json(sources.list_sources()), "[]");
  // Registered out of order on purpose, so that an ascending result cannot come from insertion
  // order.
  sources.register_source("zeta", Json::object());
  sources.register_source("alpha", Json{{"source", "alpha-site.com"}});
  EXPECT_EQ(sources.pick_value_source(), "alpha");
  sources.register_source("consensus", Json::object());
  // "consensus" is preferred over "alpha" although it sorts after it; the smallest id is the
  // choice only while "consensus" is absent.
  EXPECT_EQ(sources.pick_value_source(), "consensus");
  EXPECT_EQ(
      to_json(sources.list_sources()),
      R"([{"label":"Alpha-site","name":"alpha"},{"label":"Consensus","name":"consensus"},{"label":"Zeta","name":"zeta"}])");
  sources.save_source_index();
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), R"(["alpha","consensus","zeta"])");
}

TEST_F(RegistryTest, ReRegisteringKeepsTheStoreAndReplacesTheLabel) {
  sources.register_source("s", Json::object());
  auto store = sources.source_store("s");
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "values" / "s"));
  sources.register_source("s", Json{{"source", "new.org"}});
  // The same pointer must come back, so code that already holds the store goes on working with the
  // registered one.
  EXPECT_EQ(sources.source_store("s"), store);
  EXPECT_EQ(sources.list_sources()[0]["label"], "New");
  sources.remove_source("s");
  EXPECT_FALSE(sources.has_source("s"));
  EXPECT_FALSE(sources.source_store("s"));
  EXPECT_TRUE(path_exists(store->dir));  // archived, not deleted; the old handle still works
}

TEST_F(RegistryTest, TavrunCopiesTheOlderLayoutOnce) {
  // The older layout kept these files in a folder directly under the root, not under "values".
  // Only two of them are laid out here, so the history file must stay absent rather than be
  // created empty.
  const auto legacy = tmp.path() / "tavrun";
  create_dirs_best_effort(legacy);
  ASSERT_TRUE(write_file_atomic(legacy / "items.json", "{\"old\":1}"));
  ASSERT_TRUE(write_file_atomic(legacy / "changes.json", "[1]"));
  sources.register_source("tavrun", Json::object());
  auto store = sources.source_store("tavrun");
  EXPECT_EQ(*read_file(store->items_path), "{\"old\":1}");
  EXPECT_EQ(*read_file(store->changes_path), "[1]");
  EXPECT_FALSE(path_exists(store->history_path));
}

TEST_F(RegistryTest, StartUpLoadRetiresSingleSiteSourcesWhenConsensusIsThere) {
  write_cache("consensus", manifest);
  write_cache("tavrun", manifest);
  write_cache("other-site", manifest);
  // Of five ids, "missing" has no cached manifest and "bad/id" is not a valid id; both are passed
  // over without stopping the load. "tavrun" loads but is then retired because "consensus" is
  // present, which leaves two.
  write_index(R"(["tavrun","consensus","other-site","missing","bad/id"])");
  sources.load_cached_sources(&log);
  EXPECT_EQ(sources.source_ids(), (std::vector<std::string>{"consensus", "other-site"}));
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), R"(["consensus","other-site"])");
  EXPECT_EQ(sources.manifest_hash("consensus"), "hash-of-consensus");
  EXPECT_TRUE(path_exists(tmp.path() / "values" / "consensus" / "items.json"));
  EXPECT_TRUE(path_exists(tmp.path() / "values" / "tavrun" / "items.json"));  // built before retiring
  // The count is taken after retiring: three sources were loaded, one was dropped.
  EXPECT_EQ(log_line(), "Manifest poller initialised — 2 source(s) from cache");
  ASSERT_FALSE(log.entries().empty());
  EXPECT_EQ(log.entries().back().source, "values");
}

TEST_F(RegistryTest, StartUpLoadWithoutConsensusLeavesTheIndexAlone) {
  write_cache("tavrun", manifest);
  // The spaces around the array serve as a marker: writing the index again would produce compact
  // JSON without them.
  write_index(R"( ["tavrun"] )");
  sources.load_cached_sources(&log);
  EXPECT_EQ(sources.source_ids(), std::vector<std::string>{"tavrun"});
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), R"( ["tavrun"] )");
  EXPECT_EQ(log_line(), "Manifest poller initialised — 1 source(s) from cache");
}

TEST_F(RegistryTest, StartUpLoadRejectsAnIndexThatIsNotAnArrayOfTexts) {
  write_cache("consensus", manifest);
  // One wrong element, text after the array, or another type voids the whole index. "consensus"
  // has a valid cached manifest, yet it is not picked out of a damaged list.
  for (const char* index : {R"(["consensus",7])", R"(["consensus"] x)", R"({"a":1})"}) {
    write_index(index);
    sources.load_cached_sources(&log);
    EXPECT_TRUE(sources.source_ids().empty()) << index;
    EXPECT_EQ(log_line(), "Manifest poller initialised — 0 source(s) from cache");
  }
  std::filesystem::remove(cache() / "_source-index.json");
  sources.load_cached_sources(&log);
  EXPECT_EQ(log_line(), "Manifest poller initialised — 0 source(s) from cache");
}

TEST_F(RegistryTest, StartUpLoadKeepsAnExistingValuesDocument) {
  write_cache("consensus", manifest);
  write_index(R"(["consensus"])");
  const auto items = tmp.path() / "values" / "consensus" / "items.json";
  create_dirs_best_effort(items.parent_path());
  ASSERT_TRUE(write_file_atomic(items, "{\"kept\":true}"));
  // A null log is accepted. The existing document has to survive, and the absent history file
  // shows that no snapshot was stored over it.
  sources.load_cached_sources(nullptr);
  EXPECT_EQ(*read_file(items), "{\"kept\":true}");
  EXPECT_FALSE(path_exists(items.parent_path() / "history.json"));
}

TEST_F(RegistryTest, ASecondRefreshRequestJoinsTheRunningOne) {
  std::atomic<int> runs{0};
  // "started" tells that the first refresh is inside its callback, and "release" holds it there,
  // so the second request is sure to arrive while one is running.
  std::promise<void> started, release;
  auto gate = release.get_future().share();
  std::thread first([&] {
    sources.run_refresh_exclusive([&]() -> RefreshOutcome {
      ++runs;
      started.set_value();
      gate.wait();
      return RefreshSummary{1, 2, 3};
    });
  });
  started.get_future().wait();
  std::promise<void> second_started;
  std::thread second([&] {
    second_started.set_value();
    auto r = sources.run_refresh_exclusive([&]() -> RefreshOutcome {
      ++runs;
      return RefreshSummary{};
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->archived, 3);  // the running refresh's outcome
  });
  // This signal comes just before the second thread makes its call, so it cannot prove that the
  // thread is waiting yet; hence the pause below.
  second_started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the wait
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(runs.load(), 1);
  // Once it has finished, the next request runs a refresh of its own.
  sources.run_refresh_exclusive([&]() -> RefreshOutcome {
    ++runs;
    return RefreshSummary{};
  });
  // The finished outcome is not reused: one shared run plus one new run makes two.
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace vesko
