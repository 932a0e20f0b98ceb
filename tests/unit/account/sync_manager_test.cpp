// The sync tasks stepped on a fake clock over a single-threaded io_context.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "account/sync_manager.h"
#include "common/sqlite.h"
#include "support/fake_event_sink.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

// Time stands still until a test calls advance(), and tasks run only while settle() polls the
// io_context, so a test decides exactly when a task continues. A waiting task leaves an entry in
// timers_. advance() ends entries by deadline, and settle() ends those whose Notify has a wake-up
// to take, whatever their deadline.
class FakeClock final : public SyncClock {
 public:
  explicit FakeClock(asio::io_context& io) : io_(io) {}

  std::int64_t now_ms() override { return now_; }
  Task<void> sleep(std::chrono::milliseconds d) override { co_await until(now_ + d.count()); }
  // Ends at the deadline or as soon as a wake-up is pending (looked at whenever the
  // io_context settles).
  Task<void> wait_wake(Notify& notify, std::chrono::milliseconds timeout) override {
    co_await until(now_ + timeout.count(), &notify);
  }

  // Moves the time forward by `ms`, waking every sleeper on its way in deadline order
  // and running whatever became ready.
  void advance(std::int64_t ms) {
    // With sleepers due at +100 and +300, advance(300) stops at +100, runs the first one and
    // everything it triggers, then does the same at +300, since a deadline equal to the target
    // still counts. The list is searched again on every round, so a task that goes back to sleep
    // is woken again in the same call if its new deadline fits.
    const std::int64_t target = now_ + ms;
    settle();
    for (;;) {
      auto it = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
      if (it == timers_.end() || it->deadline > target) break;
      // A sleep of zero or less has a deadline that is not ahead of now_; the maximum keeps the
      // clock from running backwards.
      now_ = std::max(now_, it->deadline);
      // The callback is moved out first because erase() destroys the entry. Calling it only posts
      // the handler, so the task itself resumes in the settle() that follows, with now_ already at
      // its deadline.
      auto fire = std::move(it->fire);
      timers_.erase(it);
      fire();
      settle();
    }
    now_ = target;
    settle();
  }
  // One round can make more work ready: a resumed task may signal a Notify, and a woken waiter
  // posts a new handler. The rounds go on until one neither runs a handler nor takes a wake-up.
  // The upper limit keeps a task that never goes idle from hanging the test.
  void settle() {
    for (int i = 0; i < 100000; ++i) {
      // An io_context that ran out of work counts as stopped, and poll() would then return at once
      // without running anything posted later.
      io_.restart();
      std::size_t ran = io_.poll();
      for (std::size_t k = 0; k < timers_.size();) {
        if (timers_[k].notify && timers_[k].notify->try_take()) {
          auto fire = std::move(timers_[k].fire);
          // After the erase the next entry sits at index k, so k moves on only in the other
          // branch.
          timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(k));
          fire();
          ++ran;
        } else {
          ++k;
        }
      }
      if (ran == 0) return;
    }
  }
  // Drops every sleeper (and the task frames they hold) before the io_context goes.
  void drop() { timers_.clear(); }

 private:
  // Both kinds of wait end up here. The coroutine is suspended and its completion handler is
  // parked in timers_; nothing resumes it until fire is called. Without a notify only the deadline
  // can end the wait.
  Task<void> until(std::int64_t deadline, Notify* notify = nullptr) {
    auto ex = co_await asio::this_coro::executor;
    auto initiation = [this, ex, deadline, notify](auto handler) {
      // The completion handler can only be moved, while std::function needs something copyable, so
      // the handler lives behind a shared_ptr.
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      // Posting, rather than calling the handler directly, makes the task resume inside poll(). A
      // direct call would run it in the middle of the loops over timers_, where its next sleep
      // would add to the vector being walked.
      timers_.push_back({deadline, notify, [shared, ex] { asio::post(ex, [shared]() mutable { (*shared)(); }); }});
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  }

  struct Sleeper {
    std::int64_t deadline;
    Notify* notify;  // ends early on a wake-up of this signal
    std::function<void()> fire;
  };
  asio::io_context& io_;
  std::int64_t now_ = 1'000'000;
  std::vector<Sleeper> timers_;
};

// The account server in memory; every call answers at once.
class FakeServer final : public AccountServer {
 public:
  explicit FakeServer(FakeClock& clock) : clock_(clock) {}

