/*
 * Checks the sign-in path from the raw callback address to the stored credentials. An address is
 * picked out of launch arguments or a deep link, its query is decoded, and the flow matches its
 * state against the sign-ins begun earlier before it stores anything. Order matters: a callback
 * counts only after a begin, within its time limit and once. The fixture shares one settings
 * store, event sink and log between flows and drives the time by hand. Avatar lookups are tested
 * apart from this, against a scripted HTTP client.
 */
#include <gtest/gtest.h>

#include "account/auth.h"
#include "support/fake_event_sink.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"
#include "unit/account/account_support.h"

namespace vesko {
namespace {

// Incomplete or invalid escapes stay as they are, and a plus is not turned into a blank. In "%%41"
// the first percent sign has no two hex digits after it and is kept, then %41 gives A. The byte FF
// is not valid UTF-8, so it becomes the replacement character EF BF BD.
TEST(PercentDecode, EscapesAndWhatStaysAsItIs) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41%4a", "AJ"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"a+b", "a+b"},
      {"%FF", "\xEF\xBF\xBD"},
      {"Ann%20Lee", "Ann Lee"},
      {"%", "%"},
      {"ab%4", "ab%4"},
      {"%%41", "%A"},
      {"%C3%A9", "\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(AuthQuery, ReadsTheKnownMembers) {
  // No question mark means no query at all, which differs from a query whose members are empty.
  EXPECT_FALSE(parse_auth_query("vesko-auth://callback").has_value());
  // The unknown member x and the empty piece between the two ampersands are skipped without
  // failing the rest.
  auto q = parse_auth_query("vesko-auth://callback?token=a&token=b&username=Ann%20Lee&robloxId=42&x=1&&refreshToken=r");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->token, "b") << "the later piece wins";
  EXPECT_EQ(q->username, "Ann Lee");
  EXPECT_EQ(q->roblox_id, "42");
  EXPECT_EQ(q->refresh_token, "r");
  EXPECT_FALSE(q->error);
  // A name without an equals sign counts as present with an empty value, so error is set here
  // although it says nothing.
  auto bare = parse_auth_query("vesko-auth://callback?token&error");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->token, "");
  EXPECT_EQ(bare->error, "");
  // A hash sign does not end the query but stays part of the token; the escape in s%31 is decoded
  // to s1.
  auto hash = parse_auth_query("vesko-auth://cb?token=a#b&state=s%31");
  EXPECT_EQ(hash->token, "a#b");
  EXPECT_EQ(hash->state, "s1");
}

// Holds a sign-in flow whose clock is now_, so a test can let a sign-in expire by moving that
// member instead of waiting.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest()
      : settings_(SettingsStore::load(dir_.path() / "settings.json", std::make_shared<test::FakeSecretProtector>())),
        flow_([this] { return now_; }) {
    log_.set_keeping(true);
  }

  SignInFlow::Outcome callback(const std::string& url) {
    return flow_.handle_callback(url, *settings_, &events_, &log_);
  }
  // Relies on the state being the last member of the address that begin() returns.
  std::string state_of(const std::string& address) { return address.substr(address.find("state=") + 6); }
  std::string setting(const char* k) { return settings_->get(k).get<std::string>(); }
  // Counts the warnings and, on the way, checks each log entry for a leaked token. This works
  // because the tokens in these tests contain the word "secret", so a new test should keep to
  // that.
  std::size_t warnings() {
    std::size_t n = 0;
    for (const auto& e : log_.entries()) {
      n += e.level == "warn";
      EXPECT_EQ(e.message.find("secret"), std::string::npos) << "a token in the log: " << e.message;
    }
    return n;
  }

  // Members are initialised in this order: the directory must exist before the store is loaded
  // from it, and now_ comes before the flow that reads it.
  test::TempDir dir_;
  std::shared_ptr<SettingsStore> settings_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  SignInFlow flow_;
  test::FakeEventSink events_;
  AppLog log_;
};

