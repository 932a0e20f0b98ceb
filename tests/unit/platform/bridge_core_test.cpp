/*
 * Checks the bridge between a page and native code: which page addresses count as the app's own,
 * which messages pass the check, and where the answers go. A message is checked for size, page,
 * key and shape, then routed either to the subscription handling or to a dispatcher, and the
 * outcome comes back as answer text. The generated scripts, the keys, the page addresses and the
 * event names are checked by themselves. Tables drive most of the cases, so a new rule usually
 * needs only a new row.
 */
#include <gtest/gtest.h>

#include "platform/bridge_core.h"

namespace {

using namespace vesko::platform;
using vesko::CommandReply;
using vesko::Dispatcher;
using vesko::Json;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kPage = "vesko-app://localhost/splash.html";

struct OriginCase {
  const char* uri;
  bool app;
};

class AppOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(AppOrigin, Recognised) { EXPECT_EQ(uri_has_app_origin(GetParam().uri), GetParam().app) << GetParam().uri; }

// Scheme and host match without regard to case, and the host must end at a slash, a question mark
// or the end of the text. A longer host name, a user part or a port therefore makes the address
// foreign, even though it starts with or contains the right words.
INSTANTIATE_TEST_SUITE_P(Uris, AppOrigin,
                         ::testing::Values(OriginCase{"vesko-app://localhost/splash.html", true},
                                           OriginCase{"vesko-app://localhost/dashboard/index.html?x=1#y", true},
                                           OriginCase{"VESKO-APP://LOCALHOST/index.html", true},
                                           OriginCase{"vesko-app://localhost", true},
                                           OriginCase{"vesko-app://localhost?q", true},
                                           OriginCase{"vesko-app://localhost.evil.example/index.html", false},
                                           OriginCase{"vesko-app://localhost@evil.example/index.html", false},
                                           OriginCase{"vesko-app://evil@localhost/index.html", false},
                                           OriginCase{"vesko-app://localhost:8080/index.html", false},
                                           OriginCase{"vesko-app://other/index.html", false},
                                           OriginCase{"http://localhost/index.html", false},
                                           OriginCase{"https://vesko-app://localhost/", false},
                                           OriginCase{"item-img://localhost/item/x", false},
                                           OriginCase{"about:blank", false}, OriginCase{"", false},
                                           OriginCase{"vesko-app:localhost/index.html", false}));

// One message together with the page state it arrives in. The reason and has_id are compared only
// for refused messages; accepted rows still have to fill them, and R::Malformed there means
// nothing.
struct MessageCase {
  const char* name;
  std::string text;
  bool main_frame;
  const char* uri;
  bool accepted;
  RefusalReason reason;  // when refused
  bool has_id;           // when refused: whether the refusal can be answered
};

// Builds a message from raw JSON fragments, so a text value has to bring its own quotes. This lets
// a row put a number, an array or a text where another type is expected.
std::string msg(const std::string& args, const std::string& cmd, const std::string& id, const std::string& key) {
  std::string s = "{";
  bool first = true;
  auto add = [&](const char* k, const std::string& v) {
    // An empty fragment leaves the member out altogether. A row that wants the member present with
    // an empty text passes a pair of quotes instead, as "empty cmd" does beside "no cmd".
    if (v.empty()) return;
    if (!first) s += ",";
    first = false;
    s += "\"" + std::string(k) + "\":" + v;
  };
  add("args", args);
  add("cmd", cmd);
  add("id", id);
  add("key", key);
  return s + "}";
}

// The key as a JSON text, quotes included, ready to be passed to msg().
const std::string kQKey = std::string("\"") + kKey + "\"";

class BridgeMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(BridgeMessage, Checked) {
  const auto& c = GetParam();
  auto r = check_bridge_message(c.text, BridgeCheckContext{kKey, c.main_frame, c.uri});
  // A wrong verdict stops the test here, because the checks below read r.error(), which exists
  // only for a refusal.
  ASSERT_EQ(r.has_value(), c.accepted) << c.name << (r ? "" : ": " + r.error().message);
  if (!r) {
    EXPECT_EQ(r.error().reason, c.reason) << c.name;
    // An id in the refusal is what lets the caller send an answer back, so its presence is checked
    // apart from the reason.
    EXPECT_EQ(r.error().id.has_value(), c.has_id) << c.name;
    EXPECT_TRUE(r.error().message.starts_with("bridge call refused: ")) << r.error().message;
  }
}

using R = RefusalReason;
// A refusal carries an id when the page is the app's own main frame and the id is a usable number;
// a foreign page or a sub frame gets none even with a valid id. Ids must be whole and not
// negative, and 18446744073709551615 is refused because it exceeds a signed 64-bit integer. The
// wrong key differs from the right one only in its last character, and the short and the extended
// key show that a matching prefix is not enough.
INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeMessage,
    ::testing::Values(
        MessageCase{"ok", msg("{}", "\"get_app_version\"", "1", kQKey), true, kPage, true, R::Malformed, false},
        MessageCase{"no args", msg("", "\"get_app_version\"", "2", kQKey), true, kPage, true, R::Malformed, false},
        MessageCase{"null args", msg("null", "\"x\"", "3", kQKey), true, kPage, true, R::Malformed, false},
        MessageCase{"no key", msg("{}", "\"get_app_version\"", "4", ""), true, kPage, false, R::BadKey, true},
        MessageCase{"wrong key", msg("{}", "\"x\"", "5", "\"0123456789abcdef0123456789abcdee\""), true, kPage, false,
                    R::BadKey, true},
        MessageCase{"short key", msg("{}", "\"x\"", "5", "\"0123\""), true, kPage, false, R::BadKey, true},
        MessageCase{"key prefix plus", msg("{}", "\"x\"", "5", std::string("\"") + kKey + "0\""), true, kPage, false,
                    R::BadKey, true},
        MessageCase{"numeric key", msg("{}", "\"x\"", "5", "12"), true, kPage, false, R::BadKey, true},
        MessageCase{"foreign origin", msg("{}", "\"x\"", "6", kQKey), true, "https://evil.example/", false,
                    R::ForeignOrigin, false},
        MessageCase{"look-alike host", msg("{}", "\"x\"", "6", kQKey), true, "vesko-app://localhost.evil/", false,
                    R::ForeignOrigin, false},
        MessageCase{"no page yet", msg("{}", "\"x\"", "6", kQKey), true, "", false, R::ForeignOrigin, false},
        MessageCase{"sub frame", msg("{}", "\"x\"", "7", kQKey), false, kPage, false, R::NotMainFrame, false},
        MessageCase{"not json", "{\"cmd\":", true, kPage, false, R::Malformed, false},
        MessageCase{"array", "[1,2]", true, kPage, false, R::Malformed, false},
        MessageCase{"no id", msg("{}", "\"x\"", "", kQKey), true, kPage, false, R::Malformed, false},
        MessageCase{"negative id", msg("{}", "\"x\"", "-1", kQKey), true, kPage, false, R::Malformed, false},
        MessageCase{"fraction id", msg("{}", "\"x\"", "1.5", kQKey), true, kPage, false, R::Malformed, false},
        MessageCase{"text id", msg("{}", "\"x\"", "\"1\"", kQKey), true, kPage, false, R::Malformed, false},
        MessageCase{"huge id", msg("{}", "\"x\"", "18446744073709551615", kQKey), true, kPage, false, R::Malformed,
                    false},
        MessageCase{"no cmd", msg("{}", "", "8", kQKey), true, kPage, false, R::Malformed, true},
        MessageCase{"empty cmd", msg("{}", "\"\"", "8", kQKey), true, kPage, false, R::Malformed, true},
        MessageCase{"numeric cmd", msg("{}", "5", "8", kQKey), true, kPage, false, R::Malformed, true},
        MessageCase{"array args", msg("[1]", "\"x\"", "9", kQKey), true, kPage, false, R::Malformed, true},
        MessageCase{"text args", msg("\"a\"", "\"x\"", "9", kQKey), true, kPage, false, R::Malformed, true},
        // The key is checked before the command, so a caller without it learns nothing more.
        MessageCase{"no key no cmd", msg("{}", "", "10", ""), true, kPage, false, R::BadKey, true}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "no key" becomes "no_key".
      // Case names must stay distinct after this replacement.
      std::string n = info.param.name;
      // The cast is needed because isalnum is undefined for negative char values.
      for (auto& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// The table above checks only the verdict; this covers what an accepted call carries, including
// nested argument values.
TEST(BridgeMessage, CallCarriesNameArgsAndId) {
  auto r = check_bridge_message(msg("{\"level\":125,\"b\":[1]}", "\"zoom_dashboard\"", "42", kQKey),
                                BridgeCheckContext{kKey, true, kPage});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->cmd, "zoom_dashboard");
  EXPECT_EQ(r->id, 42);
  EXPECT_EQ(r->args["level"], 125);
  EXPECT_EQ(r->args["b"][0], 1);
}

// The message's key equals the process key here, and the call is refused all the same. Equality
// alone would not do that, since keys_equal holds for two empty keys.
TEST(BridgeMessage, EmptyProcessKeyAcceptsNothing) {
  auto r = check_bridge_message(msg("{}", "\"x\"", "1", "\"\""), BridgeCheckContext{"", true, kPage});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, RefusalReason::BadKey);
}

// The filler alone is as long as the limit, so the members around it push the message over. It is
// otherwise well formed and has the right key and page, which leaves its size as the only ground
// for refusal.
TEST(BridgeMessage, OversizedMessageRefusedUnread) {
  std::string big = msg("{\"a\":\"" + std::string(kMaxBridgeMessage, 'x') + "\"}", "\"x\"", "1", kQKey);
  auto r = check_bridge_message(big, BridgeCheckContext{kKey, true, kPage});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, RefusalReason::Malformed);
}

