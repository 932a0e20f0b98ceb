// The installer path's check against the update endpoint, and the self-update check.
#include "updates_fixture.h"

#include "common/crypto.h"

namespace vesko::updates::test {
namespace {

using Check = UpdaterFixture;

// Each row starts from a clean vendor and a new updater, arranges one answer, runs the check and
// compares the whole outcome. Three groups are told apart. A well-formed answer gives its own
// version. A JSON answer of the wrong shape is no error: it counts as version 0.0.0, so nothing is
// offered. An HTTP failure or unreadable JSON gives a null version and an error text.
TEST_F(Check, ResultOfEachAnswer) {
  struct Case {
    const char* name;
    std::function<void(Check&)> arrange;
    bool available;
    Json version;
    // False means the keys sha256 and sizeBytes must be absent, as after a failed check. True with
    // a null sha256 means the key is there without a value, as in the row without a digest.
    bool has_digest_members;
    Json sha256;
    Json size;
    Json error;  // null, or the exact text; "*" for any text
  };
  const std::string body(256 * 1024, '\0');
  const Json any = "*";
  // The running version is 3.7.28, so 3.8.0 is newer, while 3.7.28 and 3.7.0 are not. In the row
  // without a text version, the 7 and "big" come back unchanged: the check hands these members on
  // without testing their type.
  const Case cases[] = {
      {"newer", [](Check& t) { t.offer("newer"); }, true, "3.8.0", true, "<digest>", 262144, nullptr},
      {"equal", [](Check& t) { t.offer("equal"); }, false, "3.7.28", true, "<digest>", 262144, nullptr},
      {"older", [](Check& t) { t.offer("older"); }, false, "3.7.0", true, "<digest>", 262144, nullptr},
      {"newer without a digest", [](Check& t) { t.offer("newer-no-digest"); }, true, "3.8.0", true, nullptr, 262144,
       nullptr},
      {"an array", [](Check& t) { t.vendor_.set_fault("/api/overlay/latest", wrong_shape_fault()); }, false, "0.0.0",
       true, nullptr, nullptr, nullptr},
      {"an object without a text version",
       [](Check& t) { t.write_vendor_file("latest.json", R"({"sha256":7,"sizeBytes":"big","version":4})"); }, false,
       "0.0.0", true, 7, "big", nullptr},
      {"503", [](Check& t) { t.vendor_.set_fault("/api/overlay/latest", status_fault(503)); }, false, nullptr, false,
       nullptr, nullptr, "HTTP 503 Service Unavailable"},
      {"an unknown status", [](Check& t) { t.vendor_.set_fault("/api/overlay/latest", status_fault(599)); }, false,
       nullptr, false, nullptr, nullptr, "HTTP 599 <unknown status code>"},
      {"not JSON", [](Check& t) { t.write_vendor_file("latest.json", "<html>"); }, false, nullptr, false, nullptr,
       nullptr, any},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two rows write this file themselves. Removing it first keeps one row's answer from reaching
    // the next; remove does not fail when the file is absent.
    std::filesystem::remove(dir_.path() / "vendor" / "update" / "latest.json");
    vendor_.clear_faults();
    events_.clear();
    // The next updater() call builds a new one, so no stored result from the row before can
    // satisfy the update_info() comparison.
    updater_.reset();
    c.arrange(*this);

    const Json r = updater().check_for_update();
    EXPECT_EQ(r["available"], c.available) << to_json(r);
    EXPECT_EQ(r["currentVersion"], "3.7.28");
    EXPECT_EQ(r["version"], c.version);
    EXPECT_EQ(r.contains("sha256"), c.has_digest_members) << to_json(r);
    EXPECT_EQ(r.contains("sizeBytes"), c.has_digest_members) << to_json(r);
    if (c.has_digest_members) {
      // For this text only the form is checked, 64 hex digits; other rows compare the value
      // itself.
      if (c.sha256 == "<digest>") {
        EXPECT_TRUE(r["sha256"].is_string() && is_sha256_hex(r["sha256"].get<std::string>()));
      } else {
        EXPECT_EQ(r["sha256"], c.sha256);
      }
      EXPECT_EQ(r["sizeBytes"], c.size);
    }
    // The JSON parser's wording is not pinned, only that some text is given.
    if (c.error == any) {
      EXPECT_TRUE(r["error"].is_string() && !r["error"].get<std::string>().empty()) << to_json(r);
    } else {
      EXPECT_EQ(r["error"], c.error);
    }
    // Stored whole; announced only when newer.
    EXPECT_EQ(updater().update_info(), r);
    const auto announced = events_.named(kUpdateAvailableEvent);
    // An assertion that ends the test here, because the next lines index the first event.
    ASSERT_EQ(announced.size(), c.available ? 1u : 0u);
    if (c.available) {
      EXPECT_EQ(announced[0].payload, r);
    }
  }
}

// All three calls reach the same updater. The full comparison also shows that sha256 and sizeBytes
// of the earlier offer are gone, so no part of 3.8.0 stays installable after the failure.
TEST_F(Check, AFailedCheckReplacesAnEarlierUpdate) {
  offer("newer");
  EXPECT_TRUE(updater().check_for_update()["available"].get<bool>());
  vendor_.set_fault("/api/overlay/latest", status_fault(500));
  updater().check_for_update();
  EXPECT_EQ(updater().update_info(), (Json{{"available", false},
                                           {"currentVersion", "3.7.28"},
                                           {"error", "HTTP 500 Internal Server Error"},
                                           {"version", nullptr}}));
}

TEST_F(Check, UnreachableServiceGivesTheClientsText) {
  UpdaterDeps d = deps();
  // Port 1 on the loopback address is expected to have no listener, so the connection itself fails
  // and no HTTP status exists. The error must then name the host and port that were tried.
  d.api_base_url = [] { return std::string("http://127.0.0.1:1"); };
  Updater u(std::move(d));
  const Json r = u.check_for_update();
  EXPECT_FALSE(r["available"].get<bool>());
  ASSERT_TRUE(r["error"].is_string());
  EXPECT_NE(r["error"].get<std::string>().find("127.0.0.1:1"), std::string::npos) << r["error"];
}

// currentVersion is null here, whereas a finished check fills it in even when it fails.
TEST_F(Check, BeforeAnyCheckTheStateIsTheInitialObject) {
  EXPECT_EQ(to_json(updater().update_info()),
            R"({"available":false,"currentVersion":null,"error":null,"version":null})");
}

// ---------------------------------------------------------------------------------------
// The self-update check

using FeedCheckTest = UpdaterFixture;
using vesko::test::Script;

// One updater serves all the rows, so each result must replace the one before it. Failures of the
// framework become the error member with their text unchanged; an exception thrown in the blocking
// work is caught and gains the prefix "join error: ".
TEST_F(FeedCheckTest, ResultOfEachOutcome) {
  struct Case {
    const char* name;
    vesko::test::FrameworkScript script;
    Json want;
  };
  const Json running = "3.7.28";
  const Case cases[] = {
      {"an update",
       Script().offer("3.8.0"),
       {{"available", true}, {"currentVersion", running}, {"error", nullptr}, {"version", "3.8.0"}}},
      {"no update", {}, {{"available", false}, {"currentVersion", running}, {"error", nullptr}, {"version", nullptr}}},
      {"create fails",
       Script().fail("create", "feed unreachable"),
       {{"available", false}, {"currentVersion", running}, {"error", "feed unreachable"}, {"version", nullptr}}},
      {"check fails",
       Script().fail("check", "bad feed"),
       {{"available", false}, {"currentVersion", running}, {"error", "bad feed"}, {"version", nullptr}}},
      {"the blocking work throws",
       Script().throw_at("check", "worker died"),
       {{"available", false}, {"currentVersion", running}, {"error", "join error: worker died"}, {"version", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    framework_.set_script(c.script);
    const Json r = run_task(runtime_, updater().velopack_check(runtime_));
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(updater().update_info(), c.want);
    // Only a found update is announced, and a check alone sends no status event.
    EXPECT_EQ(events_.count(kUpdateAvailableEvent), c.want["available"].get<bool>() ? 1u : 0u);
    EXPECT_EQ(events_.count(kUpdaterStatusEvent), 0u);
  }
  EXPECT_EQ(framework_.feed_url(), vendor_.base_url() + "/api/overlay/velopack");
}

}  // namespace
}  // namespace vesko::updates::test