  Task<SyncResult<std::optional<SettingsBackup>>> fetch_settings_backup() override {
    ++settings_gets;
    if (fail) co_return std::unexpected(*fail);
    co_return backup;
  }
  Task<SyncResult<void>> put_settings_backup(Json settings) override {
    // The call is recorded before fail is looked at, here as in the other recording methods, so
    // refused attempts count too and the tests can measure the time between retries.
    puts.emplace_back(clock_.now_ms(), std::move(settings));
    if (fail) co_return std::unexpected(*fail);
    co_return SyncResult<void>{};
  }
  Task<SyncResult<void>> upload_trades(std::vector<TradeBackupItem> trades) override {
    uploads.emplace_back(clock_.now_ms(), trades.size());
    if (fail) co_return std::unexpected(*fail);
    co_return SyncResult<void>{};
  }
  Task<SyncResult<TradeBackupPage>> fetch_trade_backup_page(std::uint32_t limit,
                                                            std::optional<std::int64_t> before) override {
    page_requests.emplace_back(limit, before);
    if (fail) co_return std::unexpected(*fail);
    // The order of these checks matters: fail wins over endless, and endless over the scripted
    // pages. Asking for more pages than were scripted gives an error, so a task that reads too far
    // shows up as a failure.
    if (endless) co_return endless(before);
    if (pages.empty()) co_return std::unexpected(std::string("no more pages"));
    auto p = pages.front();
    pages.erase(pages.begin());
    co_return p;
  }
  Task<SyncResult<void>> delete_trade_backup() override { co_return SyncResult<void>{}; }

  // While set, the recording calls answer with this text as their error. The tests expect the same
  // text back in log lines and progress events.
  std::optional<std::string> fail;
  // An empty value is a successful answer saying that the account has no backup, which is
  // different from a failed request.
  std::optional<SettingsBackup> backup;
  std::vector<TradeBackupPage> pages;
  // When set, answers every page request (the scripted pages are not used).
  std::function<TradeBackupPage(std::optional<std::int64_t> before)> endless;
  int settings_gets = 0;
  std::vector<std::pair<std::int64_t, Json>> puts;
  std::vector<std::pair<std::int64_t, std::size_t>> uploads;
  std::vector<std::pair<std::uint32_t, std::optional<std::int64_t>>> page_requests;

 private:
  FakeClock& clock_;
};

Json trade(int n) { return Json{{"type", "trade_completed"}, {"timestamp", 1'700'000'000'000 + n}, {"n", n}}; }

class SyncTasks : public ::testing::Test {
 protected:
  SyncTasks() {
    deps_.settings = SettingsStore::load(dir_.path() / "settings.json", std::make_shared<test::FakeSecretProtector>());
    deps_.trades = std::make_shared<TradeStore>(dir_.path() / "trade-history.db");
    deps_.sync = std::make_shared<SyncState>();
    deps_.log = std::make_shared<AppLog>();
    // Entries must be kept for log_lines() to find them afterwards.
    deps_.log->set_keeping(true);
    deps_.events = events_;
    deps_.server = server_;
    deps_.clock = clock_;
  }
  ~SyncTasks() override {
    // Dropping the handlers abandons the suspended coroutines, and asio unwinds those through
    // their executor. The extra restart and poll let that happen while the clock, the server and
    // the stores still exist.
    clock_->drop();
    io_.restart();
    io_.poll();
  }

  void sign_in() { deps_.settings->set("apiToken", "tok"); }
  // The settle() runs the new task up to its first real wait, so a change stamped or a wake-up
  // sent by the next line of the test meets a task that is already waiting.
  void spawn(Task<void> t) {
    asio::co_spawn(io_, std::move(t), asio::detached);
    clock_->settle();
  }
  std::vector<std::string> log_lines(std::string_view level) {
    std::vector<std::string> out;
    for (const auto& e : deps_.log->entries())
      if (e.level == level && e.source == "sync") out.push_back(e.message);
    return out;
  }
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& e : events_->named(kTradeSyncProgressEvent)) {
      EXPECT_EQ(e.target, "dashboard");
      out.push_back(e.payload);
    }
    return out;
  }

  // The declaration order carries the lifetimes: clock_ holds a reference to io_ and server_ one
  // to *clock_, so each must come after what it refers to. Members go in reverse order, so deps_
  // lets go of its stores before dir_ goes away.
  test::TempDir dir_;
  asio::io_context io_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(io_);
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>(*clock_);
  std::shared_ptr<test::FakeEventSink> events_ = std::make_shared<test::FakeEventSink>();
  SyncDeps deps_;
};

