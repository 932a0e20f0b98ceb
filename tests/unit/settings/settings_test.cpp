/*
 * Exercises the settings store from loading to the rewritten file: defaults merged with stored
 * overrides, protection of sensitive keys, setting aside of unusable files and concurrent writes.
 * The fixture gives a test its own folder, protector and log, and stores are built over them
 * through load(). Values go in with set() and are checked twice, through get() or snapshot() and
 * in the file itself, because protected keys look different there. The protector's fail flags act
 * on stores that are already loaded, so tests flip them midway.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/fs.h"
#include "support/fake_secret_protector.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// A failed read becomes a marker text, so the comparison in the test fails visibly instead of
// dereferencing an error.
std::string read_text(const fs::path& p) {
  auto t = read_file(p);
  return t ? *t : std::string("<unreadable>");
}

// Matches by prefix because the rest of the name is only known at run time. The folder must exist,
// since directory_iterator throws otherwise.
std::vector<fs::path> corrupt_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.json.corrupt-")) out.push_back(e.path());
  return out;
}

Json defaults_object() {
  Json j = Json::object();
  for (const auto& [k, v] : SettingsStore::defaults()) j[k] = v;
  return j;
}

// With both sides as JSON objects, one equality catches a missing, an extra and a changed key
// alike.
Json as_object(const SettingsMap& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

class SettingsTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "settings.json"; }
  // A second call in the same test gives a store that knows only what the file holds; the
  // protector and the log stay shared with the first.
  std::shared_ptr<SettingsStore> load() { return SettingsStore::load(file(), protector, log); }
  // Must return void, because ASSERT_TRUE leaves the function with a plain return.
  void write_raw(std::string_view bytes) { ASSERT_TRUE(write_file_atomic(file(), bytes)); }

  test::TempDir dir;
  std::shared_ptr<test::FakeSecretProtector> protector = std::make_shared<test::FakeSecretProtector>();
  std::shared_ptr<AppLog> log = [] {
    auto l = std::make_shared<AppLog>();
    l->set_keeping(true);
    return l;
  }();
};

TEST_F(SettingsTest, DefaultsWithoutAFileAndNothingWritten) {
  auto s = load();
  EXPECT_EQ(SettingsStore::defaults().size(), 18u);
  EXPECT_EQ(s->get("overlayOpacity"), Json(92));
  // The equality above would accept 92.0 as well, so the number type is checked separately.
  EXPECT_TRUE(s->get("overlayOpacity").is_number_integer());
  EXPECT_TRUE(s->get("captureInterval").is_number_float());
  EXPECT_EQ(s->get("captureInterval").get<double>(), 0.25);
  EXPECT_TRUE(s->get("noSuchKey").is_null());
  EXPECT_EQ(as_object(s->snapshot()), defaults_object());
  EXPECT_FALSE(path_exists(file()));
}

struct LoadCase {
  const char* name;
  std::string bytes;
  Json expected_overrides;  // merged over the defaults
  bool kept_aside;          // the first set moves the file aside
};

// deep_nesting(2) gives {"a":[[]]}. The text is well formed at any depth, so only a nesting limit
// can reject it.
std::string deep_nesting(int depth) { return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

TEST_F(SettingsTest, LoadTable) {
  // Anything that is not one valid JSON object yields the plain defaults. An object is merged
  // without type checks: the text "high" replaces the numeric opacity, and the unknown myKey is
  // kept.
  const std::vector<LoadCase> cases = {
      {"array", "[1, 2]", Json::object(), true},
      {"number", "42", Json::object(), true},
      {"invalid JSON", "{\"showPill\": tru", Json::object(), true},
      {"empty file", "", Json::object(), true},
      {"not UTF-8", "{\"overlayTheme\": \"\xff\xfe\"}", Json::object(), true},
      {"trailing garbage", "{} {}", Json::object(), true},
      {"nesting beyond the limit", deep_nesting(200), Json::object(), true},
      {"override and extra key", R"({"overlayOpacity": "high", "myKey": [1, {"b": null}]})",
       Json{{"overlayOpacity", "high"}, {"myKey", Json::array({1, Json{{"b", nullptr}}})}}, false},
      {"empty object", "{}", Json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the copies set aside by one case out of the count of the next.
    test::TempDir d;
    const fs::path path = d.path() / "settings.json";
    ASSERT_TRUE(write_file_atomic(path, c.bytes));
    auto s = SettingsStore::load(path, protector, log);
    Json expected = defaults_object();
    for (auto& [k, v] : c.expected_overrides.items()) expected[k] = v;
    EXPECT_EQ(as_object(s->snapshot()), expected);
    // Loading never writes.
    EXPECT_EQ(read_text(path), c.bytes);

    // The default is false, so this is a real change. It also writes the whole merged map,
    // defaults included, not just the changed key.
    s->set("showPill", true);
    expected["showPill"] = true;
    auto written = read_json_file(path);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, expected);
    const auto aside = corrupt_copies(d.path());
    if (c.kept_aside) {
      ASSERT_EQ(aside.size(), 1u);
      // The copy must hold the original bytes exactly, even for the empty file.
      EXPECT_EQ(read_text(aside[0]), c.bytes);
    } else {
      EXPECT_TRUE(aside.empty());
    }
  }
}

TEST_F(SettingsTest, WrittenFileBytesAreExact) {
  auto s = load();
  s->set("dashboardZoom", 110);
  // The nested keys are given as b, a, B and come out as B, a, b: sorting is by byte value, not by
  // insertion order.
  s->set("zNested", Json{{"b", Json::array({1, 2.0, "t\"\n\x01é"})}, {"a", Json::object()}, {"B", Json::array()}});
  const std::string expected =
      "{\n"
      "  \"apiBase\": \"\",\n"
      "  \"apiToken\": \"\",\n"
      "  \"authProvider\": \"\",\n"
      "  \"autoScroll\": true,\n"
      "  \"autoUpdate\": true,\n"
      "  \"captureInterval\": 0.25,\n"
      "  \"captureWindow\": false,\n"
      "  \"dashboardZoom\": 110,\n"
      "  \"defaultValueMode\": \"rp\",\n"
      "  \"overlayLayout\": \"vertical\",\n"
      "  \"overlayOpacity\": 92,\n"
      "  \"overlayTheme\": \"black\",\n"
      "  \"refreshToken\": \"\",\n"
      "  \"robloxId\": \"\",\n"
      "  \"scrollOnRefresh\": true,\n"
      "  \"showPill\": false,\n"
      "  \"showTradeQuality\": false,\n"
      "  \"userName\": \"\",\n"
      "  \"zNested\": {\n"
      "    \"B\": [],\n"
      "    \"a\": {},\n"
      "    \"b\": [\n"
      "      1,\n"
      "      2.0,\n"
      "      \"t\\\"\\n\\u0001é\"\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_text(file()), expected);

  // Skipped where permission_bits() gives no value; otherwise only the owner may read and write
  // the file.
  if (auto bits = test::permission_bits(file())) {
    EXPECT_EQ(*bits, 0600u);
  }
  EXPECT_FALSE(path_exists(dir.path() / "settings.json.tmp"));
}

TEST_F(SettingsTest, SetCreatesMissingFolderAndKeepsOnlyTheLastValue) {
  auto s = SettingsStore::load(dir.path() / "a" / "b" / "settings.json", protector, log);
  s->set("showPill", true);
  s->set("showPill", false);
  s->set("launchAtStartup", true);
  const std::string text = read_text(dir.path() / "a" / "b" / "settings.json");
  // The first and last match coincide only if the key occurs once. Parsing alone would not show a
  // duplicate, as the parsed object holds a key once.
  EXPECT_EQ(text.find("\"showPill\""), text.rfind("\"showPill\""));
  auto j = parse_json(text);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["showPill"], false);
  EXPECT_EQ((*j)["launchAtStartup"], true);
  // 18 defaults plus launchAtStartup, which has no default; showPill replaces its default and adds
  // nothing.
  EXPECT_EQ(j->size(), 19u);
  // A store loaded from the written file sees the same map.
  EXPECT_EQ(as_object(SettingsStore::load(dir.path() / "a" / "b" / "settings.json", protector, log)->snapshot()),
            as_object(s->snapshot()));
}

TEST_F(SettingsTest, ProtectedKeysRoundTripAndNeverReachTheFileInClear) {
  auto s = load();
  s->set("userName", "alice-the-trader");
  // The quotes check that sealing and JSON escaping together give back the same text.
  s->set("apiToken", "tok.\"secret\"");
  EXPECT_EQ(s->get("userName"), "alice-the-trader");
  EXPECT_EQ(s->get("apiToken"), "tok.\"secret\"");
  EXPECT_EQ(s->snapshot().at("userName"), "alice-the-trader");

  const std::string text = read_text(file());
  // Searches the raw bytes, so the name would be found under any key, not only under userName.
  EXPECT_EQ(text.find("alice-the-trader"), std::string::npos);
  auto j = parse_json(text);
  ASSERT_TRUE(j);
  const auto seal = test::FakeSecretProtector::seal("alice-the-trader");
  EXPECT_EQ((*j)["userName"], (Json{{"__enc__", "v1"}, {"ct", base64_encode(seal.data(), seal.size())}}));
  // The marker comes first because keys are sorted and '_' precedes 'c'.
  EXPECT_LT(text.find("\"__enc__\""), text.find("\"ct\""));

  // A fresh store over the same file reads the plain texts back.
  auto again = load();
  EXPECT_EQ(again->get("userName"), "alice-the-trader");
  EXPECT_EQ(again->snapshot().at("apiToken"), "tok.\"secret\"");
}

TEST_F(SettingsTest, OnlyNonEmptyTextsOfSensitiveKeysAreProtected) {
  auto s = load();
  s->set("apiToken", "");
  s->set("robloxId", 5);
  s->set("authProvider", "roblox");  // not a sensitive key
  auto j = read_json_file(file());
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["apiToken"], "");
  EXPECT_EQ((*j)["robloxId"], 5);
  EXPECT_EQ((*j)["authProvider"], "roblox");
  // Zero calls shows that the empty text, the number and the ordinary key never reach the
  // protector, rather than being sealed and then discarded.
  EXPECT_EQ(protector->protect_calls.load(), 0);
}

TEST_F(SettingsTest, FailedProtectionChangesNothing) {
  auto s = load();
  s->set("userName", "first");
  const std::string before = read_text(file());
  protector->fail_protect = true;
  // Protection has to succeed before anything changes, so memory and file both keep the earlier
  // value and cannot drift apart.
  s->set("userName", "second");
  EXPECT_EQ(s->get("userName"), "first");
  EXPECT_EQ(read_text(file()), before);

  // The same rule without a file: the refused set must not create one, and the key keeps its empty
  // default.
  test::TempDir other;
  auto fresh = SettingsStore::load(other.path() / "settings.json", protector, log);
  fresh->set("refreshToken", "r");
  EXPECT_EQ(fresh->get("refreshToken"), "");
  EXPECT_FALSE(path_exists(other.path() / "settings.json"));
}

TEST_F(SettingsTest, StoredProtectedFormsReadBack) {
  const auto b64 = [](const Bytes& b) { return base64_encode(b.data(), b.size()); };
  // These three lack the full protected shape, a v1 marker with a text ct, so they come back as
  // stored. An object that has the shape but cannot be opened reads as empty text instead.
  const Json not_ours = Json{{"__enc__", "v2"}, {"ct", "QUJD"}};
  const Json no_ct = Json{{"__enc__", "v1"}};
  const Json ct_number = Json{{"__enc__", "v1"}, {"ct", 7}};
  struct Case {
    const char* name;
    Json stored;
    Json expected;
  };
  // Base64 is read strictly. "QUI" has three characters where groups of four are required. In
  // "QUJ=" the J stands for 001001, and its last two bits, 01, fall outside the two decoded bytes
  // and would have to be zero.
  const std::vector<Case> cases = {
      {"plain text written by hand", "by-hand", "by-hand"},
      {"other version", not_ours, not_ours},
      {"no ct", no_ct, no_ct},
      {"ct not a text", ct_number, ct_number},
      {"ct not Base64", Json{{"__enc__", "v1"}, {"ct", "@@@@"}}, ""},
      {"ct without padding", Json{{"__enc__", "v1"}, {"ct", "QUI"}}, ""},
      {"ct with leftover bits", Json{{"__enc__", "v1"}, {"ct", "QUJ="}}, ""},
      {"ct that does not open", Json{{"__enc__", "v1"}, {"ct", base64_encode("garbage")}}, ""},
      {"opens to non-UTF-8", Json{{"__enc__", "v1"}, {"ct", b64(test::FakeSecretProtector::seal("\xff\xfe"))}}, ""},
      {"good", Json{{"__enc__", "v1"}, {"ct", b64(test::FakeSecretProtector::seal("bob"))}}, "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same value goes under a sensitive and an ordinary key, so one load shows both
    // treatments.
    Json doc = Json{{"userName", c.stored}, {"overlayTheme", c.stored}};
    write_raw(to_json(doc));
    auto s = load();
    EXPECT_EQ(s->get("userName"), c.expected);
    EXPECT_EQ(s->snapshot().at("userName"), c.expected);
    // A key that is not sensitive is never decrypted.
    EXPECT_EQ(s->get("overlayTheme"), c.stored);
  }

  // The protector failing on a well-formed value reads as signed out.
  write_raw(to_json(Json{{"userName", cases.back().stored}}));
  // The stored value is the last table entry, which must remain the one that opens. With a broken
  // entry, the empty result would say nothing about the protector.
  protector->fail_unprotect = true;
  EXPECT_EQ(load()->get("userName"), "");
}

// Values that cannot be opened (the key store gone, another user's file) read as empty,
// are reported once per reason however often they are read, and stay on disk untouched.
TEST_F(SettingsTest, UnreadableProtectedValuesAreReportedOnceAndKeptAsTheyAre) {
  const auto sealed = [](const std::string& text) {
    const Bytes b = test::FakeSecretProtector::seal(text);
    return Json{{"__enc__", "v1"}, {"ct", base64_encode(b.data(), b.size())}};
  };
  write_raw(to_json(Json{{"apiToken", sealed("tok")}, {"userName", sealed("alice")}}));
  // Collects from the whole log on each call, so the positions below are fixed for the test: 0 is
  // the key store, 1 a refused unprotect, 2 a refused protect.
  const auto warnings = [&] {
    std::vector<std::string> out;
    for (const auto& e : log->entries())
      if (e.level == "warn") out.push_back(e.message);
    return out;
  };

  auto s = load();
  protector->fail_ready = true;
  protector->fail_unprotect = true;
  s->check_protection();
  // Same reason as the call before, so no second entry.
  s->check_protection();
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("the key store is not running"), std::string::npos) << warnings()[0];

  // Every read of both values: one more warning for their own reason, then none.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s->get("userName"), "");
    EXPECT_EQ(s->get("apiToken"), "");
    EXPECT_EQ(s->snapshot().at("userName"), "");
  }
  // Both keys fail for the same reason, so nine reads through get() and snapshot() add a single
  // entry.
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_NE(warnings()[1].find("unprotect refused"), std::string::npos) << warnings()[1];

  // A change of another key rewrites the file with the protected forms as they were.
  s->set("showPill", true);
  auto j = read_json_file(file());
  ASSERT_TRUE(j);
  // The rewrite must carry the stored form over. Writing what get() returns would replace both
  // values with empty text and lose them for good.
  EXPECT_EQ((*j)["userName"], sealed("alice"));
  EXPECT_EQ((*j)["apiToken"], sealed("tok"));

  // A value that cannot be protected is not stored, and said so once.
  protector->fail_protect = true;
  s->set("userName", "bob");
  s->set("userName", "bob");
  EXPECT_EQ((*read_json_file(file()))["userName"], sealed("alice"));
  ASSERT_EQ(warnings().size(), 3u);
  EXPECT_NE(warnings()[2].find("protect refused"), std::string::npos) << warnings()[2];

  // Once the key is back, the same values read again.
  protector->fail_unprotect = false;
  // No reload is needed: a failed read is not remembered as the value. fail_protect is still set,
  // since reading depends on unprotect alone.
  EXPECT_EQ(s->get("userName"), "alice");
  EXPECT_EQ(warnings().size(), 3u);
}

TEST_F(SettingsTest, CorruptFileIsKeptAsideOnceWithOneWarning) {
  write_raw("{\"showPill\": tr");
  auto s = load();
  // Loading alone leaves the bad file where it is; only the first set moves it.
  EXPECT_TRUE(corrupt_copies(dir.path()).empty());
  s->set("showPill", true);
  // By now the file is the valid one written by the set before, so there is nothing more to set
  // aside.
  s->set("autoScroll", false);
  const auto aside = corrupt_copies(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), "{\"showPill\": tr");
  const std::string suffix = aside[0].filename().string().substr(std::string("settings.json.corrupt-").size());
  // Needed beside the digit check, because find_first_not_of also returns npos for an empty text.
  EXPECT_FALSE(suffix.empty());
  EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos);

  auto j = read_json_file(file());
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["showPill"], true);
  EXPECT_EQ((*j)["autoScroll"], false);

  int warnings = 0;
  for (const auto& e : log->entries())
    if (e.level == "warn") ++warnings;
  EXPECT_EQ(warnings, 1);
}

TEST_F(SettingsTest, MissingFileIsNotReportedAsCorrupt) {
  auto s = load();
  s->set("showPill", true);
  EXPECT_TRUE(corrupt_copies(dir.path()).empty());
  // No entry at any level, not merely no warning.
  EXPECT_TRUE(log->entries().empty());
}

TEST_F(SettingsTest, ConcurrentSetsAlwaysLeaveAParseableFile) {
  auto s = load();
  // Creates the file before the reader starts; otherwise a read of the missing file would count as
  // bad.
  s->set("seed", 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = read_file(file());
      ++reads;
      if (!text) {
        ++bad_reads;
        continue;
      }
      auto j = parse_json(*text);
      // 19 is the size after the seed: 18 defaults plus one key. Writers only add keys or replace
      // values, so a smaller object means a partial file was seen.
      if (!j || !j->is_object() || j->size() < 19) ++bad_reads;
    }
  });
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread has a key of its own, so its final value is 39 however the threads
        // interleave.
        s->set("k" + std::to_string(t), i);
        // Brings a sensitive key into the mix, so protection runs while other threads write.
        if (t == 0) s->set("apiToken", "token-" + std::to_string(i));
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers are joined, so the reader keeps checking for as long as writes go
  // on.
  stop = true;
  reader.join();
  // Without a single read, the zero bad reads below would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);

  auto j = read_json_file(file());
  ASSERT_TRUE(j);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ((*j)["k" + std::to_string(t)], kRounds - 1);
  EXPECT_EQ(load()->get("apiToken"), "token-" + std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace vesko
