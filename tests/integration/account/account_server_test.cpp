// The account-server client and the sync tasks against the fake account server on
// 127.0.0.1, over the real HTTP client.
#include <gtest/gtest.h>

#include <future>

#include <httplib.h>

#include "account/auth.h"
#include "account/sync_client.h"
#include "account/sync_manager.h"
#include "fake_vendor/fake_vendor.h"
#include "support/fake_event_sink.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

// Runs a coroutine on the runtime's io context and blocks the calling thread until it ends. An
// exception thrown inside the task is rethrown here by get(), so it fails the test that waits. The
// calling thread must not be one the task needs to make progress.
template <class T>
T wait_task(Runtime& rt, Task<T> task) {
  std::promise<T> done;
  auto fut = done.get_future();
  // The handler holds `done` by reference, so this frame has to stay alive until a result is set;
  // the blocking get() below sees to that.
  asio::co_spawn(rt.io(), std::move(task), [&](std::exception_ptr e, T v) {
    if (e)
      done.set_exception(e);
    else
      done.set_value(std::move(v));
  });
  return fut.get();
}

// Each test gets its own server, folders, settings and runtime. The settings store is shared:
// sign-in writes the account's values into the same store that the client is given.
class AccountServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(vendor_.start(), 0);
    settings_ = SettingsStore::load(app_.path() / "settings.json", std::make_shared<test::FakeSecretProtector>());
    client_ = make_client(sync_http_client);
  }
  void TearDown() override {
    vendor_.stop();
    runtime_.stop();
  }

  // The factory is a parameter so that a test can swap in an HTTP client with other limits and
  // keep the same settings, server and runtime.
  std::shared_ptr<SyncClient> make_client(HttpClientFactory factory) {
    SyncClientOptions o;
    o.settings = settings_;
    o.base_url = [this] { return vendor_.base_url() + "/"; };
    o.make_client = std::move(factory);
    o.run = blocking_http_runner(runtime_);
    return std::make_shared<SyncClient>(std::move(o));
  }

  httplib::Client control() { return httplib::Client("127.0.0.1", vendor_.port()); }
  // Without a path the parameter is left out of the request. The 2500 ms delay goes with every
  // kind; it is longer than the 1 s time-out used for the silent server. A failed ASSERT leaves
  // only this helper, not the calling test.
  void fault(const std::string& kind, const std::string& path = "") {
    auto r =
        control().Post("/__fake/account/fault?kind=" + kind + (path.empty() ? "" : "&path=" + path) + "&delay_ms=2500");
    ASSERT_TRUE(r && r->status == 200);
  }
  // Gives a null Json when the request itself fails, so a comparison with an expected number then
  // fails.
  Json state() {
    auto r = control().Get("/__fake/account/state");
    return r ? *parse_json(r->body) : Json();
  }
  // Plays the browser: the login address to the callback URL, handed to the flow.
  void sign_in() {
    const std::string login = flow_.begin("https://service.example");
    // The login address is itself a URL with characters such as ":" and "/", so it is encoded to
    // arrive as one query value.
    auto r = control().Get("/__fake/sign-in?login=" + httplib::detail::encode_query_param(login));
    ASSERT_TRUE(r && r->status == 200);
    ASSERT_EQ(flow_.handle_callback(r->body, *settings_, &events_, nullptr), SignInFlow::Outcome::SignedIn) << r->body;
  }

  // Declaration order matters: vendor_ is built from vendor_root_, and members are destroyed in
  // reverse, so the client and settings go before the runtime and the folders last.
  test::TempDir vendor_root_, app_;
  fake::FakeVendor vendor_{vendor_root_.path()};
  Runtime runtime_{2, 2};
  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<SyncClient> client_;
  SignInFlow flow_;
  test::FakeEventSink events_;
};

TEST_F(AccountServerTest, SignInThenBackupRestoreAndRenewal) {
  sign_in();
  EXPECT_EQ(settings_->get("userName"), "Fake Player");
  EXPECT_EQ(settings_->get("robloxId"), "4242");

  // Two levels of result: the call succeeds, yet the optional inside is empty because nothing has
  // been stored.
  auto none = wait_task(runtime_, client_->fetch_settings_backup());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(wait_task(runtime_, client_->put_settings_backup(Json{{"overlayTheme", "rose"}})));
  auto back = wait_task(runtime_, client_->fetch_settings_backup());
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->payload, Json({{"overlayTheme", "rose"}}));

  // The token expires once: renewed with the rotating refresh token, the call goes through.
  const std::string old_refresh = settings_->get("refreshToken").get<std::string>();
  fault("unauthorized-once", "/api/sync/settings");
  ASSERT_TRUE(wait_task(runtime_, client_->fetch_settings_backup()));
  // A changed refresh token shows that the renewal was written back to the settings, not just used
  // for the repeated call.
  EXPECT_NE(settings_->get("refreshToken").get<std::string>(), old_refresh);
}

