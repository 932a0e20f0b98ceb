/*
 * Checks trade records against real SQLite files in temporary folders: first the pure helpers that
 * pick a record's time and hash its id, then the store's operations, then the SQLite wrapper on
 * its own. The store opens its file at its first operation, so the store tests read or alter the
 * database directly only after a store call has created it. Those direct reads and writes go
 * through a second, short-lived connection, so they see what the store has committed, and what
 * they change is what the store meets next. Ids are recomputed with the same hash function the
 * store's rows are compared to.
 */
#include "trade/trade_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "common/crypto.h"
#include "common/sqlite.h"
#include "common/time.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

// A text that does not parse marks the test as failed but still yields a null Json, so the caller
// runs on instead of stopping here.
Json parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// `extra` is pasted in as raw JSON, so it must be valid JSON by itself. Equal arguments give equal
// messages, which lets a test find the id of a stored row again as client_trade_id(t, trade(t)).
Json trade(std::int64_t ts, std::string extra = "1") {
  return parse(R"({"type":"trade_completed","timestamp":)" + std::to_string(ts) + R"(,"extra":)" + extra + "}");
}

// Direct access to the file, as another program would see it.
std::vector<std::string> column_texts(const std::filesystem::path& db_path, const std::string& sql) {
  auto db = SqliteDb::open_read_write(db_path);
  EXPECT_TRUE(db.has_value());
  auto st = db->prepare(sql);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error());
  // Only the first column is kept. A step that fails counts as the end of the rows, so a query
  // error midway shows up as a shorter list.
  std::vector<std::string> out;
  while (st && st->step().value_or(false)) out.push_back(st->column_text(0));
  return out;
}

// Returns void because the ASSERT macros need it; a failed one leaves only this helper, and the
// calling test goes on. The text may hold several statements separated by semicolons.
void exec_raw(const std::filesystem::path& db_path, const std::string& sql) {
  auto db = SqliteDb::open_read_write(db_path);
  ASSERT_TRUE(db.has_value());
  auto r = db->exec(sql);
  ASSERT_TRUE(r.has_value()) << r.error();
}

// Only a JSON integer that fits a signed 64-bit value counts. 1e3 and 2.0 are whole numbers but
// parse as floating point, so they are passed over, and 9223372036854775808 is one above
// INT64_MAX. Each member is judged alone: an unusable timestamp still lets timestampMs be used.
TEST(TradeRecordTime, ChoosesIntegerTimestampThenTimestampMsThenNow) {
  struct Case {
    const char* message;
    std::int64_t expected;
  } cases[] = {
      {R"({"timestamp":1700000000123})", 1700000000123},
      {R"({"timestamp":-5})", -5},
      {R"({"timestamp":0})", 0},
      {R"({"timestamp":9223372036854775807})", INT64_MAX},
      {R"({"timestamp":10,"timestampMs":20})", 10},
      {R"({"timestamp":1.5,"timestampMs":77})", 77},
      {R"({"timestamp":"5","timestampMs":-9})", -9},
      {R"({"timestamp":1.5})", 999},
      {R"({"timestamp":1e3})", 999},
      {R"({"timestamp":2.0})", 999},
      {R"({"timestamp":"123"})", 999},
      {R"({"timestamp":9223372036854775808})", 999},
      {R"({"timestampMs":18446744073709551615})", 999},
      {R"({"timestamp":null})", 999},
      {R"({})", 999},
      {R"([1,2])", 999},
  };
  // 999 plays the current time, so an expected 999 means that neither member was usable.
  for (const auto& c : cases) EXPECT_EQ(trade_recorded_at_ms(parse(c.message), 999), c.expected) << c.message;
  // Only the clock is raised to 0; a negative time given by the message, such as -5 above, is
  // kept.
  EXPECT_EQ(trade_recorded_at_ms(parse("{}"), -42), 0) << "a clock before 1970 gives 0";
}

