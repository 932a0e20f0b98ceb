// The refresh, values_refresh and the poller against the fake vendor service on 127.0.0.1.

#include <chrono>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/fs.h"
#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/fixtures.h"
#include "support/fake_event_sink.h"
#include "support/read_args.h"
#include "support/temp_dir.h"
#include "values/data_client.h"
#include "values/value_commands.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// Builds a vendor manifest in which one argument moves two tiers: a dog_value of 10 gives Dog a
// base value of 10 and a Neon value of 40, while Ball stays at 1. Changing the argument therefore
// yields two value changes, which the change test counts.
Json manifest(const std::string& host, double dog_value) {
  return {{"source", host},
          {"valueType", "Frost"},
          {"items",
           {{"pets", {{{"name", "Dog"}, {"baseValue", dog_value}, {"values", {{"Neon", dog_value * 4}}}}}},
            {"other", {{{"name", "Ball"}, {"value", 1}}}}}}};
}

// Every file below a folder with its bytes, to show that nothing changed.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keys are paths relative to the root and the map is sorted, so two snapshots compare with ==. A
  // root that cannot be opened gives an empty map, a file that cannot be read is entered as "?",
  // and folders leave no entry of their own.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = read_file(it->path()).value_or("?");
  return out;
}

// Each test gets its own vendor folder, app folder, registry and running fake vendor. A test
// changes the vendor's files or sets a fault, calls refresh(), then looks at the returned counts,
// the cached files, the events and the history. State carries over between refreshes of one test,
// so many tests begin with a plain refresh as their baseline.
class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two sources differ in every Dog figure (10 and 20 in the manifests, 100 and 200 in the
    // histories), so a value read from the wrong source or the wrong file shows.
    set_manifest("consensus", manifest("consensus.com", 10));
    set_manifest("elvebredd", manifest("elvebredd.com", 20));
    set_history("consensus", 100);
    set_history("elvebredd", 200);
    fake::HistoryFixture shared;
    // The shared row has the value 1 and an earlier date than the rows of set_history(), so a Dog
    // history ending in 100 must come from the source's own database.
    shared.rows = {{"Dog", "pets", "Normal", std::int64_t{1}, "2024-01-01T00:00:00.000Z"}};
    ASSERT_TRUE(fake::write_history_db(vendor_root.path() / "shared-history.db", shared));
    // The list is served here as an object with a "sources" array; other tests serve a bare array,
    // and both shapes have to be accepted.
    set_list(R"({"sources":["consensus","elvebredd"]})");
    // The vendor has to be running before its base URL is handed to the service below.
    ASSERT_GT(vendor.start(), 0);
    prepare_history_databases(*history, app.path(), app.path() / "no-roaming");
    HttpClientOptions opts;
    opts.user_agent = "Pettora-Overlay";
    opts.timeout = std::chrono::seconds(10);
    service = DataService{*make_http_client(opts), vendor.base_url()};
    // The poller tests read the log back through entries(), so keeping is switched on before a
    // test body runs.
    log->set_keeping(true);
  }

  void set_manifest(const std::string& id, const Json& m) {
    const auto dir = vendor_root.path() / "sources" / id;
    create_dirs_best_effort(dir);
    ASSERT_TRUE(write_file_atomic(dir / "manifest.json", to_json(m)));
  }
  // Replaces a source's history with 301 rows: Item 0 to Item 299 as filler and one Dog row with
  // the given value. dog_history() asks for that Dog row alone, so the filler affects the file's
  // size and not the result.
  void set_history(const std::string& id, std::int64_t dog_value) {
    fake::HistoryFixture fx;
    for (int i = 0; i < 300; ++i)  // big enough that half a file is visibly damaged
      fx.rows.push_back({"Item " + std::to_string(i), "other", "Normal", std::int64_t{i}, "2024-03-01T00:00:00.000Z"});
    fx.rows.push_back({"Dog", "pets", "Normal", dog_value, "2024-03-01T00:00:00.000Z"});
    ASSERT_TRUE(fake::write_history_db(vendor_root.path() / "sources" / id / "history.db", fx));
  }
  void set_list(const std::string& text) { ASSERT_TRUE(write_file_atomic(vendor_root.path() / "sources.json", text)); }

  // Runs one refresh on the calling thread against the fixture's registry. The result holds either
  // the added, updated and archived counts or an error text.
  RefreshOutcome refresh() { return refresh_value_sources(events, *sources, service); }
  fs::path cache() const { return app.path() / "manifest-cache"; }
  // Gives the last point of Dog's Normal history, or -1 when there is none; no fixture writes -1,
  // so a missing history cannot pass for a value.
  double dog_history(const std::string& id) {
    auto p = history->item_value_history(id, "Dog", "pets", "Normal");
    return p.empty() ? -1 : p.back().value;
  }

  // The order of these members matters: the folders are made before the vendor and the registry
  // that take their paths, and are destroyed after them.
  test::TempDir vendor_root;
  test::TempDir app;
  fake::FakeVendor vendor{vendor_root.path()};
  std::shared_ptr<HistoryDb> history = std::make_shared<HistoryDb>();
  // The registry gets the same HistoryDb the tests query, so a database stored by a refresh can be
  // checked through history straight away.
  std::shared_ptr<ValueSources> sources = std::make_shared<ValueSources>(app.path(), history);
  test::FakeEventSink events;
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  DataService service;
};

