/*
 * Tests the client that backs up settings and trades, from the decoding of server answers up to
 * whole calls with token renewal. A call checks the token and the address, sends its request
 * through the runner, and after a 401 renews the tokens once and sends the request again, all
 * under one deadline. The client tests share a settings store that holds both tokens, so a renewal
 * can be checked there. The runner yields before each request, which lets concurrent calls overlap
 * on a single thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>

#include "account/sync_client.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"
#include "unit/account/account_support.h"

namespace vesko {
namespace {

using test::answer;
using test::header_of;
using test::ScriptedHttp;

// ---------------------------------------------------------------------------------------
// Decoding

struct DecodeCase {
  const char* name;
  const char* body;
  // Whether the body must decode at all; the values are checked separately after the loop.
  bool ok;
};

// Both members are required and updatedAt must be a text, while the payload may be of any type,
// even null. A repeated member is refused at the top level but tolerated inside the payload, which
// belongs to the user's settings.
TEST(SyncDecode, SettingsBackupFollowsTheRequiredMembers) {
  const DecodeCase cases[] = {
      {"both members", R"({"payload":{"a":1},"updatedAt":"2026-12-01T00:00:00Z"})", true},
      {"unknown member ignored", R"({"extra":[1],"payload":null,"updatedAt":"x"})", true},
      {"payload of any type", R"({"payload":[1,2],"updatedAt":"x"})", true},
      {"updatedAt missing", R"({"payload":{}})", false},
      {"updatedAt null", R"({"payload":{},"updatedAt":null})", false},
      {"payload missing", R"({"updatedAt":"x"})", false},
      {"member given twice", R"({"payload":{},"updatedAt":"x","updatedAt":"y"})", false},
      {"duplicate inside the payload is carried", R"({"payload":{"k":1,"k":2},"updatedAt":"x"})", true},
      {"not an object", R"(["payload"])", false},
      {"not JSON", "{payload", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_settings_backup(c.body).has_value(), c.ok) << c.name;
  auto b = decode_settings_backup(R"({"payload":{"overlayTheme":"rose"},"updatedAt":"2026-12-19T18:00:00.000Z"})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->payload, Json({{"overlayTheme", "rose"}}));
  EXPECT_EQ(b->updated_at, "2026-12-19T18:00:00.000Z");
}

TEST(SyncDecode, TradePageIntegersAndCursor) {
  const char* item = R"({"clientTradeId":"ab","payload":{"type":"trade_completed"},"recordedAtMs":5})";
  // Builds a page with one valid item; the rest starts with its own comma, so an empty rest leaves
  // the total out.
  const auto page = [&](std::string rest) { return "{\"trades\":[" + std::string(item) + "]" + rest + "}"; };
  // Numbers must be written as integers: 12.0 and 1e3 are refused although their values are whole.
  // 9223372036854775808 is one above the largest signed 64-bit value. A cursor may be missing or
  // null, both meaning the last page, but not a text.
  const struct {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"last page without cursor", page(",\"total\":1"), true},
      {"null cursor", page(",\"total\":1,\"nextBeforeMs\":null"), true},
      {"cursor", page(",\"total\":1,\"nextBeforeMs\":4"), true},
      {"total 12.0 is no integer", page(",\"total\":12.0"), false},
      {"total in exponent form", page(",\"total\":1e3"), false},
      {"total above 64 bits", page(",\"total\":9223372036854775808"), false},
      {"cursor as text", page(",\"total\":1,\"nextBeforeMs\":\"4\""), false},
      {"total twice", page(",\"total\":1,\"total\":2"), false},
      {"total missing", page(""), false},
      {"trades not an array", R"({"trades":{},"total":0})", false},
      {"item without recordedAtMs", R"({"trades":[{"clientTradeId":"a","payload":1}],"total":1})", false},
      {"item recordedAtMs fraction", R"({"trades":[{"clientTradeId":"a","payload":1,"recordedAtMs":1.5}],"total":1})",
       false},
      {"item id twice",
       R"({"trades":[{"clientTradeId":"a","clientTradeId":"b","payload":1,"recordedAtMs":1}],"total":1})", false},
      {"empty page", R"({"trades":[],"total":0,"nextBeforeMs":7})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_trade_backup_page(c.body).has_value(), c.ok) << c.name;
  // The unknown member "more" is ignored, and a total of 9 with one item is fine, as the total is
  // not the size of the page.
  auto p = decode_trade_backup_page(page(",\"total\":9,\"nextBeforeMs\":4,\"more\":true"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->total, 9);
  EXPECT_EQ(p->next_before_ms, 4);
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->trades[0].client_trade_id, "ab");
  EXPECT_EQ(p->trades[0].recorded_at_ms, 5);
  EXPECT_FALSE(decode_trade_backup_page(page(",\"total\":1"))->next_before_ms.has_value());
}

TEST(SyncAddress, TokensTravelOnlyOverHttpsOrToLoopback) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://api.example.com/api/sync/settings", true},
      {"http://127.0.0.1:8080/api/sync/settings", true},
      {"http://127.45.6.7/x", true},
      {"http://localhost:9/x", true},
      {"http://[::1]:9/x", true},
      {"http://api.example.com/api/sync/settings", false},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://127.0.0.1@evil.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"/api/sync/settings", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_carry_tokens(c.url), c.ok) << c.url;
  // All trailing slashes go, not just one, so that a path can be appended.
  EXPECT_EQ(trim_base_url("https://a.example///"), "https://a.example");
}

// ---------------------------------------------------------------------------------------
// The client against a scripted server

class SyncClientTest : public ::testing::Test {
 protected:
  SyncClientTest() {
    settings_ = SettingsStore::load(dir_.path() / "settings.json", std::make_shared<test::FakeSecretProtector>());
  }

  // Stores both halves of a session; the defaults suit tests in which the token values do not
  // matter.
  void sign_in(std::string token = "tok-1", std::string refresh = "ref-1") {
    settings_->set("apiToken", token);
    settings_->set("refreshToken", refresh);
  }

  // Builds a client on top of the given handler and the shared settings. Each call replaces http_,
  // so requests read from it afterwards belong to the client made last.
  std::shared_ptr<SyncClient> client(ScriptedHttp::Handler handler, std::string base = "http://127.0.0.1:1",
                                     std::chrono::milliseconds call_deadline = std::chrono::seconds(30)) {
    http_ = std::make_shared<ScriptedHttp>(std::move(handler));
    SyncClientOptions o;
    o.settings = settings_;
    o.base_url = [base] { return base; };
    // A local copy lets the factory keep the scripted client alive without depending on the
    // fixture's member, which a later call replaces.
    auto http = http_;
    o.make_client = [http]() -> std::expected<std::shared_ptr<HttpClient>, std::string> { return http; };
    o.run = test::yielding_runner();
    o.call_deadline = call_deadline;
    return std::make_shared<SyncClient>(std::move(o));
  }

  std::string setting(const char* key) { return settings_->get(key).get<std::string>(); }

  test::TempDir dir_;
  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<ScriptedHttp> http_;
};

TEST_F(SyncClientTest, EndpointsSendTheirRequestsAndJudgeTheStatus) {
  sign_in("  ");  // blanks count as a token
  auto c = client(
      [](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
        if (r.url.find("/api/sync/settings") != std::string::npos && r.method == "GET") return answer(404);
        if (r.method == "PUT") return answer(204);
        if (r.method == "POST") return answer(500);
        if (r.method == "DELETE") return answer(200);
        return answer(200, R"({"trades":[],"total":0})");
      },
      "http://127.0.0.1:1///");

  auto none = test::run_task(c->fetch_settings_backup());
  // A 404 for the settings is a success without a value: the account simply has no backup yet.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(test::run_task(c->put_settings_backup(Json{{"b", 1}, {"a", true}})));
  // The error names the endpoint, the method and the status with its standard text.
  EXPECT_EQ(test::run_task(c->upload_trades({TradeBackupItem{"id1", 7, Json{{"z", 1}, {"a", 2}}}})).error(),
            "sync/trades POST 500 Internal Server Error");
  EXPECT_TRUE(test::run_task(c->delete_trade_backup()));
  EXPECT_TRUE(test::run_task(c->fetch_trade_backup_page(200, std::nullopt)));
  EXPECT_TRUE(test::run_task(c->fetch_trade_backup_page(200, 1234)));

  const auto reqs = http_->requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].url, "http://127.0.0.1:1/api/sync/settings");
  // One blank after "Bearer" plus the two blanks of the token make three, so the token is sent
  // untrimmed.
  for (const auto& r : reqs) EXPECT_EQ(header_of(r, "Authorization"), "Bearer   ") << r.url;
  // Members are written sorted by name, so a comes before b although it was given second.
  EXPECT_EQ(reqs[1].body, R"({"payload":{"a":true,"b":1}})");
  EXPECT_EQ(header_of(reqs[1], "Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].body, R"({"trades":[{"clientTradeId":"id1","payload":{"a":2,"z":1},"recordedAtMs":7}]})");
  EXPECT_EQ(reqs[3].method, "DELETE");
  EXPECT_EQ(reqs[4].url, "http://127.0.0.1:1/api/sync/trades?limit=200");
  // The cursor is added to the address as "before" only when there is one.
  EXPECT_EQ(reqs[5].url, "http://127.0.0.1:1/api/sync/trades?limit=200&before=1234");
  // Each request limits its answer to 64 MiB, which is 67,108,864 bytes.
  for (const auto& r : reqs) EXPECT_EQ(*r.max_body_bytes, std::uint64_t{64} << 20);
}

TEST_F(SyncClientTest, StatusTextsOfRefusedAnswers) {
  sign_in();
  long status = 0;
  auto c = client([&](const HttpRequest&) { return answer(status, "{}"); });
  // For this endpoint even 204 is an error, since a read without a body has nothing to decode, and
  // a redirect is reported instead of followed. A status without a known name still gets a text.
  const struct {
    long status;
    const char* text;
  } cases[] = {{204, "sync/settings GET 204 No Content"},
               {500, "sync/settings GET 500 Internal Server Error"},
               {302, "sync/settings GET 302 Found"},
               {799, "sync/settings GET 799 <unknown status code>"}};
  for (const auto& k : cases) {
    status = k.status;
    auto r = test::run_task(c->fetch_settings_backup());
    ASSERT_FALSE(r) << k.status;
    EXPECT_EQ(r.error(), k.text);
  }
  status = 200;
  EXPECT_FALSE(test::run_task(c->fetch_settings_backup())) << "a body without updatedAt is a decode failure";
}

TEST_F(SyncClientTest, NoRequestWithoutTokenForAnEmptyUploadOrOverPlainHttp) {
  auto c = client([](const HttpRequest&) { return answer(200); });
  EXPECT_EQ(test::run_task(c->fetch_settings_backup()).error(), "not authenticated");
  // An empty upload succeeds at once, even without a token, because there is nothing to send.
  EXPECT_TRUE(test::run_task(c->upload_trades({})));
  sign_in();
  auto remote = client([](const HttpRequest&) { return answer(200); }, "http://api.example.com");
  // The address is checked even with a valid token in place, as sending it over plain http would
  // expose it.
  EXPECT_EQ(test::run_task(remote->delete_trade_backup()).error(), kNeedsHttpsError);
  // With the bearer token gone, the renewal is still refused for its address, since the refresh
  // token needs the same protection.
  settings_->set("apiToken", "");
  EXPECT_EQ(test::run_task(remote->refresh_auth_token()).error(), kNeedsHttpsError);
  EXPECT_TRUE(http_->requests().empty());
}

// A server whose bearer token is "tok-<n>" and whose refresh token "ref-<n>" is accepted
// once, answering tok-<n+1> and ref-<n+1>.
struct RotatingServer {
  std::mutex mu;
  // The number in the currently valid pair: at 1 the server accepts tok-1 and ref-1.
  int generation = 1;
  int refreshes = 0;
  std::string refresh_answer;  // when set, the body of every refresh answer
  long refresh_status = 200;
  // Refuses all requests apart from the renewal, so that even a renewed token does not help.
  bool always_401 = false;

  // A renewal is answered in steps: a scripted status first, then a scripted body, and only
  // without either of them the real rotation. The scripted answers leave the generation alone, so
  // the bearer token that the server accepts stays the same.
  std::expected<HttpResponse, std::string> operator()(const HttpRequest& r) {
    std::lock_guard lk(mu);
    if (r.url.ends_with("/api/auth/refresh")) {
      ++refreshes;
      EXPECT_FALSE(header_of(r, "Authorization").has_value()) << "the refresh carries no bearer token";
      if (refresh_status != 200) return answer(refresh_status);
      if (!refresh_answer.empty()) return answer(200, refresh_answer);
      auto body = parse_json(r.body);
      // A refresh token used before belongs to an older generation and is refused, which is how a
      // second renewal with the same token is noticed.
      if (!body || (*body)["refreshToken"] != "ref-" + std::to_string(generation)) return answer(401);
      ++generation;
      return answer(200, to_json(Json{{"token", "tok-" + std::to_string(generation)},
                                      {"refreshToken", "ref-" + std::to_string(generation)}}));
    }
    if (always_401 || header_of(r, "Authorization") != "Bearer tok-" + std::to_string(generation)) return answer(401);
    return answer(200, R"({"payload":{},"updatedAt":"t"})");
  }
};

TEST_F(SyncClientTest, RefusedTokenIsRenewedOnceAndTheRequestResent) {
  sign_in("tok-0", "ref-1");  // the server moved on to tok-1 already
  auto server = std::make_shared<RotatingServer>();
  // The server is captured as a shared pointer and called through it, so the test can read the
  // counters of the very object that answers.
  auto c = client([server](const HttpRequest& r) { return (*server)(r); });
  auto r = test::run_task(c->fetch_settings_backup());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->has_value());
  EXPECT_EQ(server->refreshes, 1);
  // The trace is: tok-0 is refused, ref-1 is exchanged and raises the generation to 2, tok-2 and
  // ref-2 are stored, and the resent request is accepted with tok-2.
  EXPECT_EQ(setting("apiToken"), "tok-2");
  EXPECT_EQ(setting("refreshToken"), "ref-2");
}

TEST_F(SyncClientTest, RefreshFailures) {
  // In the first case the renewal succeeds but the resent request is refused too, so the error is
  // that of the request. In the others the renewal itself fails and its own text is returned.
  const struct {
    const char* name;
    const char* refresh_token;
    long refresh_status;
    const char* refresh_body;
    bool always_401;
    const char* error;
  } cases[] = {
      {"401 twice", "ref-1", 200, R"({"token":"tok-9"})", true, "sync/settings GET 401 Unauthorized"},
      {"empty token", "ref-1", 200, R"({"token":""})", false, "refresh returned empty token"},
      {"no refresh token", "", 200, "", false, "no refresh token"},
      {"refresh refused", "ref-1", 500, "", false, "refresh 500 Internal Server Error"},
      {"token missing", "ref-1", 200, R"({"refreshToken":"r"})", false, "refresh missing token"},
      {"token not a text", "ref-1", 200, R"({"token":5})", false, "refresh missing token"},
      {"answer not an object", "ref-1", 200, R"(["tok"])", false, "refresh missing token"},
  };
  for (const auto& k : cases) {
    sign_in("tok-0", k.refresh_token);
    auto server = std::make_shared<RotatingServer>();
    server->refresh_status = k.refresh_status;
    server->refresh_answer = k.refresh_body;
    server->always_401 = k.always_401;
    auto c = client([server](const HttpRequest& r) { return (*server)(r); });
    auto r = test::run_task(c->fetch_settings_backup());
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), k.error) << k.name;
    // At most one, because without a refresh token no renewal is sent at all.
    EXPECT_LE(server->refreshes, 1) << k.name;
    // A failed renewal keeps the session: the user stays signed in with the old tokens.
    if (!k.always_401) {
      EXPECT_EQ(setting("apiToken"), "tok-0") << k.name;
      EXPECT_EQ(setting("refreshToken"), k.refresh_token) << k.name;
    }
  }
  // Asked directly, an empty or missing token is a failed renewal as well.
  for (const char* body : {R"({"token":""})", R"({"refreshToken":"r2"})"}) {
    sign_in("tok-old", "ref-old");
    auto server = std::make_shared<RotatingServer>();
    server->refresh_answer = body;
    auto c = client([server](const HttpRequest& r) { return (*server)(r); });
    EXPECT_FALSE(test::run_task(c->refresh_auth_token())) << body;
    EXPECT_EQ(setting("apiToken"), "tok-old") << body;
    EXPECT_EQ(setting("refreshToken"), "ref-old") << body;
  }
  // A refresh answer without a new refresh token keeps the stored one.
  sign_in("tok-0", "ref-keep");
  auto server = std::make_shared<RotatingServer>();
  // The token must be tok-1 here: a scripted answer does not raise the generation, so that is the
  // one the server accepts when the request is sent again.
  server->refresh_answer = R"({"token":"tok-1","refreshToken":""})";
  auto c = client([server](const HttpRequest& r) { return (*server)(r); });
  EXPECT_TRUE(test::run_task(c->fetch_settings_backup()));
  EXPECT_EQ(setting("apiToken"), "tok-1");
  EXPECT_EQ(setting("refreshToken"), "ref-keep");
}

// One deadline covers a whole call: every request carries it, and once it has passed no
// further request (the renewal, the resend) is sent.
TEST_F(SyncClientTest, ACallEndsAtItsDeadline) {
  sign_in("tok-0", "ref-1");
  // Takes 120 ms against a deadline of 100 ms, so the 401 arrives when the time is already up.
  const auto slow_refusal = [](const HttpRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    return answer(401);
  };
  const auto started = std::chrono::steady_clock::now();
  auto c = client(slow_refusal, "http://127.0.0.1:1", std::chrono::milliseconds(100));
  auto r = test::run_task(c->fetch_settings_backup());
  ASSERT_FALSE(r);
  // The timeout is reported, not the 401 that came too late.
  EXPECT_EQ(r.error(), kAccountServerTimeout);
  const auto reqs = http_->requests();
  ASSERT_EQ(reqs.size(), 1u) << "no renewal once the deadline has passed";
  ASSERT_TRUE(reqs[0].deadline.has_value());
  // The deadline is set a moment after the start was taken, so 50 ms of leeway are allowed.
  EXPECT_LE(*reqs[0].deadline, started + std::chrono::milliseconds(100) + std::chrono::milliseconds(50));
  // The tokens are untouched, which also lets the second half start again from tok-0 and ref-1.
  EXPECT_EQ(setting("apiToken"), "tok-0");

  // In time, the renewal and the resend carry the same deadline as the first request.
  auto server = std::make_shared<RotatingServer>();
  auto ok = client([server](const HttpRequest& q) { return (*server)(q); });
  ASSERT_TRUE(test::run_task(ok->fetch_settings_backup()));
  const auto all = http_->requests();
  // The refused request, the renewal and the resent request.
  ASSERT_EQ(all.size(), 3u);
  // The deadline is a fixed point in time and not a span that starts anew with each request, so
  // all three must be equal.
  for (const auto& q : all) EXPECT_EQ(q.deadline, all[0].deadline) << q.url;
}

TEST_F(SyncClientTest, ConcurrentRefusalsShareOneRenewal) {
  sign_in("tok-0", "ref-1");
  auto server = std::make_shared<RotatingServer>();
  auto c = client([server](const HttpRequest& r) { return (*server)(r); });
  // All four calls run on this one thread and interleave only where the runner yields. That lets
  // the others be refused with tok-0 as well before the first renewal is through.
  asio::io_context io;
  std::vector<SyncResult<std::optional<SettingsBackup>>> results;
  for (int i = 0; i < 4; ++i)
    asio::co_spawn(io, c->fetch_settings_backup(),
                   [&](std::exception_ptr, SyncResult<std::optional<SettingsBackup>> r) { results.push_back(r); });
  io.run();
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) EXPECT_TRUE(r) << (r ? "" : r.error());
  // The server takes ref-1 only once, so a second renewal with it would be answered by 401.
  EXPECT_EQ(server->refreshes, 1) << "a rotated refresh token is used once; a second renewal would sign out";
  // Exactly one step from ref-1, so the pair was rotated a single time for all four calls.
  EXPECT_EQ(setting("refreshToken"), "ref-2");
}

}  // namespace
}  // namespace vesko