TEST(TradeIdentity, CanonicalTextAndIdAreExact) {
  Json m = parse(R"({"b":1,"a":[true,null]})");
  // Members come out sorted by name, while the array keeps its order.
  EXPECT_EQ(canonical_json(m), R"({"a":[true,null],"b":1})");
  // SHA-256 over the big-endian time bytes and then the canonical text (computed apart).
  EXPECT_EQ(client_trade_id(0x0102030405060708, m), "7c926632fe931099a78c75680cc3ff6a1a51a33690e752cfd0bdef047d1b75ef");
  // A negative time is hashed as its two's complement bytes, so -1 gives eight 0xff bytes before
  // the text {}. The time above has eight different bytes, so a swapped byte order would change
  // that id.
  EXPECT_EQ(client_trade_id(-1, Json::object()), "56eedb32886b91137c82afd8f56f3b6503429bb119bc7e08919d8a4916b8147f");

  // Member order and spacing of the engine's text do not change the id.
  Json x = parse(R"({"type":"trade_completed","timestamp":5,"items":{"z":1,"y":[2.0,0.1]}})");
  Json y = parse(R"( { "items" : { "y" : [2.0, 0.1], "z" : 1 }, "timestamp" : 5, "type" : "trade_completed" } )");
  EXPECT_EQ(client_trade_id(5, x), client_trade_id(5, y));
  // The time argument is hashed besides the message, so one message recorded at 5 and at 6 has two
  // ids, although its own timestamp member says 5 both times.
  EXPECT_NE(client_trade_id(5, x), client_trade_id(6, x));

  // Number forms, and names written raw in the canonical text.
  EXPECT_EQ(canonical_json(parse(R"([2.0,2,0.1,1e20,1.5e-7])")), "[2.0,2,0.1,1e20,1.5e-7]");
  // The member name is a"b and the value c"d. The canonical form escapes the value but not the
  // name, so it need not be valid JSON; it serves for hashing, and to_json gives the text that can
  // be parsed again.
  Json quoted = parse(R"({"a\"b":"c\"d"})");
  EXPECT_EQ(canonical_json(quoted), R"({"a"b":"c\"d"})");
  EXPECT_EQ(to_json(quoted), R"({"a\"b":"c\"d"})");
}

// The member order matters: db_path is built from dir and store from db_path, and destruction runs
// backwards, so the store goes before the folder. The two nested folder names make the store
// create missing parents itself.
class TradeStoreTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path db_path = dir.path() / "nested" / "app" / "trade-history.db";
  TradeStore store{db_path};
};

TEST_F(TradeStoreTest, FirstOperationCreatesFolderFileTableAndIndexes) {
  // Building the store touches no file; the count below is what creates it.
  EXPECT_FALSE(std::filesystem::exists(db_path));
  auto n = store.count_trades();
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(std::filesystem::exists(db_path));
  // sqlite_autoindex_trades_1 is the index SQLite itself adds for a PRIMARY KEY or UNIQUE
  // constraint; the other two indexes are named by the schema.
  auto names = column_texts(db_path, "SELECT name FROM sqlite_master ORDER BY name");
  EXPECT_EQ(names, (std::vector<std::string>{"idx_trades_pending", "idx_trades_recorded_at",
                                             "sqlite_autoindex_trades_1", "trades"}));
  // Sorting by cid gives the declared column order. Raw INSERT statements without a column list,
  // as used further down, depend on that order.
  auto cols = column_texts(db_path, "SELECT name FROM pragma_table_info('trades') ORDER BY cid");
  EXPECT_EQ(cols,
            (std::vector<std::string>{"client_trade_id", "recorded_at_ms", "payload", "uploaded", "inserted_at_ms"}));
  EXPECT_EQ(store.has_any_trade().value(), false);
  // WAL mode is recorded in the database file, so this separate connection reports it too.
  EXPECT_EQ(column_texts(db_path, "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
}

TEST_F(TradeStoreTest, CompletedTradeIsStoredOnceAsCompactSortedText) {
  Json first = parse(R"({"type":"trade_completed","timestamp":1000,"b":{"y":1,"x":2},"a":"\u00e9"})");
  Json reordered = parse(R"({"a":"\u00e9","b":{"x":2,"y":1},"timestamp":1000,"type":"trade_completed"})");
  // Read before the insert, this is the lower bound for inserted_at_ms, which comes from the clock
  // and not from the message's time of 1000.
  std::int64_t before = now_unix_ms();
  ASSERT_EQ(store.record_completed_trade(first).value(), RecordOutcome::NewRow);
  // The id hashes the sorted text, so another member order is the same trade. The second call
  // reports that and adds no row.
  ASSERT_EQ(store.record_completed_trade(reordered).value(), RecordOutcome::AlreadyStored);
  EXPECT_EQ(store.count_trades().value(), 1);

  auto texts = column_texts(db_path, "SELECT payload FROM trades");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "{\"a\":\"\xC3\xA9\",\"b\":{\"x\":2,\"y\":1},\"timestamp\":1000,\"type\":\"trade_completed\"}");
  auto inserted = column_texts(db_path, "SELECT inserted_at_ms FROM trades");
  EXPECT_GE(std::stoll(inserted[0]), before);

  auto pending = store.pending_trades(100).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].client_trade_id, client_trade_id(1000, first));
  EXPECT_EQ(pending[0].recorded_at_ms, 1000);
  EXPECT_EQ(pending[0].payload, first);
}