TEST_F(RefreshTest, FirstRefreshCreatesEveryFileAndSendsStatus) {
  auto r = refresh();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, 2);
  // The cached copies must equal the vendor's files byte for byte, and each .sha256 file must hold
  // the hash of exactly those bytes. Storing a reformatted manifest would fail here.
  const auto m = *read_file(vendor_root.path() / "sources" / "consensus" / "manifest.json");
  EXPECT_EQ(*read_file(cache() / "consensus.json"), m);
  EXPECT_EQ(*read_file(cache() / "consensus.sha256"), sha256_hex(m));
  const auto db = *read_file(vendor_root.path() / "sources" / "consensus" / "history.db");
  EXPECT_EQ(*read_file(cache() / "consensus.history.db"), db);
  EXPECT_EQ(*read_file(cache() / "consensus.history.db.sha256"), sha256_hex(db));
  EXPECT_TRUE(path_exists(cache() / "shared-history.db"));
  EXPECT_EQ(read_file(cache() / "shared-history.db.downloaded")->size(), 24u);
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), R"(["consensus","elvebredd"])");
  for (const char* f : {"items.json", "history.json", "fetch-log.json"})
    EXPECT_TRUE(path_exists(app.path() / "values" / "consensus" / f)) << f;
  // A first fetch has no earlier values to compare with, so no changes document is written.
  EXPECT_FALSE(path_exists(app.path() / "values" / "consensus" / "changes.json"));
  // The database arrives under a temporary name; once it is stored, that file must be gone.
  EXPECT_FALSE(path_exists(cache() / "consensus.history.db.download"));

  // The payload is compared as text, so key order counts as well as the values.
  auto status = events.named("values-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].target, "");
  EXPECT_EQ(to_json(status[0].payload),
            R"({"added":2,"archived":0,"ready":true,"sources":[{"label":"Consensus","name":"consensus"},)"
            R"({"label":"Elvebredd","name":"elvebredd"}],"updated":0})");
  EXPECT_TRUE(history->has_shared_history());
  EXPECT_EQ(dog_history("consensus"), 100);
  // The manifest spells the name "Dog"; asking for "dog" shows that the lookup ignores case.
  auto item = *values_get_item(*sources, test::read_args<ItemArgs>(Json{{"cat", "pets"}, {"name", "dog"}}));
  EXPECT_EQ(item["value"], 10.0);
}