// The shell's handling of one message: which calls are answered, how, and by which path.
TEST(BridgeRouting, EveryReadableIdAnsweredOnceByTheRightPath) {
  // Replies with the arguments it was given, or with an error for the command "fails". It replies
  // before dispatch returns, yet its answers are still expected on the dispatcher's path, so the
  // path does not depend on timing.
  struct EchoDispatcher final : Dispatcher {
    std::string last_window;
    void dispatch(const std::string& window, const std::string& command, const Json& args,
                  CommandReply reply) override {
      last_window = window;
      if (command == "fails") return reply(std::unexpected(std::string("it failed")));
      reply(args);
    }
  };
  const std::string key = "k";
  const std::string kApp = "vesko-app://localhost/";
  // Hides the msg() above within this test. It adds the fixed id 7 and the right key, so rows
  // about a wrong key or a missing id write out their whole text.
  auto msg = [&](const std::string& members) { return "{" + members + ",\"id\":7,\"key\":\"k\"}"; };
  struct Case {
    const char* name;
    std::string text;
    std::string uri;
    bool subscribe = true;
    bool dispatcher = true;
    // Tells whether the message passed the bridge check, not whether its command worked: "no
    // dispatcher" and "listen not allowed" are accepted and then answered with an error.
    bool accepted;
    std::string now;    // the answer given at once, "" for none
    std::string later;  // the dispatcher's answer, "" for none
  };
  // In an answer such as "7,0,..." the first number is the id and the second is 1 for success or 0
  // for failure. Subscription calls are answered at once without the dispatcher, while ordinary
  // commands are answered through it. Of the three refused rows only the wrong key gets an answer,
  // because the other two have no id to answer or come from a foreign page.
  const std::vector<Case> cases = {
      {"command", msg("\"args\":{\"a\":1},\"cmd\":\"x\""), kApp, true, true, true, "", "7,1,{\"a\":1}"},
      {"command error", msg("\"cmd\":\"fails\""), kApp, true, true, true, "", "7,0,\"it failed\""},
      {"no dispatcher", msg("\"cmd\":\"x\""), kApp, true, false, true, "7,0,\"command x not found\"", ""},
      {"listen", msg("\"args\":{\"event\":\"values-status\"},\"cmd\":\"shell:listen\""), kApp, true, true, true,
       "7,1,null", ""},
      {"unlisten", msg("\"args\":{\"event\":\"values-status\"},\"cmd\":\"shell:unlisten\""), kApp, true, true, true,
       "7,1,null", ""},
      {"listen not allowed", msg("\"args\":{\"event\":\"e\"},\"cmd\":\"shell:listen\""), kApp, false, true, true,
       "7,0,\"event:listen not allowed on window dashboard\"", ""},
      {"unlisten not allowed", msg("\"args\":{\"event\":\"e\"},\"cmd\":\"shell:unlisten\""), kApp, false, true, true,
       "7,0,\"event:unlisten not allowed on window dashboard\"", ""},
      {"bad event name", msg("\"args\":{\"event\":\"a b\"},\"cmd\":\"shell:listen\""), kApp, true, true, true,
       "7,0,\"invalid event name\"", ""},
      {"event not a text", msg("\"args\":{\"event\":1},\"cmd\":\"shell:listen\""), kApp, true, true, true,
       "7,0,\"invalid event name\"", ""},
      {"wrong key answered", "{\"cmd\":\"x\",\"id\":7,\"key\":\"no\"}", kApp, true, true, false,
       "7,0,\"bridge call refused: missing or wrong bridge key\"", ""},
      {"no id: nothing to answer", "{\"cmd\":\"x\",\"key\":\"k\"}", kApp, true, true, false, "", ""},
      {"foreign page gets nothing", msg("\"cmd\":\"x\""), "https://example.invalid/", true, true, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EchoDispatcher dispatcher;
    std::vector<std::string> now, later, log, subscriptions;
    // The callbacks are given by position: immediate answers, the dispatcher's answers, log lines,
    // then subscription changes. The last one is recorded with a plus for listen and a minus for
    // unlisten.
    BridgeAnswers answers{
        [&](BridgeAnswer a) { now.push_back(answer_text(a)); },
        [&](BridgeAnswer a) { later.push_back(answer_text(a)); }, [&](const std::string& line) { log.push_back(line); },
        [&](bool listen, const std::string& event) { subscriptions.push_back((listen ? "+" : "-") + event); }};
    const BridgeCheckContext ctx{key, true, c.uri};
    // A null dispatcher stands for a window without commands. The lambda gives the permission to
    // subscribe, and it ignores whether listen or unlisten is asked about because the rows use one
    // setting for both.
    const bool accepted = route_bridge_message(
        c.text, ctx, "dashboard", c.dispatcher ? &dispatcher : nullptr, [&](bool) { return c.subscribe; }, answers);
    EXPECT_EQ(accepted, c.accepted);
    // Comparing whole lists also catches a second answer, or one sent by the wrong path.
    EXPECT_EQ(now, c.now.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.now});
    EXPECT_EQ(later, c.later.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.later});
    // A refused message leaves one log line, even when the page gets no answer. An accepted
    // message leaves none, even when its command fails.
    EXPECT_EQ(log.size(), c.accepted ? 0u : 1u);
    // Only an allowed subscription (or its end) is recorded, before its answer.
    const std::string name = c.name;
    EXPECT_EQ(subscriptions, name == "listen"     ? std::vector<std::string>{"+values-status"}
                             : name == "unlisten" ? std::vector<std::string>{"-values-status"}
                                                  : std::vector<std::string>{});
    if (!c.later.empty()) {
      EXPECT_EQ(dispatcher.last_window, "dashboard");
    }
  }
}