TEST_F(AccountServerTest, FaultsAreAnsweredAsTexts) {
  sign_in();
  fault("server-error", "/api/sync/trades");
  EXPECT_EQ(wait_task(runtime_, client_->delete_trade_backup()).error(), "sync/trades DELETE 503 Service Unavailable");

  // A redirect to another host is not followed: the token stays with this server.
  fault("redirect", "/api/sync/settings");
  auto redirected = wait_task(runtime_, client_->fetch_settings_backup());
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error(), "sync/settings GET 302 Found");
  EXPECT_EQ(state()["authorizations"], 0);
  // Cleared because the next case puts a different fault on the same path.
  control().Post("/__fake/account/clear-faults");

  // A body over 64 MiB fails instead of filling memory.
  fault("oversize", "/api/sync/settings");
  auto big = wait_task(runtime_, client_->fetch_settings_backup());
  EXPECT_FALSE(big);
  control().Post("/__fake/account/clear-faults");

  // A silent server: the client's time-out ends the call.
  auto quick = make_client([] {
    HttpClientOptions o;
    o.user_agent = "Vesko-Desktop";
    o.timeout = 1s;
    o.follow_redirects = false;
    return make_http_client(o);
  });
  fault("timeout", "/api/sync/settings");
  EXPECT_FALSE(wait_task(runtime_, quick->fetch_settings_backup()));
}

TEST_F(AccountServerTest, UploadAndBackfillRoundTrip) {
  sign_in();
  std::vector<TradeBackupItem> items;
  for (int i = 0; i < 450; ++i)
    items.push_back(
        {"id" + std::to_string(1000 + i), 1'700'000'000'000 + i, Json{{"type", "trade_completed"}, {"n", i}}});
  ASSERT_TRUE(wait_task(runtime_, client_->upload_trades(items)));
  EXPECT_EQ(state()["trades"], 450);

  SyncDeps deps;
  deps.settings = settings_;
  deps.trades = std::make_shared<TradeStore>(app_.path() / "trade-history.db");
  deps.sync = std::make_shared<SyncState>();
  deps.log = std::make_shared<AppLog>();
  auto events = std::make_shared<test::FakeEventSink>();
  deps.events = events;
  deps.server = client_;
  deps.clock = system_sync_clock();
  ASSERT_TRUE(start_trade_backfill(runtime_.executor(), deps));
  ASSERT_TRUE(events->wait_for(kTradeSyncProgressEvent, 5, 20s));
  // Five events need not include the last one, so this waits for the run to end, at most 200 × 50
  // ms = 10 s, before the final event is read.
  for (int i = 0; i < 200 && deps.sync->is_backfill_running(); ++i) std::this_thread::sleep_for(50ms);
  auto last = events->named(kTradeSyncProgressEvent).back().payload;
  // Compared as whole text, so an extra field would fail too.
  EXPECT_EQ(to_json(last), R"({"downloaded":450,"status":"done","total":450})");
  EXPECT_EQ(deps.trades->count_trades().value(), 450);

  // A server whose cursor stands still: the backfill ends with an error instead of looping.
  for (const char* kind : {"cursor-repeat", "cursor-rise"}) {
    // Drops the earlier events, so that back() below cannot return the "done" of the run before.
    events->clear();
    fault(kind, "/api/sync/trades");
    ASSERT_TRUE(start_trade_backfill(runtime_.executor(), deps));
    for (int i = 0; i < 200 && deps.sync->is_backfill_running(); ++i) std::this_thread::sleep_for(50ms);
    // The wait also ends when its 10 s are used up, so this tells a finished run from one still
    // looping.
    ASSERT_FALSE(deps.sync->is_backfill_running()) << kind;
    EXPECT_EQ(events->named(kTradeSyncProgressEvent).back().payload["status"], "error") << kind;
    control().Post("/__fake/account/clear-faults");
  }
}

}  // namespace
}  // namespace vesko