TEST_F(RefreshTest, UnchangedSecondRefreshWritesNothingAndSkipsTheSharedDatabase) {
  ASSERT_TRUE(refresh());
  // The snapshot covers the whole app folder, including fetch-log.json, so a refresh that finds
  // nothing new may not even add a log entry.
  const auto before = tree(app.path());
  auto r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added + r->updated + r->archived, 0);
  EXPECT_EQ(tree(app.path()), before);
  EXPECT_EQ(vendor.request_count("/api/data/shared-history-db"), 1);
  EXPECT_EQ(vendor.request_count("/api/data/sources/consensus/history-db"), 2);  // always downloaded
  // The second refresh still sends its own status event, now with zero added.
  EXPECT_EQ(to_json(events.named("values-status")[1].payload["added"]), "0");
}

// A written file gets the time of its writing: with every watched file's time set far
// back first, a time still unchanged shows the file was not written (in place or by a
// rename).
TEST_F(RefreshTest, UnchangedFilesAreNotRewrittenAndOneMoreByteIs) {
  ASSERT_TRUE(refresh());
  const fs::path watched[] = {cache() / "consensus.json",
                              cache() / "consensus.sha256",
                              cache() / "consensus.history.db",
                              cache() / "consensus.history.db.sha256",
                              app.path() / "values" / "consensus" / "items.json",
                              app.path() / "values" / "consensus" / "history.json"};
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  std::vector<fs::file_time_type> set_back;  // as the file system keeps them
  for (const auto& p : watched) {
    std::error_code ec;
    fs::last_write_time(p, long_ago, ec);
    ASSERT_FALSE(ec) << p << ": " << ec.message();
    // The time is read back rather than taken from long_ago, because a file system may store it
    // with less precision and the later comparison is for equality.
    set_back.push_back(fs::last_write_time(p));
  }
  // Answers one flag per entry of watched, in the same order; a file whose time cannot be read
  // counts as touched.
  auto untouched = [&] {
    std::vector<bool> out;
    for (std::size_t i = 0; i < std::size(watched); ++i) {
      std::error_code ec;
      out.push_back(fs::last_write_time(watched[i], ec) == set_back[i] && !ec);
    }
    return out;
  };
  ASSERT_TRUE(refresh());
  EXPECT_EQ(untouched(), std::vector<bool>(std::size(watched), true));
  EXPECT_EQ(dog_history("consensus"), 100);

  // One byte more: written, reopened, new hash.
  auto db = *read_file(vendor_root.path() / "sources" / "consensus" / "history.db");
  // The extra byte changes the hash but leaves the content readable, so the new file must be
  // accepted and Dog must still read 100.
  db.push_back('\0');
  ASSERT_TRUE(write_file_atomic(vendor_root.path() / "sources" / "consensus" / "history.db", db));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(*read_file(cache() / "consensus.history.db"), db);
  EXPECT_EQ(*read_file(cache() / "consensus.history.db.sha256"), sha256_hex(db));
  // Index 2 is the history database and index 0 the manifest: replacing one must not cause the
  // other to be rewritten.
  EXPECT_FALSE(untouched()[2]);
  EXPECT_TRUE(untouched()[0]);
  EXPECT_EQ(dog_history("consensus"), 100);
}

