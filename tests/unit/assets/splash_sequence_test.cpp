/*
 * Runs the splash start-up sequence and the settings push in virtual time against fake windows.
 * Sleeps, bundle syncs and broadcast events all write to one shared Timeline, so a single list of
 * lines proves both their order and their moments. Window steps are different: the sequence posts
 * them to the host, and they happen only when a test calls run_posted(). The sync results are
 * supplied by each test, so no server is involved.
 */
#include "app/splash_sequence.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_secret_protector.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// One line per step in virtual time: "<ms> event <name> <payload>", "<ms> sleep <d>",
// "<ms> sync <bundle>".
struct Timeline {
  // Milliseconds, moved on only by the sleep callbacks. Nothing really waits, and the times can be
  // compared exactly.
  std::int64_t now = 0;
  std::vector<std::string> lines;
  void add(const std::string& what) { lines.push_back(std::to_string(now) + " " + what); }
};

class RecordingHost : public test::FakeWindowHost {
 public:
  explicit RecordingHost(Timeline& t) : t_(t) {}
  void emit_all(std::string_view event, const Json& payload) override {
    t_.add("event " + std::string(event) + " " + to_json(payload));
    // Passing the call on keeps the fake host's own record, which the settings test reads through
    // events().
    FakeWindowHost::emit_all(event, payload);
  }

 private:
  // Only a reference, so the Timeline has to outlive the host.
  Timeline& t_;
};

class Splash : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log tests read the entries back through log_lines(), so the log has to keep them.
    log_.set_keeping(true);
    host_.add_window("splash", {.visible = true});
    host_.add_window("dashboard");
  }
  SplashDeps deps(std::function<std::expected<BundleSyncOutcome, std::string>(const BundleSpec&)> outcome) {
    return SplashDeps{host_, log_,
                      [this](std::chrono::milliseconds d) {
                        // Checked at every wait: a window step posted before the last one could
                        // run while the splash is still on screen.
                        EXPECT_EQ(host_.posted_count(), 0u) << "window steps before the last wait";
                        t_.add("sleep " + std::to_string(d.count()));
                        t_.now += d.count();
                      },
                      [this, outcome](const BundleSpec& spec) {
                        // The folder is written relative to the temporary directory and with
                        // forward slashes, so the expected lines are the same on each run and
                        // platform. " digest" appears only for a bundle that must have one.
                        t_.add("sync " + spec.name + " " + spec.dir.lexically_relative(tmp_.path()).generic_string() +
                               " " + spec.api_path + (spec.require_digest ? " digest" : ""));
                        // The backend folder has to exist before any bundle is synced. The path is
                        // spelled out here, so a test using deps() must pass the "app" folder as
                        // the first directory.
                        EXPECT_TRUE(fs::is_directory(tmp_.path() / "app" / "native-backend"));
                        return outcome(spec);
                      }};
  }
  std::vector<std::pair<std::string, std::string>> log_lines() const {
    std::vector<std::pair<std::string, std::string>> out;
    // Reduces each entry to level and message, the two parts the expected lines spell out.
    for (const auto& e : log_.entries()) out.emplace_back(e.level, e.message);
    return out;
  }

  test::TempDir tmp_;
  Timeline t_;
  // Binds to t_, which is declared above it and so is built first and destroyed last.
  RecordingHost host_{t_};
  AppLog log_;
};

TEST_F(Splash, StepsEventsAndWindowsInOrder) {
  const auto ok = [](const BundleSpec&) -> std::expected<BundleSyncOutcome, std::string> {
    return BundleSyncOutcome{false, "1.0.0"};
  };
  splash_bootstrap(deps(ok), tmp_.path() / "app", tmp_.path() / "app" / "models");
  // Only the sleeps move the clock: 0 + 400 = 400 for both syncs, + 300 = 700 for the fade-out.
  // Backend comes before models, and only the backend asks for a digest.
  EXPECT_EQ(t_.lines, (std::vector<std::string>{
                          "0 event splash-status \"Loading components\xE2\x80\xA6\"",
                          "0 sleep 400",
                          "400 event splash-status \"Syncing backend\xE2\x80\xA6\"",
                          "400 sync backend app/native-backend /api/overlay/backend digest",
                          "400 event splash-status \"Syncing models\xE2\x80\xA6\"",
                          "400 sync models app/models /api/overlay/models",
                          "400 event splash-status \"Opening dashboard\xE2\x80\xA6\"",
                          "400 sleep 300",
                          "700 event splash-fade-out null",
                          "700 sleep 500",
                      }));
  // 700 + 500: the last sleep is stamped when it starts, so its length shows only in the final
  // time.
  EXPECT_EQ(t_.now, 1200);
  // The window steps run on the main thread, after the last wait.
  EXPECT_TRUE(host_.calls().empty());
  // A single posted task does all three window steps, and the dashboard is shown before the splash
  // closes, so there is always a window on screen.
  EXPECT_EQ(host_.run_posted(), 1u);
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"show dashboard", "focus dashboard", "close splash"}));
  EXPECT_TRUE(host_.window("dashboard").visible);
  EXPECT_FALSE(host_.exists("splash"));
}