// A fresh key has 64 characters and two in a row differ. Comparison covers the length too, so the
// first 63 characters of a key do not match the whole.
TEST(BridgeKeys, RandomHexAndCompare) {
  auto a = make_bridge_key(), b = make_bridge_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(keys_equal(a, a));
  EXPECT_FALSE(keys_equal(a, b));
  EXPECT_FALSE(keys_equal(a, a.substr(0, 63)));
  EXPECT_FALSE(keys_equal("", "x"));
  EXPECT_TRUE(keys_equal("", ""));
}

// The JSON part may itself contain commas, so a reader can split an answer only at the first two.
// The id 2 to the power of 53 must come out in full digits, and UTF-8 bytes pass through
// unchanged.
TEST(BridgeScripts, Texts) {
  // The answer texts: the id, the outcome, then the JSON exactly as given.
  const struct {
    BridgeAnswer answer;
    const char* text;
  } answers[] = {
      {{7, true, "\"3.7.28\""}, "7,1,\"3.7.28\""},
      {{8, false, "\"no\""}, "8,0,\"no\""},
      {{0, true, "null"}, "0,1,null"},
      {{std::int64_t{1} << 53, true, "{\"a\":\"\xc3\xa9,1,\"}"}, "9007199254740992,1,{\"a\":\"\xc3\xa9,1,\"}"},
  };
  for (const auto& c : answers) EXPECT_EQ(answer_text(c.answer), c.text);
  // This script and the one from bridge_world_script must use the same four event names, since
  // each text is checked for call, answer, port and hello. Only the second may mention the native
  // message handler.
  std::string user = bridge_user_script("item-img://localhost", "linux");
  EXPECT_NE(user.find("imageOrigin: \"item-img://localhost\""), std::string::npos);
  EXPECT_NE(user.find("platform: \"linux\""), std::string::npos);
  EXPECT_NE(user.find("\"vesko-bridge-call\""), std::string::npos);
  EXPECT_EQ(user.find("messageHandlers"), std::string::npos) << "the page's world never touches the handler";
  EXPECT_NE(user.find("\"vesko-bridge-answer\""), std::string::npos);
  EXPECT_NE(user.find("\"vesko-bridge-port\""), std::string::npos);
  EXPECT_NE(user.find("\"vesko-bridge-hello\""), std::string::npos);
  EXPECT_EQ(user.find("__veskoShellResolve"), std::string::npos) << "answers are never evaluated as script";
  EXPECT_EQ(user.find('@'), std::string::npos) << "every placeholder is filled";
  // The quote in the key must come out escaped, or it would end the script's string early and
  // leave the rest of the key to be read as code.
  std::string world = bridge_world_script("k\"ey");
  EXPECT_NE(world.find("JSON.stringify(\"k\\\"ey\")"), std::string::npos);
  EXPECT_NE(world.find("messageHandlers.vesko"), std::string::npos);
  EXPECT_NE(world.find("\"vesko-bridge-call\""), std::string::npos);
  EXPECT_NE(world.find("\"vesko-bridge-answer\""), std::string::npos);
  EXPECT_NE(world.find("\"vesko-bridge-port\""), std::string::npos);
  EXPECT_NE(world.find("\"vesko-bridge-hello\""), std::string::npos);
  EXPECT_EQ(world.find('@'), std::string::npos) << "every placeholder is filled";
}