TEST(SyncExcludedKeys, ExactNamesOnly) {
  for (const char* k :
       {"apiToken", "refreshToken", "robloxId", "userName", "authProvider", "apiBase", "syncRestoreHandled"})
    EXPECT_TRUE(is_sync_excluded_key(k)) << k;
  // The near misses differ by case, by a trailing space and by one extra letter, so neither a
  // case-insensitive nor a prefix comparison would pass.
  for (const char* k : {"apitoken", "apiToken ", "overlayTheme", "", "userNames"})
    EXPECT_FALSE(is_sync_excluded_key(k)) << k;
}

TEST_F(SyncTasks, BurstOfChangesIsBackedUpOnceAfterTheQuietTime) {
  sign_in();
  spawn(settings_backup_loop(deps_));
  // The changes are stamped at 0, 300, ... 2700 ms and the loop leaves the clock at 3000. The
  // burst outlasts the 2 s quiet time, so a loop that counted from the first change would save at
  // 2000, in the middle of it. Counting from the last one puts the save between 4700 and 5200.
  for (int i = 0; i < 10; ++i) {
    deps_.sync->stamp_settings_changed(clock_->now_ms());
    clock_->advance(300);
  }
  const std::int64_t last = clock_->now_ms() - 300;
  clock_->advance(5000);
  ASSERT_EQ(server_->puts.size(), 1u);
  const auto& [at, payload] = server_->puts[0];
  EXPECT_GE(at - last, 2000);
  EXPECT_LE(at - last, 2500);
  // Defaults included, account keys never.
  EXPECT_TRUE(payload.contains("overlayOpacity"));
  for (const char* k : {"apiToken", "refreshToken", "robloxId", "userName", "authProvider", "apiBase"})
    EXPECT_FALSE(payload.contains(k)) << k;
  EXPECT_EQ(log_lines("info"), std::vector<std::string>{"Settings backed up"});
}

TEST_F(SyncTasks, ChangeWhileSignedOutIsDroppedNotSentLater) {
  spawn(settings_backup_loop(deps_));
  deps_.sync->stamp_settings_changed(clock_->now_ms());
  // Three seconds exceed the quiet time, so the loop handles the change while no token is set and
  // discards it. The ten seconds after signing in would reveal a change that had only been held
  // back.
  clock_->advance(3000);
  sign_in();
  clock_->advance(10000);
  EXPECT_TRUE(server_->puts.empty());
  deps_.sync->stamp_settings_changed(clock_->now_ms());
  clock_->advance(3000);
  EXPECT_EQ(server_->puts.size(), 1u);
}