TEST_F(SignInTest, CallbackOfTheStartedSignInStoresTokensAndIdentity) {
  // Both trailing slashes of the base are removed, so the path starts after exactly one.
  const std::string address = flow_.begin("https://service.example//");
  EXPECT_TRUE(address.starts_with("https://service.example/api/auth/roblox?state=")) << address;
  // 32 characters at four bits each give the 128 bits.
  EXPECT_EQ(state_of(address).size(), 32u) << "128 random bits";
  // This begins a second sign-in; the first stays pending, as its callback below is still
  // accepted.
  EXPECT_NE(state_of(flow_.begin("https://service.example")), state_of(address));

  EXPECT_EQ(
      callback("vesko-auth://callback?token=secret-tok&refreshToken=secret-ref&username=Ann%20Lee&robloxId=42&state=" +
               state_of(address)),
      SignInFlow::Outcome::SignedIn);
  EXPECT_EQ(setting("apiToken"), "secret-tok");
  EXPECT_EQ(setting("refreshToken"), "secret-ref");
  EXPECT_EQ(setting("userName"), "Ann Lee");
  EXPECT_EQ(setting("authProvider"), "roblox");
  EXPECT_EQ(setting("robloxId"), "42");
  auto ok = events_.named(kAuthSuccessEvent);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].target, "dashboard");
  // The event goes to a page, so it names the user and leaves the token blank, as
  // stored_credentials does below.
  EXPECT_EQ(to_json(ok[0].payload), R"({"token":"","username":"Ann Lee"})");
  EXPECT_EQ(to_json(stored_credentials(*settings_)),
            R"({"authProvider":"roblox","robloxId":"42","token":"","username":"Ann Lee"})");
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(SignInTest, CallbacksNoPendingSignInAcceptsAreRejected) {
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-1"), SignInFlow::Outcome::Rejected) << "nothing started";
  const std::string first = flow_.begin("https://s.example");
  // A wrong state is refused without using up the pending sign-in, which the next line still
  // completes.
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-2&state=forged"), SignInFlow::Outcome::Rejected);
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-3&state=" + state_of(first)), SignInFlow::Outcome::SignedIn);
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-4&state=" + state_of(first)), SignInFlow::Outcome::Rejected)
      << "once per sign-in";
  const std::string late = flow_.begin("https://s.example");
  // Exactly ten minutes is already too late, so the limit itself counts as expired.
  now_ += std::chrono::minutes(10);
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-5&state=" + state_of(late)), SignInFlow::Outcome::Rejected)
      << "expired";
  EXPECT_EQ(setting("apiToken"), "secret-3");
  // One warning for each refusal so far: secret-1, secret-2, secret-4 and secret-5.
  EXPECT_EQ(warnings(), 4u);
  // The server has sent the state back in this run: from now on a callback without one is
  // forged, even while a sign-in is pending.
  flow_.begin("https://s.example");
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-6"), SignInFlow::Outcome::Rejected);
  EXPECT_EQ(setting("apiToken"), "secret-3");
}