// The payload is the compact text and the id hashes the canonical text, also for member
// names whose two forms differ (the store writes the message once when they agree).
TEST_F(TradeStoreTest, PayloadIsCompactTextWhateverTheMemberNames) {
  // A quote, a backslash, a newline and a control character need escaping in JSON, and \xff is not
  // valid UTF-8. The stored text must still parse for all of these names.
  const std::string names[] = {"plain", "caf\xc3\xa9", "a\"b", "back\\slash", "new\nline", "\x01", "bad\xff"};
  std::int64_t ts = 5000;
  for (const auto& name : names) {
    Json m = parse(R"({"type":"trade_completed","items":[{"n":1}]})");
    // A time of its own for each name, 5001 for the first up to 5007 for the last, lets the
    // queries below pick out exactly one row.
    m["timestamp"] = ++ts;
    m["items"][0][name] = "v";  // set directly: a parsed text never holds the ill-formed name
    ASSERT_EQ(store.record_completed_trade(m).value(), RecordOutcome::NewRow) << name;
    auto texts = column_texts(db_path, "SELECT payload FROM trades WHERE recorded_at_ms = " + std::to_string(ts));
    ASSERT_EQ(texts.size(), 1u) << name;
    EXPECT_EQ(texts[0], to_json(m)) << name;
    EXPECT_TRUE(parse_json(texts[0]).has_value()) << name;
    auto ids = column_texts(db_path, "SELECT client_trade_id FROM trades WHERE recorded_at_ms = " + std::to_string(ts));
    EXPECT_EQ(ids, std::vector<std::string>{client_trade_id(ts, m)}) << name;
  }
}