TEST_F(RefreshTest, AfterARestartCachedHashesDecideWhatCounts) {
  ASSERT_TRUE(refresh());
  // Dropping elvebredd here archives it and leaves it out of the saved index, which is what the
  // restarted registry starts from.
  set_list(R"(["consensus"])");
  auto r = refresh();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->archived, 1);

  // A new process: the registry is rebuilt from the cache; elvebredd is no longer indexed.
  auto history2 = std::make_shared<HistoryDb>();
  prepare_history_databases(*history2, app.path(), app.path() / "no-roaming");
  auto restarted = std::make_shared<ValueSources>(app.path(), history2);
  AppLog start_log;
  start_log.set_keeping(true);
  // Sources are registered from the cache alone, before any refresh; the index names just
  // consensus, so one source comes back.
  restarted->load_cached_sources(&start_log);
  ASSERT_EQ(restarted->source_ids(), std::vector<std::string>{"consensus"});
  ASSERT_FALSE(start_log.entries().empty());
  EXPECT_EQ(start_log.entries().back().message, "Manifest poller initialised — 1 source(s) from cache");

  set_list(R"(["consensus","elvebredd"])");
  r = refresh_value_sources(events, *restarted, service);
  ASSERT_TRUE(r) << r.error();
  // In a running process a returning archived source is not counted, as the list-shapes test
  // shows. Here the new registry has never held elvebredd, so it counts as added.
  EXPECT_EQ(r->added, 1);    // elvebredd: archived before the restart
  EXPECT_EQ(r->updated, 0);  // consensus: its cached hash is current
  EXPECT_EQ(restarted->source_ids(), (std::vector<std::string>{"consensus", "elvebredd"}));

  set_manifest("consensus", manifest("consensus.com", 13));
  r = refresh_value_sources(events, *restarted, service);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->updated, 1);
  EXPECT_EQ(r->added, 0);
}

TEST_F(RefreshTest, ChangedManifestRecordsChangesAndCountsUpdated) {
  ASSERT_TRUE(refresh());
  // Dog goes from 10 to 12 and its Neon value from 40 to 48, each a rise of 20 percent; Ball is
  // unchanged, so exactly two changes are recorded.
  set_manifest("consensus", manifest("consensus.com", 12));
  auto r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->updated, 1);
  EXPECT_EQ(r->added, 0);
  auto changes = *values_get_changes(*sources, test::read_args<ChangesArgs>(Json::object()));
  ASSERT_EQ(changes.size(), 2u);  // newest first: Neon after Regular in detection order
  EXPECT_EQ(changes[0]["tier"], "Neon");
  EXPECT_EQ(changes[1]["tier"], "Regular");
  EXPECT_EQ(changes[1]["changePct"], 20.0);
  // Entry 0 is the newest fetch: the first refresh had nothing to compare with and so cannot be
  // the one with two changes.
  EXPECT_EQ((*values_get_fetch_log(*sources))[0]["changesDetected"], 2);
}

TEST_F(RefreshTest, ListFailureFailsWithTheExactTextAndChangesNothing) {
  ASSERT_TRUE(refresh());
  const auto before = tree(app.path());
  fake::Fault f;
  f.status = 503;
  vendor.set_fault("/api/data/sources", f);
  auto r = refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 503 Service Unavailable for " + vendor.base_url() + "/api/data/sources");
  EXPECT_EQ(tree(app.path()), before);
  // The page is told: the failure's text, then a later success clears it.
  auto status = events.named("values-status");
  ASSERT_EQ(status.size(), 2u);
  // With the values kept, it says when they were stored (what the pages go on showing).
  Json failed = status[1].payload;
  ASSERT_TRUE(failed.contains("valuesFrom") && failed["valuesFrom"].is_string()) << to_json(failed);
  EXPECT_EQ(failed["valuesFrom"].get<std::string>().size(), 24u) << failed["valuesFrom"];  // 2026-12-27T01:03:00.000Z
  // The time differs from run to run, so it is checked by type and length and then removed, which
  // lets the rest of the payload be compared exactly.
  failed.erase("valuesFrom");
  EXPECT_EQ(to_json(failed), to_json(Json{{"message", r.error()}, {"ready", false}, {"status", "error"}}));

  // Not JSON: a failure too. Through the command body on the runtime.
  vendor.clear_faults();
  set_list("{not json");
  Runtime rt(1, 1);
  // The sink is a fixture member, so the shared pointer gets a deleter that does nothing; with the
  // default one the member would be deleted. This also means the fixture has to outlive every task
  // that uses the sink.
  auto sink = std::shared_ptr<platform::EventSink>(&events, [](auto*) {});
  std::promise<std::expected<Json, std::string>> answer;
  rt.spawn([&]() -> Task<void> {
    auto got = co_await values_refresh(rt, sink, sources, service);
    answer.set_value(std::move(got));
  });
  // Blocks until the coroutine has answered. The coroutine works on references to this test's
  // locals, so the test must not run on without it.
  auto got = answer.get_future().get();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("/api/data/sources"), std::string::npos) << got.error();
  set_list(R"(["consensus","elvebredd"])");
  std::promise<std::expected<Json, std::string>> again;
  rt.spawn([&]() -> Task<void> {
    auto got = co_await values_refresh(rt, sink, sources, service);
    again.set_value(std::move(got));
  });
  auto ok = again.get_future().get();
  ASSERT_TRUE(ok) << ok.error();
  // The command answers null on success; the counts travel in the event instead.
  EXPECT_TRUE(ok->is_null());
  status = events.named("values-status");
  // Four events for four refreshes: the first success, the 503, the list that is not JSON, and the
  // last success, which carries no "status" key.
  ASSERT_EQ(status.size(), 4u);
  EXPECT_EQ(status[2].payload["status"], "error");
  EXPECT_EQ(status[3].payload["ready"], true);
  EXPECT_FALSE(status[3].payload.contains("status"));
}

