// The account commands through the real dispatcher, against a scripted account server.
#include <gtest/gtest.h>

#include "account/account_module.h"

#include <chrono>
#include <cstdio>
#include "commands/command_dispatcher.h"
#include "settings/settings_module.h"
#include "support/fake_desktop.h"
#include "support/fake_event_sink.h"
#include "support/fake_secret_protector.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"
#include "unit/account/account_support.h"
#include "unit/commands/command_fixture.h"

namespace vesko {
namespace {

using test::answer;

// Records lie one millisecond apart, so trade(3) is stamped 1'700'000'000'003 and a higher n is a
// newer trade. The extra member n lets a test read the order off the answer.
Json trade(int n) { return Json{{"type", "trade_completed"}, {"timestamp", 1'700'000'000'000 + n}, {"n", n}}; }

// Wires a real AccountModule, settings module, trade store and dispatcher together, with fakes
// only at the edges: windows, opener, secret protector and HTTP. A test drives a command through
// call(), then looks at the answer, the stores in parts_, the events recorded by windows_ and the
// log. The server's answers are steered through settings_body_ and delete_status_.
class AccountCommands : public ::testing::Test {
 protected:
  AccountCommands() : runtime_(2, 1) {
    windows_.add_window("dashboard");
    windows_.add_window("overlay");
    // The handler goes through this fixture, so a test can change the server's next answer after
    // the module has been built.
    http_ = std::make_shared<test::ScriptedHttp>([this](const HttpRequest& r) { return serve(r); });
    log_->set_keeping(true);
    settings_module_ =
        std::make_unique<SettingsModule>(dir_.path(), std::make_shared<test::FakeSecretProtector>(), log_, windows_);
    // Records the key of each reported change under mu_, so a test can compare what observers
    // heard with the events the pages received.
    settings_module_->on_changed([this](const std::string& key) {
      std::lock_guard lk(mu_);
      observed_.push_back(key);
    });
    parts_.settings = settings_module_->store();
    // The account module gets the settings module's apply, not just the bare store, so a restore
    // also reaches the observers and the windows.
    parts_.apply_settings = [this](std::vector<std::pair<std::string, Json>> entries) {
      return settings_module_->apply(std::move(entries));
    };
    parts_.trades = std::make_shared<TradeStore>(dir_.path() / "trade-history.db");
    parts_.sync = std::make_shared<SyncState>();
    parts_.log = log_;
    AccountServices s;
    s.runtime = &runtime_;
    // The deleter does nothing because windows_ is a member of the fixture; an owning pointer
    // would delete it a second time.
    s.events = std::shared_ptr<platform::EventSink>(&windows_, [](platform::EventSink*) {});
    s.opener = &opener_;
    // A loopback address may use plain http and still carry tokens. Nothing is really contacted,
    // since the requests go to the scripted client.
    s.account_base_url = [] { return std::string("http://127.0.0.1:9/"); };
    s.login_base = "https://service.example";
    auto http = http_;
    // Hands out the same client on each call, so http_->requests() sees the traffic of the whole
    // test.
    s.sync_client_factory = [http]() -> std::expected<std::shared_ptr<HttpClient>, std::string> { return http; };
    module_ = std::make_unique<AccountModule>(parts_, std::move(s));
    // The commands must be registered before the registry is moved into the dispatcher.
    CommandRegistry registry;
    module_->register_commands(registry);
    dispatcher_ = std::make_unique<commands::CommandDispatcher>(std::move(registry), &runtime_);
  }
  // Runs before the members are destroyed, so no background work is left that could touch the
  // module, the stores or the mutex while they go away.
  ~AccountCommands() override { runtime_.stop(); }

  // Runs one command through the dispatcher and returns its result. Without further arguments it
  // sends an empty object from the dashboard window.
  CommandResult call(const std::string& command, const Json& args = Json::object(),
                     const std::string& window = "dashboard") {
    return commands::test::call_once(*dispatcher_, command, args, window);
  }
  static Json ok(const CommandResult& r) { return commands::test::ok_of(r); }
  static std::string err(const CommandResult& r) { return commands::test::err_of(r); }