// One sign-in, one account: the first callback that signs in ends every pending sign-in,
// so a second callback (a forger's, without a state or with the other sign-in's) is
// refused. A sign-in page that sends no state back still works while a sign-in is pending.
TEST_F(SignInTest, TheFirstCompletedSignInEndsEveryPendingOne) {
  const struct {
    const char* what;
    int started;               // sign-ins started before the callbacks
    const char* first;         // the first callback's state: "a", "b" (the started ones), "" none
    const char* second;        // the second callback's state
    SignInFlow::Outcome then;  // the second callback's outcome
  } cases[] = {
      {"state, then none", 2, "a", "", SignInFlow::Outcome::Rejected},
      {"state, then the other state", 2, "a", "b", SignInFlow::Outcome::Rejected},
      {"none, then none", 2, "", "", SignInFlow::Outcome::Rejected},
      {"none, then a state", 2, "", "b", SignInFlow::Outcome::Rejected},
      {"a failure does not end the other", 2, "a-error", "b", SignInFlow::Outcome::SignedIn},
  };
  for (const auto& k : cases) {
    // A fresh flow for each case, since a flow remembers whether the server has ever sent a state
    // back and that would change how the next case is judged.
    SignInFlow flow([this] { return now_; });
    std::vector<std::string> states;
    for (int i = 0; i < k.started; ++i) states.push_back(state_of(flow.begin("https://s.example")));
    // Builds a callback from its short name: the first letter picks the state of the first or
    // second sign-in, an empty name sends none, and the ending "-error" puts an error in place of
    // the token.
    const auto url = [&](std::string_view which, const char* token) {
      std::string u = "vesko-auth://callback?";
      u += which.ends_with("-error") ? "error=denied" : std::string("token=") + token;
      if (which.starts_with("a")) u += "&state=" + states[0];
      if (which.starts_with("b")) u += "&state=" + states[1];
      return u;
    };
    const auto first = flow.handle_callback(url(k.first, "secret-user"), *settings_, &events_, &log_);
    // The first callback must be accepted in each case, as a sign-in or, for "a-error", as a
    // failure.
    EXPECT_NE(first, SignInFlow::Outcome::Rejected) << k.what;
    EXPECT_EQ(flow.handle_callback(url(k.second, "secret-forger"), *settings_, &events_, &log_), k.then) << k.what;
    if (k.then == SignInFlow::Outcome::Rejected) {
      // The refused callback must not have replaced the token that the first one stored.
      EXPECT_EQ(setting("apiToken"), "secret-user") << k.what;
    }
    // The settings are shared by the cases, so the token is cleared for the next one.
    settings_->set("apiToken", "");
  }
  // Without a state member the pending sign-in accepts it, once, and a later one without a
  // state is still taken while a sign-in is pending (the server never sent one back).
  SignInFlow flow([this] { return now_; });
  flow.begin("https://s.example");
  EXPECT_EQ(flow.handle_callback("vesko-auth://callback?token=secret-6", *settings_, &events_, &log_),
            SignInFlow::Outcome::SignedIn);
  // The callback before it ended the only pending sign-in, so there is nothing left to accept this
  // one.
  EXPECT_EQ(flow.handle_callback("vesko-auth://callback?token=secret-7", *settings_, &events_, &log_),
            SignInFlow::Outcome::Rejected);
  flow.begin("https://s.example");
  EXPECT_EQ(flow.handle_callback("vesko-auth://callback?token=secret-8", *settings_, &events_, &log_),
            SignInFlow::Outcome::SignedIn);
  EXPECT_EQ(setting("apiToken"), "secret-8");
}

TEST_F(SignInTest, ErrorsAndEmptyTokens) {
  flow_.begin("https://s.example");
  // An empty token, a token without a value and an address without a query are neither a success
  // nor a failure.
  EXPECT_EQ(callback("vesko-auth://callback?token="), SignInFlow::Outcome::Ignored);
  EXPECT_EQ(callback("vesko-auth://callback?token"), SignInFlow::Outcome::Ignored);
  EXPECT_EQ(callback("vesko-auth://callback"), SignInFlow::Outcome::Ignored);
  EXPECT_EQ(flow_.pending_count(), 1u) << "ignored callbacks leave the sign-in pending";
  // An error takes precedence over a token in the same callback, so secret-x is not stored.
  EXPECT_EQ(callback("vesko-auth://callback?error=access%20denied&token=secret-x"), SignInFlow::Outcome::Failed);
  auto err = events_.named(kAuthErrorEvent);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].payload, Json("access denied"));
  EXPECT_EQ(setting("apiToken"), "");

  flow_.begin("https://s.example");
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-t"), SignInFlow::Outcome::SignedIn);
  EXPECT_EQ(setting("userName"), "");
  // The event tells a missing name as null, while the setting holds an empty text.
  EXPECT_EQ(to_json(events_.named(kAuthSuccessEvent).back().payload), R"({"token":"","username":null})");
}

TEST_F(SignInTest, FreshCredentialsAndAbandonedSignIn) {
  EXPECT_EQ(to_json(stored_credentials(*settings_)),
            R"({"authProvider":"roblox","robloxId":"","token":"","username":""})");
  const std::string a = flow_.begin("https://s.example");
  // Takes the whole address that begin() returned, not just its state.
  flow_.abandon(a);
  EXPECT_EQ(flow_.pending_count(), 0u);
  // Only the newest sign-ins stay pending.
  const std::string oldest = flow_.begin("https://s.example");
  // Together with the oldest one this begins kMaxPending + 1 sign-ins, one too many, which pushes
  // the oldest out.
  for (std::size_t i = 0; i < SignInFlow::kMaxPending; ++i) flow_.begin("https://s.example");
  EXPECT_EQ(flow_.pending_count(), SignInFlow::kMaxPending);
  EXPECT_EQ(callback("vesko-auth://callback?token=secret-o&state=" + state_of(oldest)), SignInFlow::Outcome::Rejected);
}