TEST_F(RefreshTest, DamagedDatabaseDownloadsLeaveTheOldOneWorking) {
  ASSERT_TRUE(refresh());
  const auto old_hash = *read_file(cache() / "consensus.history.db.sha256");
  // The vendor now offers 111, but the app must go on answering 100 until an undamaged copy
  // arrives.
  set_history("consensus", 111);
  const std::string route = "/api/data/sources/consensus/history-db";
  for (int mode = 0; mode < 2; ++mode) {
    fake::Fault f;
    (mode == 0 ? f.truncate : f.wrong_shape) = true;
    vendor.set_fault(route, f);
    // A damaged database does not fail the refresh as a whole. The old file stays in use, its
    // stored hash stays with it, and the temporary download is removed, first for a cut-off file
    // and then for one of the wrong shape.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(dog_history("consensus"), 100) << mode;
    EXPECT_EQ(*read_file(cache() / "consensus.history.db.sha256"), old_hash) << mode;
    EXPECT_FALSE(path_exists(cache() / "consensus.history.db.download")) << mode;
  }
  vendor.clear_faults();
  ASSERT_TRUE(refresh());
  // The same database is accepted once it arrives whole, so it was the damage and not the content
  // that kept it out before.
  EXPECT_EQ(dog_history("consensus"), 111);
  EXPECT_NE(*read_file(cache() / "consensus.history.db.sha256"), old_hash);
}

TEST_F(RefreshTest, SharedDatabaseIsRetriedUntilOneDownloadIsStored) {
  fake::Fault cut;
  cut.truncate = true;
  vendor.set_fault("/api/data/shared-history-db", cut);
  ASSERT_TRUE(refresh());
  // The marker file may appear only together with a stored database; left behind by a failed
  // download, it would stop the later attempts.
  EXPECT_FALSE(path_exists(cache() / "shared-history.db.downloaded"));
  EXPECT_FALSE(path_exists(cache() / "shared-history.db"));
  EXPECT_FALSE(history->has_shared_history());
  vendor.clear_faults();
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(path_exists(cache() / "shared-history.db.downloaded"));
  EXPECT_TRUE(history->has_shared_history());
  ASSERT_TRUE(refresh());
  // Two requests for three refreshes: the cut-off one and the good one. The third refresh finds
  // the marker and does not ask.
  EXPECT_EQ(vendor.request_count("/api/data/shared-history-db"), 2);
}