TEST_F(Splash, LogLinesForEachOutcome) {
  struct Case {
    const char* what;
    // One result for each bundle. A version is logged as Some("...") with quotes and backslashes
    // escaped, or as None when there is none: a"b\c comes out as a\"b\\c.
    std::expected<BundleSyncOutcome, std::string> backend, models;
    std::vector<std::pair<std::string, std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"updated and unchanged without version",
       BundleSyncOutcome{true, "1.4.0"},
       BundleSyncOutcome{false, std::nullopt},
       {{"info", "backend sync ok (updated=true, version=Some(\"1.4.0\"))"},
        {"info", "models sync ok (updated=false, version=None)"}}},
      {"both failing",
       std::unexpected(std::string("backend fetch failed: refused")),
       std::unexpected(std::string("models not available on server")),
       {{"warn", "backend sync failed: backend fetch failed: refused (falling back to cache/dev)"},
        {"warn", "models sync failed: models not available on server (falling back to cache/dev)"}}},
      {"quotes and backslashes escaped",
       BundleSyncOutcome{false, "a\"b\\c"},
       std::unexpected(std::string("x")),
       {{"info", "backend sync ok (updated=false, version=Some(\"a\\\"b\\\\c\"))"},
        {"warn", "models sync failed: x (falling back to cache/dev)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is shared by all cases, so lines from the previous round must go before the
    // whole list is compared.
    log_.clear();
    // Both bundles go through the same callback, and the name decides which prepared result it
    // returns.
    splash_bootstrap(deps([&](const BundleSpec& s) { return s.name == "backend" ? c.backend : c.models; }),
                     tmp_.path() / "app", tmp_.path() / "models");
    auto lines = log_lines();
    EXPECT_EQ(lines, c.lines);
    for (const auto& e : log_.entries()) EXPECT_EQ(e.source, "assets");
    // A failed sync never stops the sequence: the dashboard still opens.
    EXPECT_EQ(host_.run_posted(), 1u);
    EXPECT_TRUE(host_.window("dashboard").visible);
    // The sequence has just closed the splash, so the next round needs a new one.
    host_.add_window("splash", {.visible = true});
  }
}

TEST_F(Splash, MissingWindowsSkipTheirSteps) {
  // Without a dashboard the show and focus steps drop out, yet the splash must still close.
  host_.remove_window("dashboard");
  splash_bootstrap(
      deps([](const BundleSpec&) -> std::expected<BundleSyncOutcome, std::string> { return BundleSyncOutcome{}; }),
      tmp_.path() / "app", tmp_.path() / "models");
  host_.run_posted();
  EXPECT_EQ(host_.calls(), std::vector<std::string>{"close splash"});
}

TEST_F(Splash, SettingsPushSendsTheEightKeysInOrderAfter200ms) {
  fs::create_directories(tmp_.path());
  {
    std::ofstream f(tmp_.path() / "settings.json");
    // Only three of the eight pushed keys are in the file, one of them as an explicit null. The
    // other five must be sent all the same.
    f << R"({"overlayTheme": null, "overlayOpacity": 0.5, "showPill": true})";
  }
  auto settings = SettingsStore::load(tmp_.path() / "settings.json", std::make_shared<test::FakeSecretProtector>());
  push_overlay_settings(host_, *settings, [this](std::chrono::milliseconds d) {
    t_.add("sleep " + std::to_string(d.count()));
    t_.now += d.count();
  });
  ASSERT_EQ(t_.lines.size(), 9u);
  EXPECT_EQ(t_.lines[0], "0 sleep 200");
  EXPECT_EQ(t_.lines[1], "200 event setting-changed {\"key\":\"overlayOpacity\",\"value\":0.5}");
  EXPECT_EQ(t_.lines[2], "200 event setting-changed {\"key\":\"showPill\",\"value\":true}");
  EXPECT_EQ(t_.lines[5], "200 event setting-changed {\"key\":\"overlayTheme\",\"value\":null}");
  const char* order[] = {"overlayOpacity", "showPill",   "showTradeQuality", "defaultValueMode",
                         "overlayTheme",   "autoScroll", "scrollOnRefresh",  "overlayLayout"};
  const auto events = host_.events();
  ASSERT_EQ(events.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& e = events[i];
    // "*" marks a broadcast to all windows.
    EXPECT_EQ(e.target, "*");
    EXPECT_EQ(e.payload["key"], order[i]);
    // Compared with what the store itself answers, so keys not in the file are covered without
    // repeating their values here.
    EXPECT_EQ(e.payload["value"], settings->get(order[i]));
  }
}

}  // namespace
}  // namespace vesko