TEST_F(TradeStoreTest, TradeWithoutUsableTimestampIsRecordedNow) {
  std::int64_t before = now_unix_ms();
  // 12.5 is no integer, so the clock is used; the readings before and after the call bound the
  // stored time.
  ASSERT_TRUE(store.record_completed_trade(parse(R"({"type":"trade_completed","timestamp":12.5})")));
  std::int64_t after = now_unix_ms();
  auto pending = store.pending_trades(10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_GE(pending[0].recorded_at_ms, before);
  EXPECT_LE(pending[0].recorded_at_ms, after);
}

TEST_F(TradeStoreTest, PendingGivesTheOldestNotUploadedUpToTheLimit) {
  std::vector<std::int64_t> times(150);
  for (int i = 0; i < 150; ++i) times[i] = 1000 + i;
  // Rows go in out of time order, so the sorted result below cannot come from insertion order. The
  // fixed seed repeats the same shuffle on each run with a given library.
  std::shuffle(times.begin(), times.end(), std::mt19937(7));
  for (auto t : times) ASSERT_EQ(store.record_completed_trade(trade(t)).value(), RecordOutcome::NewRow);
  // The two oldest are uploaded already.
  ASSERT_TRUE(store.mark_uploaded(client_trade_id(1000, trade(1000))));
  ASSERT_TRUE(store.mark_uploaded(client_trade_id(1001, trade(1001))));

  auto pending = store.pending_trades(100).value();
  // 150 rows less the two uploaded leave 148. A limit of 100 gives the times 1002 to 1101, and a
  // limit above 148 gives them all.
  ASSERT_EQ(pending.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(pending[i].recorded_at_ms, 1002 + i);
  EXPECT_EQ(store.pending_trades(1000).value().size(), 148u);
}

TEST_F(TradeStoreTest, BatchMarkUploadedIsOneTransaction) {
  std::vector<std::string> ids;
  for (int t = 1; t <= 4; ++t) {
    ASSERT_TRUE(store.record_completed_trade(trade(t)));
    ids.push_back(client_trade_id(t, trade(t)));
  }
  std::vector<std::string> batch{ids[0], ids[1]};
  ASSERT_TRUE(store.mark_uploaded(std::span<const std::string>(batch)));
  EXPECT_EQ(store.pending_trades(10).value().size(), 2u);

  // A failure in the middle of a batch leaves every row of it as it was.
  exec_raw(db_path, "CREATE TRIGGER refuse BEFORE UPDATE ON trades WHEN NEW.client_trade_id = '" + ids[3] +
                        "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The refused id stands last. RAISE(ABORT) undoes only the statement that met it, so ids[2] is
  // still pending afterwards only if the whole batch was rolled back.
  std::vector<std::string> failing{ids[2], ids[3]};
  auto r = store.mark_uploaded(std::span<const std::string>(failing));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
  auto pending = store.pending_trades(10).value();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].client_trade_id, ids[2]);
  // The store still works after the rolled-back batch.
  std::vector<std::string> ok{ids[2]};
  // The trigger is still there but fires for ids[3] alone, so ids[2] can now be marked and one row
  // stays pending.
  EXPECT_TRUE(store.mark_uploaded(std::span<const std::string>(ok)));
  EXPECT_EQ(store.pending_trades(10).value().size(), 1u);
}

TEST_F(TradeStoreTest, BackfilledTradesCountRowsAndAreNotPending) {
  EXPECT_FALSE(store.has_any_trade().value());
  // The answer is the number of rows added. The second call reuses the id abc and adds 0, although
  // its time and payload differ, and the first payload stays as it was.
  EXPECT_EQ(store.insert_backfilled_trade("abc", 50, R"({"type":"trade_completed"})", 60).value(), 1);
  EXPECT_EQ(store.insert_backfilled_trade("abc", 51, R"({"other":1})", 61).value(), 0);
  EXPECT_TRUE(store.has_any_trade().value());
  // Backfilled rows count as uploaded already: recent_payloads returns them and pending_trades
  // does not.
  EXPECT_TRUE(store.pending_trades(10).value().empty());
  auto recent = store.recent_payloads(10).value();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0], parse(R"({"type":"trade_completed"})"));
}