TEST_F(RefreshTest, ListShapesFailuresPerSourceAndReturningSources) {
  ASSERT_TRUE(refresh());
  // A manifest that cannot be fetched: the source stays, its database is not asked for.
  fake::Fault nf;
  nf.status = 404;
  vendor.set_fault("/api/data/sources/elvebredd/manifest", nf);
  auto r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->archived, 0);
  EXPECT_TRUE(sources->has_source("elvebredd"));
  // The single request dates from the first refresh; the one whose manifest answered 404 added
  // none.
  EXPECT_EQ(vendor.request_count("/api/data/sources/elvebredd/history-db"), 1);
  vendor.clear_faults();

  // The list leaves elvebredd out: archived, files kept.
  set_list(R"(["consensus"])");
  r = refresh();
  EXPECT_EQ(r->archived, 1);
  EXPECT_FALSE(sources->has_source("elvebredd"));
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), R"(["consensus"])");
  EXPECT_TRUE(path_exists(app.path() / "values" / "elvebredd" / "items.json"));
  // It comes back at once although its manifest is unchanged, without counting.
  set_list(R"(["consensus","elvebredd"])");
  r = refresh();
  // The source was archived by this same registry and its manifest has not changed, so it returns
  // without counting as added or updated.
  EXPECT_EQ(r->added + r->updated, 0);
  EXPECT_TRUE(sources->has_source("elvebredd"));
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), R"(["consensus","elvebredd"])");

  // A list of another shape, or one that names nothing, is a failed refresh: every source
  // and the offline index stay.
  const auto index = *read_file(cache() / "_source-index.json");
  fake::Fault shape;
  shape.wrong_shape = true;
  vendor.set_fault("/api/data/sources", shape);
  r = refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the answer from " + vendor.base_url() + "/api/data/sources is not a source list");
  vendor.clear_faults();
  // Three ways to name nothing: an empty array, an object with an empty array, and entries that
  // are not accepted as ids, namely a number and a name with a path step in it.
  for (const char* empty : {"[]", R"({"sources":[]})", R"({"sources":[7,"../x"]})"}) {
    set_list(empty);
    r = refresh();
    ASSERT_FALSE(r) << empty;
    EXPECT_EQ(r.error(), "the source list from " + vendor.base_url() + "/api/data/sources names no source");
  }
  EXPECT_TRUE(sources->has_source("consensus"));
  EXPECT_TRUE(sources->has_source("elvebredd"));
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), index);
  EXPECT_EQ(events.named("values-status").back().payload["status"], "error");
}

TEST_F(RefreshTest, AnEmptyIndexNeverReplacesOneThatNamesSources) {
  ASSERT_TRUE(refresh());
  // Listed, but its manifest cannot be fetched: both registered sources are archived.
  set_list(R"(["newcomer"])");
  auto r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->archived, 2);
  // With no source left registered the new index would be empty. The old one is kept, because a
  // restart registers its sources from this file and would otherwise begin with none.
  EXPECT_EQ(*read_file(cache() / "_source-index.json"), R"(["consensus","elvebredd"])");
}

TEST_F(RefreshTest, ManifestThatIsNotJsonStoresNothingButItsDatabaseIsFetched) {
  const auto dir = vendor_root.path() / "sources" / "consensus";
  ASSERT_TRUE(write_file_atomic(dir / "manifest.json", "{\"items\": [broken"));
  auto r = refresh();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, 1);  // elvebredd only
  EXPECT_EQ(r->updated, 0);
  EXPECT_FALSE(sources->has_source("consensus"));
  EXPECT_FALSE(path_exists(cache() / "consensus.json"));
  EXPECT_FALSE(path_exists(cache() / "consensus.sha256"));
  // Neither the cache nor the registry may keep a hash of the broken text, or it could later pass
  // for the current manifest.
  EXPECT_FALSE(sources->manifest_hash("consensus"));
  // Unlike a manifest answered with 404, one that was fetched but cannot be parsed does not hold
  // back the database request.
  EXPECT_EQ(vendor.request_count("/api/data/sources/consensus/history-db"), 1);
  EXPECT_TRUE(path_exists(cache() / "consensus.history.db"));
  EXPECT_EQ(dog_history("consensus"), 100);

  // Fixed at the vendor: the next refresh sees a changed manifest and adds the source.
  set_manifest("consensus", manifest("consensus.com", 10));
  r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, 1);
  EXPECT_TRUE(sources->has_source("consensus"));
}