// A leading slash in the page name does not double the one after the host. uri_path drops the
// query and the fragment, gives "/" when no path follows the host, and leaves percent escapes as
// they are.
TEST(BridgeUris, PagesAndPaths) {
  EXPECT_EQ(app_page_uri("dashboard/index.html"), "vesko-app://localhost/dashboard/index.html");
  EXPECT_EQ(app_page_uri("/splash.html"), "vesko-app://localhost/splash.html");
  EXPECT_EQ(image_origin(), "item-img://localhost");
  EXPECT_EQ(uri_path("vesko-app://localhost/js/main.js?v=1#x"), "/js/main.js");
  EXPECT_EQ(uri_path("vesko-app://localhost"), "/");
  EXPECT_EQ(uri_path("item-img://localhost/item/Frost%20Dragon"), "/item/Frost%20Dragon");
}

// Besides letters and digits, the accepted names use a hyphen, slash, colon and underscore. Empty
// names, spaces, quotes, semicolons, non-ASCII letters and a name of 101 characters are refused.
TEST(EventNames, Valid) {
  for (auto n : {"trade-data", "cursor-forward", "splash-status", "a", "x:y/z_1"})
    EXPECT_TRUE(valid_event_name(n)) << n;
  for (auto n : {"", "a b", "a\"b", "é", "x;y"}) EXPECT_FALSE(valid_event_name(n)) << n;
  EXPECT_FALSE(valid_event_name(std::string(101, 'a')));
}

}  // namespace