TEST_F(SyncTasks, OutageBacksOffWithOneWarningAndSuccessResets) {
  sign_in();
  server_->fail = "sync/settings PUT 503 Service Unavailable";
  spawn(settings_backup_loop(deps_));
  deps_.sync->stamp_settings_changed(clock_->now_ms());
  clock_->advance(250'000);
  ASSERT_GE(server_->puts.size(), 8u);
  // The delay doubles from 2 s and is cut to 60 s where the next step would be 64. The first
  // attempt comes about 2 s after the change and these seven gaps add up to 182 s, so the 250 s
  // above cover all eight attempts even with half a second of slack on each.
  const std::int64_t expected_gaps[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (std::size_t i = 0; i < std::size(expected_gaps); ++i) {
    const auto gap = server_->puts[i + 1].first - server_->puts[i].first;
    EXPECT_GE(gap, expected_gaps[i]) << "retry " << i;
    EXPECT_LE(gap, expected_gaps[i] + 500) << "retry " << i;
  }
  EXPECT_EQ(log_lines("warn"),
            std::vector<std::string>{"Settings backup failed: sync/settings PUT 503 Service Unavailable"});

  server_->fail.reset();
  // This is longer than the largest delay, so the pending retry is certain to fall inside it and
  // succeed.
  clock_->advance(61'000);
  EXPECT_EQ(log_lines("info"), std::vector<std::string>{"Settings backed up"});
  // A new outage starts again at 2 s, with its own warning.
  server_->fail = "down";
  // With the list emptied, entries 0 and 1 are the first attempt and first retry of the new
  // outage. A delay left at 60 s would not produce a second entry within these 5 s.
  server_->puts.clear();
  deps_.sync->stamp_settings_changed(clock_->now_ms());
  clock_->advance(5000);
  ASSERT_GE(server_->puts.size(), 2u);
  EXPECT_LE(server_->puts[1].first - server_->puts[0].first, 2500);
  EXPECT_EQ(log_lines("warn").size(), 2u);
}

TEST_F(SyncTasks, BacklogGoesInBatchesOfHundredEachMarked) {
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(deps_.trades->record_completed_trade(trade(i)));
  sign_in();
  spawn(trade_upload_loop(deps_));
  clock_->advance(1000);
  EXPECT_TRUE(server_->uploads.empty()) << "the first attempt waits for a wake-up or 60 s";
  deps_.sync->wake_upload();
  // No time passes here, so all three batches, 100 + 100 + 50, must go out on the single wake-up.
  clock_->settle();
  ASSERT_EQ(server_->uploads.size(), 3u);
  EXPECT_EQ(server_->uploads[0].second, 100u);
  EXPECT_EQ(server_->uploads[1].second, 100u);
  EXPECT_EQ(server_->uploads[2].second, 50u);
  EXPECT_EQ(server_->uploads[2].first, server_->uploads[0].first) << "one after the other, without waiting";
  EXPECT_TRUE(deps_.trades->pending_trades(10).value().empty());
  EXPECT_EQ(log_lines("info"),
            (std::vector<std::string>{"Uploaded 100 trade(s) to server", "Uploaded 100 trade(s) to server",
                                      "Uploaded 50 trade(s) to server"}));
  // Without a wake-up the loop looks again after 60 s.
  ASSERT_TRUE(deps_.trades->record_completed_trade(trade(999)));
  // The wait started when the backlog was done. At 59 s it is still running, and the next step
  // reaches 61 s, just past its end.
  clock_->advance(59'000);
  EXPECT_EQ(server_->uploads.size(), 3u);
  clock_->advance(2'000);
  EXPECT_EQ(server_->uploads.size(), 4u);
}

TEST_F(SyncTasks, RefusedMarkingKeepsTheBatchPendingUntilTheNextWait) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(deps_.trades->record_completed_trade(trade(i)));
  {
    auto db = SqliteDb::open_read_write(dir_.path() / "trade-history.db");
    ASSERT_TRUE(db);
    // The trigger makes every UPDATE on the table fail while reading still works. The upload
    // therefore succeeds and only the marking afterwards is refused.
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE UPDATE ON trades BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  sign_in();
  spawn(trade_upload_loop(deps_));
  deps_.sync->wake_upload();
  clock_->settle();
  // A batch that could not be marked is still pending. If the loop fetched the next batch at once
  // it would get the same three trades and send them over and over within one settle().
  ASSERT_EQ(server_->uploads.size(), 1u);
  const auto warns = log_lines("warn");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("Failed to mark trades uploaded: ")) << warns[0];
  EXPECT_NE(warns[0].find("refused"), std::string::npos);
  EXPECT_EQ(log_lines("info"), std::vector<std::string>{"Uploaded 3 trade(s) to server"});
  EXPECT_EQ(deps_.trades->pending_trades(10).value().size(), 3u);
  clock_->advance(60'500);
  EXPECT_EQ(server_->uploads.size(), 2u) << "sent again after the next wait";
}

TEST_F(SyncTasks, UploadFailureAndSignedOutSendNothingMore) {
  ASSERT_TRUE(deps_.trades->record_completed_trade(trade(1)));
  spawn(trade_upload_loop(deps_));
  // The wake-up is used up while signed out, so signing in alone sends nothing and the test has to
  // wake the loop again below.
  deps_.sync->wake_upload();
  clock_->settle();
  EXPECT_TRUE(server_->uploads.empty()) << "signed out";
  sign_in();
  server_->fail = "sync/trades POST 502 Bad Gateway";
  deps_.sync->wake_upload();
  clock_->settle();
  // A failed upload ends the round: one attempt, one warning, and the trade stays pending for a
  // later wait.
  EXPECT_EQ(server_->uploads.size(), 1u);
  EXPECT_EQ(log_lines("warn"),
            std::vector<std::string>{"Trade upload failed: sync/trades POST 502 Bad Gateway (will retry)"});
  EXPECT_EQ(deps_.trades->pending_trades(10).value().size(), 1u);
}

TEST_F(SyncTasks, StartupOffersTheBackupOrRecordsThatThereIsNone) {
  sign_in();
  server_->backup = SettingsBackup{Json{{"overlayTheme", "rose"}}, "2026-12-19T18:00:00.000Z"};
  spawn(sync_startup_task(deps_));
  clock_->advance(600);
  auto offers = events_->named(kSyncRestoreEvent);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].target, "dashboard");
  EXPECT_EQ(to_json(offers[0].payload),
            R"({"payload":{"overlayTheme":"rose"},"updatedAt":"2026-12-19T18:00:00.000Z"})");
  EXPECT_TRUE(deps_.settings->get("syncRestoreHandled").is_null()) << "offered again next start until answered";

  // No backup on the server (404): recorded, and not asked again.
  server_->backup.reset();
  // Each spawn stands for another program start over the same settings. The second start gets an
  // empty answer and stores the flag; the third finds the flag and must not ask the server.
  spawn(sync_startup_task(deps_));
  clock_->advance(600);
  EXPECT_EQ(deps_.settings->get("syncRestoreHandled"), Json(true));
  const int gets = server_->settings_gets;
  spawn(sync_startup_task(deps_));
  clock_->advance(600);
  EXPECT_EQ(server_->settings_gets, gets);
  EXPECT_TRUE(server_->page_requests.empty()) << "the store file existed: no backfill";
}

TEST_F(SyncTasks, StartupWithoutSignInWithinThirtySecondsDoesNothing) {
  // With this flag set a sign-in in time would start a backfill, so the empty page_requests at the
  // end proves that the task gave up. The two steps add up to 31 s, just past the 30 s it waits.
  deps_.trade_db_missing = true;
  spawn(sync_startup_task(deps_));
  clock_->advance(29'000);
  clock_->advance(2'000);
  sign_in();
  clock_->advance(10'000);
  EXPECT_EQ(server_->settings_gets, 0);
  EXPECT_TRUE(server_->page_requests.empty());
}

TEST_F(SyncTasks, FreshInstallationBackfillsWithItsProgressEvents) {
  deps_.trade_db_missing = true;
  deps_.settings->set("syncRestoreHandled", true);
  const auto item = [](int n) { return TradeBackupItem{"id" + std::to_string(n), 100 + n, trade(n)}; };
  // The middle page is empty but has a cursor, so it must not end the run; only the missing cursor
  // on the last page does. The last page also repeats item 1, which makes four trades received but
  // three stored.
  server_->pages = {TradeBackupPage{{item(1), item(2)}, 4, 50}, TradeBackupPage{{}, 4, 40},
                    TradeBackupPage{{item(3), item(1)}, 4, std::nullopt}};
  spawn(sync_startup_task(deps_));
  // The task starts signed out and has to notice the token by itself within the 200 ms that follow
  // the sign-in.
  clock_->advance(400);
  sign_in();
  clock_->advance(200);
  EXPECT_EQ(server_->settings_gets, 0) << "syncRestoreHandled: no lookup";
  ASSERT_EQ(server_->page_requests.size(), 3u);
  EXPECT_EQ(server_->page_requests[0], (std::pair<std::uint32_t, std::optional<std::int64_t>>{200, std::nullopt}));
  EXPECT_EQ(server_->page_requests[1].second, 50);
  EXPECT_EQ(server_->page_requests[2].second, 40);
  std::vector<std::string> seq;
  for (const auto& p : progress()) seq.push_back(to_json(p));
  // The total is known only once the first page is in, so 0 of 4 is reported before that page is
  // counted. Each page then adds one event, the empty one included: 2, 2, 4.
  EXPECT_EQ(seq, (std::vector<std::string>{R"({"downloaded":0,"status":"starting","total":0})",
                                           R"({"downloaded":0,"status":"downloading","total":4})",
                                           R"({"downloaded":2,"status":"downloading","total":4})",
                                           R"({"downloaded":2,"status":"downloading","total":4})",
                                           R"({"downloaded":4,"status":"downloading","total":4})",
                                           R"({"downloaded":4,"status":"done","total":4})"}));
  EXPECT_EQ(deps_.trades->count_trades().value(), 3);
  EXPECT_TRUE(deps_.trades->pending_trades(10).value().empty()) << "backfilled rows count as uploaded";
  EXPECT_FALSE(deps_.sync->is_backfill_running());
  EXPECT_EQ(log_lines("info").back(), "Trade backfill complete — 4 / 4 trades");
}

TEST_F(SyncTasks, BackfillEndsOnACursorThatDoesNotMoveBack) {
  sign_in();
  const auto item = [](int n) { return TradeBackupItem{"id" + std::to_string(n), 100 + n, trade(n)}; };
  // After a first cursor of 50, both an equal one and a higher one must stop the run. The third
  // page is there only to show that it is not requested.
  for (std::int64_t second_cursor : {std::int64_t{50}, std::int64_t{70}}) {
    events_->clear();
    server_->pages = {TradeBackupPage{{item(1)}, 9, 50}, TradeBackupPage{{item(2)}, 9, second_cursor},
                      TradeBackupPage{{item(3)}, 9, 10}};
    server_->page_requests.clear();
    ASSERT_TRUE(start_trade_backfill(io_.get_executor(), deps_));
    // Nothing has been polled between the two calls, so the first must claim the running state
    // before its task gets to run.
    EXPECT_FALSE(start_trade_backfill(io_.get_executor(), deps_)) << "one backfill at a time";
    clock_->settle();
    EXPECT_EQ(server_->page_requests.size(), 2u) << second_cursor;
    auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "error");
    // The trade on the page with the bad cursor still counts. In the second round both ids are
    // already stored and the number is again 2, because it counts trades received, not new rows.
    EXPECT_EQ(events.back()["downloaded"], 2);
    EXPECT_TRUE(events.back()["message"].is_string());
    EXPECT_FALSE(deps_.sync->is_backfill_running());
  }
  EXPECT_EQ(log_lines("warn").size(), 2u) << "one warning each";
}

// A server whose cursor creeps back one millisecond per page would keep a backfill going
// for about as many pages as there are milliseconds since 1970.
TEST_F(SyncTasks, BackfillOfACreepingCursorEndsWithOneLine) {
  sign_in();
  // Each cursor is lower than the one before, so the check for a cursor that moves back does not
  // help and two other limits must end the run. In the second case a trade comes on pages 1, 4, 7
  // and so on up to 10000. That never leaves three empty pages in a row and gives 3334 trades,
  // more than the total of 5 the server claims.
  const struct {
    const char* what;
    int trade_every;  // pages with one (already stored) trade: every n-th; 0 = none
    std::size_t pages;
    const char* line;
  } cases[] = {
      {"only empty pages", 0, 3, "Trade backfill stopped after 3 empty pages in a row — 0 / 5 trades"},
      {"two empty pages, then one trade", 3, 10'000,
       "Trade backfill stopped after 10000 pages in this run — 3334 / 5 trades"},
  };
  for (const auto& k : cases) {
    deps_.log->clear();
    events_->clear();
    server_->page_requests.clear();
    int served = 0;
    server_->endless = [&](std::optional<std::int64_t> before) {
      TradeBackupPage page{{}, 5, before.value_or(1'700'000'000'000) - 1};
      // With trade_every at 0 the condition stops at its first part, which also avoids a modulo by
      // zero. The id is the same each time, so the store does not grow with the pages.
      if (k.trade_every && served++ % k.trade_every == 0) page.trades.push_back({"same", 7, trade(1)});
      return page;
    };
    ASSERT_TRUE(start_trade_backfill(io_.get_executor(), deps_)) << k.what;
    clock_->settle();
    EXPECT_EQ(server_->page_requests.size(), k.pages) << k.what;
    EXPECT_EQ(log_lines("warn"), std::vector<std::string>{k.line}) << k.what;
    EXPECT_TRUE(log_lines("info").empty()) << k.what;
    ASSERT_FALSE(progress().empty());
    // Reaching a limit counts as a normal end for the dashboard; only the log has the warning.
    EXPECT_EQ(progress().back()["status"], "done") << k.what;
    EXPECT_FALSE(deps_.sync->is_backfill_running()) << k.what;
  }
  // The function refers to locals of the loop that no longer exist, so it must not stay callable.
  server_->endless = nullptr;
}

TEST_F(SyncTasks, BackfillWhileSignedOutReportsTheError) {
  server_->fail = "not authenticated";
  // The start is accepted without a token. The failure arrives with the first page request, before
  // a total is known, so no downloading event comes between starting and error.
  ASSERT_TRUE(start_trade_backfill(io_.get_executor(), deps_));
  clock_->settle();
  std::vector<std::string> seq;
  for (const auto& p : progress()) seq.push_back(to_json(p));
  EXPECT_EQ(seq,
            (std::vector<std::string>{R"({"downloaded":0,"status":"starting","total":0})",
                                      R"({"downloaded":0,"message":"not authenticated","status":"error","total":0})"}));
  EXPECT_EQ(log_lines("warn"), std::vector<std::string>{"Trade backfill page failed: not authenticated"});
}

}  // namespace
}  // namespace vesko