TEST_F(RefreshTest, DeletedValuesDocumentIsRebuiltWithoutCounting) {
  ASSERT_TRUE(refresh());
  // The manifest's hash still matches, so this shows that a refresh also checks that the values
  // document exists, and does not rely on the hash alone.
  fs::remove(app.path() / "values" / "consensus" / "items.json");
  auto r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added + r->updated, 0);
  EXPECT_TRUE(path_exists(app.path() / "values" / "consensus" / "items.json"));
}

TEST_F(RefreshTest, IdsArePercentEncodedInTheAddress) {
  // The space and the accented letter cannot stand unencoded in a request address.
  const std::string id = "pet values é";
  set_manifest(id, manifest("odd.net", 3));
  set_history(id, 7);
  set_list(to_json(Json::array({id})));
  auto r = refresh();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, 1);
  // The vendor counts requests under the decoded path, so the plain id is used as the key here.
  EXPECT_EQ(vendor.request_count("/api/data/sources/" + id + "/manifest"), 1);
  EXPECT_EQ(dog_history(id), 7);
  // The label comes from the manifest's "source" host, odd.net, and not from the id.
  EXPECT_EQ(sources->list_sources()[0]["label"], "Odd");
}

TEST_F(RefreshTest, ConcurrentRefreshesRunOnce) {
  fake::Fault slow;
  // The slow list answer keeps the first refresh under way long enough for the other two threads
  // to join it.
  slow.delay = std::chrono::milliseconds(300);
  vendor.set_fault("/api/data/sources", slow);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      // Every caller must see two sources added. A caller that ran its own refresh afterwards
      // would find nothing new and report 0, so this shows that those who wait receive the outcome
      // of the one run.
      if (auto r = refresh(); r && r->added == 2) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(vendor.request_count("/api/data/sources/consensus/manifest"), 1);
  EXPECT_EQ(events.count("values-status"), 1u);
}

TEST_F(RefreshTest, WaitingRefreshCallersHoldNoBlockingThread) {
  fake::Fault slow;
  slow.delay = std::chrono::milliseconds(1500);
  vendor.set_fault("/api/data/sources", slow);
  Runtime rt(2, 2);
  auto sink = std::shared_ptr<platform::EventSink>(&events, [](auto*) {});
  std::mutex mu;
  std::vector<std::string> order;
  // The coroutines may run on different threads, so the shared list is guarded by a mutex.
  auto note = [&](std::string what) {
    std::lock_guard lk(mu);
    order.push_back(std::move(what));
  };
  std::atomic<int> answered{0};
  // Four callers are more than either figure given to Runtime, so if each held a thread while
  // waiting, the unrelated job below could not run until the refresh was over.
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&, i]() -> Task<void> {
      auto got = co_await values_refresh(rt, sink, sources, service);
      if (got) note("refresh " + std::to_string(i));
      // Counted after the note, so once four answers are in, the list of notes is complete.
      ++answered;
    });
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first one owns it
  }
  // By now about 400 of the 1500 ms have passed, which leaves roughly a second for the unrelated
  // job to finish ahead of the refresh.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // An unrelated job on the blocking pool runs while the refresh waits on the network.
  std::promise<void> unrelated;
  rt.spawn([&]() -> Task<void> {
    auto job = [] { return 1; };
    (void)co_await rt.run_blocking(std::move(job));
    note("unrelated");
    unrelated.set_value();
  });
  unrelated.get_future().wait();
  // Waits at most about ten seconds (1000 rounds of 10 ms), so a caller that never gets an answer
  // fails the test instead of hanging it.
  for (int i = 0; i < 1000 && answered.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  rt.stop();
  ASSERT_EQ(answered.load(), 4);
  // Four refresh notes and the unrelated one; a failed refresh leaves no note, so the count also
  // shows that all four succeeded.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], "unrelated");
  EXPECT_EQ(vendor.request_count("/api/data/sources"), 1);
  EXPECT_EQ(events.count("values-status"), 1u);
}