  // The order of the checks matters: a settings address is answered first whatever its method,
  // then any DELETE, then a trade page, which is recognised by the question mark of its query.
  // Anything else gets 500, so an unexpected request shows up as a failure.
  std::expected<HttpResponse, std::string> serve(const HttpRequest& r) {
    std::lock_guard lk(mu_);
    if (r.url.find("/api/sync/settings") != std::string::npos) {
      // No body stands for an account without a backup, which the client reports as a missing
      // backup and not as an error.
      if (!settings_body_) return answer(404);
      return answer(200, *settings_body_);
    }
    if (r.method == "DELETE") return answer(delete_status_);
    if (r.url.find("/api/sync/trades?") != std::string::npos) {
      // Counts the downloaded pages. The answer is empty and has no cursor, so a download ends
      // after one page.
      ++pages_;
      return answer(200, R"({"trades":[],"total":0})");
    }
    return answer(500);
  }
  // Stores only the bearer token and no refresh token; a non-empty apiToken is what makes the
  // commands count as authenticated.
  void sign_in() { parts_.settings->set("apiToken", "tok"); }
  std::vector<vesko::test::FakeEvent> events(std::string_view name) {
    std::vector<vesko::test::FakeEvent> out;
    for (const auto& e : windows_.events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  // Level, source and the full message text must match exactly, so changing the wording of a sync
  // log line breaks these tests.
  bool logged(std::string_view level, std::string_view message) {
    for (const auto& e : log_->entries())
      if (e.level == level && e.source == "sync" && e.message == message) return true;
    return false;
  }

  vesko::test::TempDir dir_;
  Runtime runtime_;
  vesko::test::FakeWindowHost windows_;
  vesko::test::FakeOpener opener_;
  std::shared_ptr<AppLog> log_ = std::make_shared<AppLog>();
  std::unique_ptr<SettingsModule> settings_module_;
  AccountParts parts_;
  // Guards observed_ and, inside serve, the members that script the server. It is not recursive,
  // so a test must release it before it calls a command that reaches serve or an observer.
  std::mutex mu_;
  std::vector<std::string> observed_;  // keys the settings observers were told of
  std::optional<std::string> settings_body_;
  long delete_status_ = 200;
  int pages_ = 0;
  std::shared_ptr<test::ScriptedHttp> http_;
  std::unique_ptr<AccountModule> module_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
};

TEST_F(AccountCommands, TradeHistoryNewestFirstAtMostTwoThousand) {
  // An empty store answers an empty array, not null.
  EXPECT_EQ(ok(call("get_trade_history")), Json::array());
  // Three records more than the limit of 2,000, so the cut becomes visible.
  for (int i = 0; i < 2003; ++i) ASSERT_TRUE(parts_.trades->record_completed_trade(trade(i)));
  Json list = ok(call("get_trade_history"));
  ASSERT_EQ(list.size(), 2000u);
  EXPECT_EQ(list[0]["n"], 2002);
  // The newest record has n 2002 and the list holds 2,000, so the last one is 2002 - 1999 = 3; the
  // records 0, 1 and 2 are left out.
  EXPECT_EQ(list[1999]["n"], 3);
  // The status counts what is stored, not what the history command returns, so it still says 2003.
  EXPECT_EQ(to_json(ok(call("sync_backfill_status"))), R"({"inProgress":false,"localTradeCount":2003})");
}

TEST_F(AccountCommands, ClearTradeHistoryEmptiesBothSidesOrLogsTheServerFailure) {
  ASSERT_TRUE(parts_.trades->record_completed_trade(trade(1)));
  // Not signed in: the local history is cleared and the command succeeds, while the server side is
  // only a warning in the log.
  EXPECT_EQ(ok(call("clear_trade_history")), Json(nullptr));
  EXPECT_EQ(parts_.trades->count_trades().value(), 0);
  EXPECT_TRUE(logged("warn", "Trade history cleared locally; server clear failed: not authenticated"));
  // The missing token is noticed before anything is sent.
  EXPECT_EQ(http_->requests().size(), 0u);

  sign_in();
  ASSERT_TRUE(parts_.trades->record_completed_trade(trade(2)));
  EXPECT_EQ(ok(call("clear_trade_history")), Json(nullptr));
  EXPECT_TRUE(logged("info", "Trade history cleared (local + server)"));
  // A refusal by the server does not fail the command either; the answer stays null and the status
  // line ends up in the warning.
  delete_status_ = 503;
  EXPECT_EQ(ok(call("clear_trade_history")), Json(nullptr));
  EXPECT_TRUE(
      logged("warn", "Trade history cleared locally; server clear failed: sync/trades DELETE 503 Service Unavailable"));
}

TEST_F(AccountCommands, PeekAndApplyTheServerSettings) {
  EXPECT_EQ(err(call("sync_peek_server_settings")), "not authenticated");
  sign_in();
  // Without a backup a peek succeeds and says so, whereas applying one is an error.
  EXPECT_EQ(to_json(ok(call("sync_peek_server_settings"))), R"({"hasBackup":false})");
  EXPECT_EQ(err(call("sync_apply_settings_restore")), "No server backup");

  // An array is valid as a backup's payload when decoded, but it cannot be applied as settings.
  settings_body_ = R"({"payload":[1],"updatedAt":"t"})";
  EXPECT_EQ(err(call("sync_apply_settings_restore")), "Server returned non-object payload");
  // The failed restore has not marked the offer as handled, so it can still be answered.
  EXPECT_TRUE(parts_.settings->get("syncRestoreHandled").is_null());

  // Five keys, of which apiBase and apiToken must not be taken from a backup. The key apitoken
  // differs in case and is therefore an ordinary setting.
  settings_body_ =
      R"({"payload":{"overlayTheme":"rose","apiBase":"https://evil.example","overlayOpacity":50,"apitoken":"x","apiToken":"y"},"updatedAt":"2026-12-19T18:00:00.000Z"})";
  // The peek shows the payload whole, including the two keys that a restore leaves out; the
  // members come out sorted by name.
  EXPECT_EQ(
      to_json(ok(call("sync_peek_server_settings"))),
      R"({"hasBackup":true,"payload":{"apiBase":"https://evil.example","apiToken":"y","apitoken":"x","overlayOpacity":50,"overlayTheme":"rose"},"updatedAt":"2026-12-19T18:00:00.000Z"})");
  // Three of the five keys are applied: apitoken, overlayOpacity and overlayTheme.
  EXPECT_EQ(to_json(ok(call("sync_apply_settings_restore"))), R"({"applied":3})");
  std::vector<std::string> changed;
  for (const auto& e : events("setting-changed")) changed.push_back(to_json(e.payload));
  // The three applied keys plus the syncRestoreHandled mark, each announced once and in sorted
  // order. The two withheld keys cause no event.
  EXPECT_EQ(changed, (std::vector<std::string>{
                         R"({"key":"apitoken","value":"x"})", R"({"key":"overlayOpacity","value":50})",
                         R"({"key":"overlayTheme","value":"rose"})", R"({"key":"syncRestoreHandled","value":true})"}));
  EXPECT_EQ(parts_.settings->get("apiBase"), Json(""));
  // Still the token of the signed-in user, not the "y" of the backup.
  EXPECT_EQ(parts_.settings->get("apiToken"), Json("tok"));
  EXPECT_EQ(parts_.settings->get("syncRestoreHandled"), Json(true));
  EXPECT_EQ(parts_.sync->settings_changed_at->load(), 0) << "a restore is not itself backed up";

  // Cleared by hand, so that the true below can only come from the dismiss command.
  parts_.settings->set("syncRestoreHandled", false);
  EXPECT_EQ(ok(call("sync_dismiss_settings_restore")), Json(nullptr));
  EXPECT_EQ(parts_.settings->get("syncRestoreHandled"), Json(true));
}

// A restore writes settings.json once, tells the pages and the observers only of the keys
// it changed, and takes no backup of more than 1,000 keys or 1 MiB.
TEST_F(AccountCommands, ARestoreIsOneWriteOfItsChangedKeys) {
  sign_in();
  // Builds a backup of keys + 2 settings, because overlayOpacity and overlayTheme come on top.
  // With a pad, the theme is a text of that many characters, which makes the body large without
  // adding keys.
  const auto backup_of = [](int keys, std::size_t pad = 0) {
    Json payload = Json::object();
    for (int i = 0; i < keys; ++i) payload["k" + std::to_string(i)] = i;
    payload["overlayOpacity"] = 92;  // the value it already holds
    payload["overlayTheme"] = std::string(pad, 'x').empty() ? Json("rose") : Json(std::string(pad, 'x'));
    return to_json(Json{{"payload", payload}, {"updatedAt", "t"}});
  };
  // The totals include the two extra settings: 2998 + 2 = 3000 and 999 + 2 = 1001. The last case
  // has only three keys, but its theme alone fills 1 MiB, so the whole body lies above that.
  const struct {
    const char* what;
    int keys;
    std::size_t pad;
    const char* error;  // null: applied
  } refused[] = {
      {"3,000 keys", 2998, 0, "The server's settings backup holds too many settings (3000; at most 1000)"},
      {"1,001 keys", 999, 0, "The server's settings backup holds too many settings (1001; at most 1000)"},
      {"over 1 MiB", 1, std::size_t{1} << 20, nullptr},
  };
  for (const auto& k : refused) {
    {
      // Held only while the body is replaced. The server's handler takes the same mutex, so
      // keeping it during the call below would block the request.
      std::lock_guard lk(mu_);
      settings_body_ = backup_of(k.keys, k.pad);
    }
    const std::uint64_t writes = parts_.settings->writes();
    const std::string error = err(call("sync_apply_settings_restore"));
    // The row without a text is the size refusal; only the start of its message is compared, up to
    // the opening parenthesis.
    if (k.error)
      EXPECT_EQ(error, k.error) << k.what;
    else
      EXPECT_TRUE(error.starts_with("The server's settings backup is too large (")) << error;
    // The peek keeps the same limits and gives the same text, so a page is never offered a backup
    // that the restore would refuse for its size.
    EXPECT_EQ(err(call("sync_peek_server_settings")), error) << k.what;
    EXPECT_EQ(parts_.settings->writes(), writes) << k.what << ": nothing written";
  }
  EXPECT_TRUE(events("setting-changed").empty());

  // 1,000 keys: 998 new ones, overlayOpacity as it was, overlayTheme changed.
  {
    std::lock_guard lk(mu_);
    // 998 + 2 = 1000 keys, exactly the limit, which is still accepted.
    settings_body_ = backup_of(998);
  }
  const std::uint64_t writes = parts_.settings->writes();
  const auto started = std::chrono::steady_clock::now();
  // The count covers each setting taken from the backup, including overlayOpacity, whose value
  // does not change.
  EXPECT_EQ(to_json(ok(call("sync_apply_settings_restore"))), R"({"applied":1000})");
  const auto took = std::chrono::steady_clock::now() - started;
  // The time is only printed and not checked, so a slow machine cannot fail the test.
  std::printf("[ figure ] a restore of 1000 keys took %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  // The syncRestoreHandled mark is part of the same write; storing it separately would give two.
  EXPECT_EQ(parts_.settings->writes(), writes + 1) << "one write of the merged settings";
  EXPECT_EQ(parts_.settings->get("k997"), 997);
  EXPECT_EQ(parts_.settings->get("overlayTheme"), "rose");
  EXPECT_EQ(parts_.settings->get("syncRestoreHandled"), true);
  std::map<std::string, int> told;
  for (const auto& e : events("setting-changed")) ++told[e.payload["key"].get<std::string>()];
  EXPECT_EQ(told.size(), 1000u) << "998 new keys, overlayTheme and syncRestoreHandled";
  EXPECT_FALSE(told.contains("overlayOpacity")) << "an unchanged key is not announced";
  for (const auto& [key, n] : told) EXPECT_EQ(n, 1) << key;
  {
    std::lock_guard lk(mu_);
    EXPECT_EQ(observed_.size(), 1000u);
  }
  // The same backup again changes nothing and says nothing.
  const std::size_t before = events("setting-changed").size();
  // The answer is 1000 again because it counts the settings of the backup, not the changes.
  EXPECT_EQ(to_json(ok(call("sync_apply_settings_restore"))), R"({"applied":1000})");
  EXPECT_EQ(events("setting-changed").size(), before);
}

TEST_F(AccountCommands, PullTradesNowStartsOneDownload) {
  sign_in();
  // Set by hand to look like a download in progress, so the next command must answer without
  // starting another.
  parts_.sync->set_backfill_running(true);
  EXPECT_EQ(ok(call("sync_pull_trades_now")), Json(nullptr));
  EXPECT_TRUE(ok(call("sync_backfill_status"))["inProgress"].get<bool>());
  // Gives a wrongly started download time to ask for its first page before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pages_, 0) << "a download was running already";
  parts_.sync->set_backfill_running(false);
  EXPECT_EQ(ok(call("sync_pull_trades_now")), Json(nullptr));
  // The download runs in the background after the command has answered, so the test polls for its
  // end, for at most 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && parts_.sync->is_backfill_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(parts_.sync->is_backfill_running());
  // One page is enough: it came back empty and without a cursor.
  EXPECT_EQ(pages_, 1);
}

TEST_F(AccountCommands, SignInCommandsKeepTheTokenOnTheNativeSide) {
  Json address = ok(call("auth_roblox_login"));
  ASSERT_TRUE(address.is_string());
  EXPECT_TRUE(address.get<std::string>().starts_with("https://service.example/api/auth/roblox?state="));
  ASSERT_EQ(opener_.opened.size(), 1u);
  EXPECT_EQ(opener_.opened[0], address.get<std::string>());

  // The state is the last member of the address, so everything after the six characters of
  // "state=" belongs to it.
  const std::string state = address.get<std::string>().substr(address.get<std::string>().find("state=") + 6);
  // The arguments of a second launch, program path included; only the sign-in address among them
  // is acted on.
  module_->on_second_instance(
      {"/usr/bin/vesko", "vesko-auth://callback?token=tok-9&username=Ann&robloxId=7&state=" + state});
  // The page learns who is signed in, but the token member is blank although tok-9 arrived with
  // the callback.
  EXPECT_EQ(to_json(ok(call("auth_get_stored_credentials"))),
            R"({"authProvider":"roblox","robloxId":"7","token":"","username":"Ann"})");
  opener_.error = "no browser";
  EXPECT_EQ(err(call("auth_roblox_login")), "no browser");
  // The first sign-in was ended by its callback and the second was withdrawn when the browser
  // failed to open, so none is left waiting.
  EXPECT_EQ(module_->sign_in().pending_count(), 0u);
  // An opener that names what it could not open: the page never sees the address and
  // its state.
  opener_.error_naming_target = true;
  EXPECT_EQ(err(call("auth_roblox_login")), "cannot open the sign-in page: no browser");
  // Without an id in its arguments the avatar command fails with a text.
  EXPECT_EQ(err(call("auth_get_roblox_avatar", Json::object())).empty(), false);
}

// An answered offer is no longer handed to a page that starts listening later (after a
// reload): both answers drop the kept state of the offer.
TEST_F(AccountCommands, AnsweringTheRestoreOfferDropsItsKeptState) {
  EXPECT_TRUE(windows_.forgotten().empty());
  // Dismissing needs no sign-in and sends nothing to the server.
  ok(call("sync_dismiss_settings_restore"));
  EXPECT_EQ(windows_.forgotten(), std::vector<std::string>{"sync-restore-available"});
  sign_in();
  settings_body_ = R"({"payload":{"overlayTheme":"rose"},"updatedAt":"t"})";
  ok(call("sync_apply_settings_restore"));
  // One entry for each answer: the first from the dismissal, the second from the restore.
  EXPECT_EQ(windows_.forgotten(), (std::vector<std::string>{"sync-restore-available", "sync-restore-available"}));
}

}  // namespace
}  // namespace vesko