TEST_F(TradeStoreTest, RecentIsNewestFirstAndSkipsWhatCannotBeRead) {
  for (int t : {30, 10, 20}) ASSERT_TRUE(store.record_completed_trade(trade(t)));
  // The row times become 30, 25, 20, 10 and 1.5. SQLite cannot turn 1.5 into an integer without
  // loss, so it keeps a real number there.
  exec_raw(db_path,
           "INSERT INTO trades VALUES ('bad-json', 25, 'not json', 0, 1);"
           "INSERT INTO trades VALUES ('bad-time', 5, '{}', 0, 1);"
           "UPDATE trades SET recorded_at_ms = 1.5 WHERE client_trade_id = 'bad-time';");
  // The limit applies to rows before unreadable ones are dropped: 30, 25 and 20 are fetched, 25
  // fails to parse, and two payloads are left, not topped up with 10.
  auto recent = store.recent_payloads(3).value();
  ASSERT_EQ(recent.size(), 2u) << "the unparsable payload is one of the three newest rows";
  EXPECT_EQ(recent[0]["timestamp"], 30);
  EXPECT_EQ(recent[1]["timestamp"], 20);

  // In time order these are 10, 20, 25 and 30. Unlike recent_payloads, this call keeps a row whose
  // payload does not parse and gives it a null payload, so its id is still reported.
  auto pending = store.pending_trades(10).value();
  ASSERT_EQ(pending.size(), 4u) << "the row with a non-integer time is skipped";
  EXPECT_EQ(pending[0].recorded_at_ms, 10);
  EXPECT_EQ(pending[2].client_trade_id, "bad-json");
  EXPECT_TRUE(pending[2].payload.is_null());
}

TEST_F(TradeStoreTest, DeleteAllEmptiesTheTableAndKeepsWorking) {
  for (int t : {1, 2, 3}) ASSERT_TRUE(store.record_completed_trade(trade(t)));
  EXPECT_EQ(store.count_trades().value(), 3);
  ASSERT_TRUE(store.delete_all_trades());
  EXPECT_EQ(store.count_trades().value(), 0);
  EXPECT_TRUE(std::filesystem::exists(db_path));
  // This message has the id of a deleted row, so NewRow shows that deletion leaves no memory of
  // old ids.
  EXPECT_EQ(store.record_completed_trade(trade(1)).value(), RecordOutcome::NewRow);
}

TEST_F(TradeStoreTest, FailedOpeningIsReportedAndRetriedLater) {
  // The folder's place is taken by a file: opening fails with SQLite's text.
  std::filesystem::create_directories(db_path.parent_path().parent_path());
  { std::ofstream(db_path.parent_path()) << "x"; }
  // Opening is tried inside the operation, so its failure comes back as that operation's error and
  // not from the constructor.
  auto r = store.count_trades();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(store.record_completed_trade(trade(1)).has_value());

  std::filesystem::remove(db_path.parent_path());
  // The same store object now opens the file, so a failed attempt is not remembered. The count of
  // 0 shows that the refused trade was not queued either.
  EXPECT_EQ(store.count_trades().value(), 0);
  EXPECT_EQ(store.record_completed_trade(trade(1)).value(), RecordOutcome::NewRow);
}

TEST(SqliteWrapper, ReadOnlyConnectionRefusesWritesAndMissingFiles) {
  test::TempDir dir;
  auto path = dir.path() / "h.db";
  EXPECT_FALSE(SqliteDb::open_read_only(path).has_value()) << "a missing file is not created";
  exec_raw(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);");

  auto ro = SqliteDb::open_read_only(path);
  ASSERT_TRUE(ro.has_value()) << ro.error();
  auto st = ro->prepare("SELECT v FROM t");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_int64_strict(0), 7);
  // The strict readers do not convert: an integer cell read as text gives nullopt, whereas
  // column_text turns numbers into text.
  EXPECT_EQ(st->column_text_strict(0), std::nullopt);
  EXPECT_FALSE(ro->exec("INSERT INTO t VALUES (8)").has_value());
}

TEST(SqliteWrapper, TransactionRollsBackUnlessCommitted) {
  test::TempDir dir;
  auto db = SqliteDb::open_read_write(dir.path() / "t.db");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER)"));
  {
    // This scope ends without a commit, so the destructor of tx rolls the insert of 1 back.
    auto tx = SqliteTransaction::begin(*db);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = SqliteTransaction::begin(*db);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // group_concat joins all the values into one text, which would be "1,2" had the first insert
  // survived.
  auto st = db->prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_text(0), "2");
  // An unknown column is already reported by prepare, before a step is taken, and the error names
  // it.
  auto bad = db->prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("nope"), std::string::npos);
}

}  // namespace
}  // namespace vesko