TEST_F(RefreshTest, PollerLogsFirstRunThenHourlyRuns) {
  Runtime rt(2, 2);
  auto sink = std::shared_ptr<platform::EventSink>(&events, [](auto*) {});
  // The interval is a parameter, and 20 ms brings the second run within the test's time.
  rt.spawn([&]() { return values_poller_task(rt, sink, sources, log, service, std::chrono::milliseconds(20)); });
  ASSERT_TRUE(events.wait_for("values-status", 2, std::chrono::seconds(20)));
  // The log line follows the event; wait for it.
  for (int i = 0; i < 500; ++i) {
    bool seen = false;
    for (const auto& e : log->entries()) seen = seen || e.message == "Hourly refresh complete";
    if (seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The poller goes on refreshing until the runtime stops, so there may be more than two entries;
  // the checks look at the first two.
  rt.stop();
  auto entries = log->entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "Poll ok — 2 source(s) active");
  EXPECT_EQ(entries[0].level, "info");
  EXPECT_EQ(entries[0].source, "values");
  EXPECT_EQ(entries[1].message, "Hourly refresh complete");
}

TEST_F(RefreshTest, PollerLogsFailures) {
  fake::Fault f;
  f.status = 500;
  vendor.set_fault("/api/data/sources", f);
  Runtime rt(1, 1);
  auto sink = std::shared_ptr<platform::EventSink>(&events, [](auto*) {});
  rt.spawn([&]() {
    return values_poller_task(rt, sink, sources, log, service, std::chrono::milliseconds(10),
                              Backoff{std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
  });
  // Both log lines end in this same error text; the prefix tells the first run from the repeats.
  const std::string err = "HTTP 500 Internal Server Error for " + vendor.base_url() + "/api/data/sources";
  for (int i = 0; i < 1000 && log->entries().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  rt.stop();
  auto entries = log->entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "Poll failed: " + err);
  EXPECT_EQ(entries[0].level, "error");
  EXPECT_EQ(entries[1].message, "Refresh failed: " + err);
}

// A failed refresh is tried again soon, not an hour later: once the service answers again,
// the values arrive in the same run, and the failure the pages were told of dates the
// values they show (none yet at a first start).
TEST_F(RefreshTest, PollerTriesAgainSoonAfterAFailure) {
  fake::Fault f;
  f.status = 503;
  vendor.set_fault("/api/data/sources", f);
  Runtime rt(1, 1);
  auto sink = std::shared_ptr<platform::EventSink>(&events, [](auto*) {});
  rt.spawn([&]() {
    // With an interval of one hour, a second event within 20 seconds can only come from the short
    // retry delays.
    return values_poller_task(rt, sink, sources, log, service, std::chrono::hours(1),
                              Backoff{std::chrono::milliseconds(20), std::chrono::milliseconds(80)});
  });
  ASSERT_TRUE(events.wait_for("values-status", 2, std::chrono::seconds(20))) << "tried again after the failure";
  const auto failed = events.named("values-status");
  EXPECT_EQ(failed[0].payload["status"], "error");
  // The key is present but null, unlike the failure after a good refresh, which carries a time
  // string.
  EXPECT_EQ(failed[0].payload["valuesFrom"], Json(nullptr)) << "no values kept yet";
  vendor.clear_faults();
  bool ready = false;
  for (int i = 0; i < 2000 && !ready; ++i) {
    // Failure events carry ready as false, so the flag turns true only through a successful
    // refresh.
    for (const auto& e : events.named("values-status")) ready = ready || e.payload.value("ready", false);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  rt.stop();
  EXPECT_TRUE(ready) << "the values came in the same run";
  EXPECT_FALSE(sources->source_ids().empty());
}

}  // namespace
}  // namespace vesko