TEST(AuthUrls, OnlySignInUrlsReachTheCallback) {
  // The scheme is compared with exact case, so the address in capitals is passed over, as is the
  // program path; the order of the others is kept.
  EXPECT_EQ(auth_urls_of_launch({"vesko-auth://cb?a", "/usr/bin/vesko", "VESKO-AUTH://cb", "vesko-auth://x"}),
            (std::vector<std::string>{"vesko-auth://cb?a", "vesko-auth://x"}));
  EXPECT_EQ(auth_urls_of_deep_link(R"(["https://e.example/", "vesko-auth://cb?token=t"])"),
            std::vector<std::string>{"vesko-auth://cb?token=t"});
  // The deep link must be an array holding nothing but addresses: one number or one text without a
  // scheme discards the whole list, even next to a valid sign-in address.
  for (const char* bad :
       {R"("vesko-auth://cb")", R"(["vesko-auth://cb", 5])", R"(["vesko-auth://cb", "no scheme"])", "not json"})
    EXPECT_TRUE(auth_urls_of_deep_link(bad).empty()) << bad;

  // Addresses that arrive before there is a handler are kept, handed over in order once it is set,
  // and passed straight on after that.
  AuthUrlQueue queue;
  std::vector<std::string> handled;
  queue.deliver("vesko-auth://1");
  queue.deliver("vesko-auth://2");
  EXPECT_TRUE(handled.empty());
  queue.set_handler([&](const std::string& u) { handled.push_back(u); });
  queue.deliver("vesko-auth://3");
  EXPECT_EQ(handled, (std::vector<std::string>{"vesko-auth://1", "vesko-auth://2", "vesko-auth://3"}));
}

TEST(Avatar, AddressFromTheFirstElementOrEmpty) {
  // The client's handler reads status and body by reference, so the cases below change the answer
  // without building a new client.
  long status = 200;
  std::string body = R"({"data":[{"imageUrl":"https://img.example/a.png","state":"Completed"}]})";
  auto http = std::make_shared<test::ScriptedHttp>([&](const HttpRequest&) { return test::answer(status, body); });
  auto factory = [http]() -> std::expected<std::shared_ptr<HttpClient>, std::string> { return http; };

  EXPECT_EQ(avatar_answer("42", "https://thumbs.example/", factory), Json({{"url", "https://img.example/a.png"}}));
  ASSERT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(http->requests()[0].url,
            "https://thumbs.example/v1/users/avatar-headshot?userIds=42&size=150x150&format=Png&isCircular=false");
  // The id goes into the query of the address, so anything other than digits is refused before a
  // request is made; otherwise "1&size=9" would add a parameter. The third id has 21 digits, one
  // too many.
  for (const char* id : {"", "4a", "123456789012345678901", "1&size=9", "-1", " 1"})
    EXPECT_EQ(avatar_answer(id, "https://thumbs.example", factory), Json({{"url", ""}})) << id;
  EXPECT_EQ(http->requests().size(), 1u) << "no request for an id that is not 1 to 20 digits";
  // Twenty digits pass although the value is above the signed 64-bit range, so the id is handled
  // as text.
  EXPECT_EQ(avatar_answer("12345678901234567890", "https://thumbs.example", factory)["url"],
            "https://img.example/a.png");

  // Each of these yields an empty address instead of an error. The last one has a usable body, but
  // only status 200 is accepted.
  const struct {
    long status;
    const char* body;
  } empty_cases[] = {{404, "{}"},
                     {200, R"({"other":1})"},
                     {200, R"({"data":[]})"},
                     {200, R"({"data":[{"imageUrl":3}]})"},
                     {200, "nonsense"},
                     {201, R"({"data":[{"imageUrl":"u"}]})"}};
  for (const auto& c : empty_cases) {
    status = c.status;
    body = c.body;
    EXPECT_EQ(avatar_answer("42", "https://thumbs.example", factory), Json({{"url", ""}})) << c.body;
  }
}

}  // namespace
}  // namespace vesko
