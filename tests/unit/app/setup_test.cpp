/*
 * Builds the whole Application over fake paths, windows and secret protection, and checks what
 * start-up creates, shares and survives. Built follows the real order: prepare_app_folders first,
 * which can end everything with an error, then the modules on top of those folders. Later tests
 * take one route through the built object, such as the log or restored settings. The last group
 * checks the search for a local asset folder, which climbs from the executable's folder, and how
 * its result decides whether the badge sync becomes a start step.
 */
#include "app/application.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "assets/catalog_sync.h"
#include "common/fs.h"
#include "support/fake_paths.h"
#include "support/fake_secret_protector.h"
#include "support/fake_window_host.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// Aborts because ASSERT macros work only in functions returning void, and no test here can go on
// without a context.
Context test_context() {
  auto c = build_app_context();
  if (!c) std::abort();
  return *c;
}

void touch_dir(const fs::path& p) { fs::create_directories(p); }

// The first half of the set-up step over fakes: the folders, then every module.
struct Built {
  explicit Built(const test::FakePaths& paths, std::shared_ptr<AppLog> app_log = std::make_shared<AppLog>(),
                 Autostart* autostart = nullptr)
      : log(std::move(app_log)) {
    // `context` has its value by now, since member initialisers run before the constructor body.
    auto f = prepare_app_folders(context.identifier, paths);
    if (!f) {
      error = f.error();
      return;
    }
    PlatformParts platform{paths,   windows,
                           nullptr, nullptr,
                           nullptr, [](const fs::path&) { return std::make_shared<test::FakeSecretProtector>(); },
                           {},      [] { return std::string(); }};
    // Null unless a test passes its own, so other tests run without a start-at-login entry.
    platform.autostart = autostart;
    app = std::make_unique<Application>(context, std::move(*f), std::move(platform), runtime, log);
  }
  // The destructor body runs before any member is destroyed, so the runtime is stopped while the
  // application and its windows still exist.
  ~Built() { runtime.stop(); }

  Context context = test_context();
  test::FakeWindowHost windows;
  Runtime runtime{1, 1};
  std::shared_ptr<AppLog> log;
  // Declared after the context, windows, runtime and log because members are destroyed in reverse
  // order: the application goes first, while the parts it was built from are still alive. Keep
  // this order when adding members.
  std::unique_ptr<Application> app;
  std::string error;
};

TEST(Setup, FirstStartCreatesTheFoldersButNoFiles) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  Built b(paths);
  ASSERT_TRUE(b.app) << b.error;
  const Application& app = *b.app;

  const fs::path a = root.path() / "data" / "com.vesko.overlay";
  const fs::path t = root.path() / "tmp" / "pettora-overlay";
  EXPECT_EQ(app.folders.app_data_dir, a);
  EXPECT_EQ(app.folders.models_dir, a / "models");
  EXPECT_EQ(app.assets.badges_cache_dir(), a / "assets" / "badges");
  EXPECT_EQ(app.folders.debug_captures_dir, t / "debug_captures");
  EXPECT_EQ(app.folders.live_values_path, t / "live_values.json");
  EXPECT_EQ(app.trade.folders().debug_captures_dir, t / "debug_captures");
  EXPECT_EQ(app.trade.folders().live_values_path, t / "live_values.json");
  EXPECT_EQ(app.trade.folders().models_dir, a / "models");
  for (const auto& dir : {a, t, app.folders.debug_captures_dir, app.folders.models_dir, app.assets.badges_cache_dir()})
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  // The stores below already know these paths, but building them must not create the files.
  EXPECT_FALSE(path_exists(a / "settings.json"));
  EXPECT_FALSE(path_exists(a / "trade-history.db"));
  EXPECT_FALSE(path_exists(app.folders.live_values_path));
  EXPECT_TRUE(app.trade.trade_db_missing());
  EXPECT_EQ(app.trade.trades()->path(), a / "trade-history.db");
  EXPECT_EQ(app.settings.store()->path(), a / "settings.json");
  // No settings file exists yet, so 92 is the built-in default.
  EXPECT_EQ(app.settings.store()->get("overlayOpacity"), 92);

  // Every shared part exists; the value sources share the one history object.
  EXPECT_TRUE(app.trade.backend() && app.values.history() && app.values.sources() && app.assets.catalog() &&
              app.trade.trades() && app.trade.sync() && app.log);
  EXPECT_EQ(app.log, b.log);
  EXPECT_TRUE(app.log->entries().empty());
  EXPECT_EQ(app.trade.sync()->settings_changed_at->load(), 0);
  EXPECT_FALSE(app.trade.sync()->upload_notify->has_pending());
  EXPECT_FALSE(app.trade.sync()->is_backfill_running());
  EXPECT_FALSE(app.assets.local_badges_dir().has_value());
  // Compares pointers: an equal but separate store would fail here. The same goes for the notifier
  // on the next line, which has to be the one object both sides signal and wait on.
  EXPECT_EQ(app.trade.control().engine.trades, app.trade.trades()) << "the engine stores into the one trade store";
  EXPECT_EQ(app.trade.control().engine.upload_notify, app.trade.sync()->upload_notify);
}

TEST(Setup, AnExistingTradeDatabaseIsNotMissing) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  const fs::path a = root.path() / "data" / "com.vesko.overlay";
  fs::create_directories(a);
  // The content is no valid database, so the answer below can rest only on the file being there,
  // not on opening it.
  ASSERT_TRUE(write_file_atomic(a / "trade-history.db", "x"));
  Built b(paths);
  ASSERT_TRUE(b.app);
  EXPECT_FALSE(b.app->trade.trade_db_missing());
}

TEST(Setup, NoApplicationDataFolderIsTheOneFatalError) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  paths.data_error = "no home folder";
  Built b(paths);
  EXPECT_FALSE(b.app);
  // The reason is passed on unchanged behind the name of the folder that could not be found.
  EXPECT_EQ(b.error, "app_data_dir: no home folder");
  EXPECT_FALSE(fs::exists(root.path() / "tmp" / "pettora-overlay")) << "nothing else is made";
}

TEST(Setup, UnusableFoldersDoNotStopStartUp) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  paths.temp.reset();  // no private temporary folder
  // With no executable path there is no place to start the badge search, which must give "none"
  // and not an error.
  paths.executable.reset();
  // A file where the models folder should be.
  const fs::path a = root.path() / "data" / "com.vesko.overlay";
  fs::create_directories(a);
  ASSERT_TRUE(write_file_atomic(a / "models", "not a folder"));
  Built b(paths);
  ASSERT_TRUE(b.app) << b.error;
  // The path is kept although a file occupies it, so start-up goes on and only work that needs the
  // folder is affected.
  EXPECT_EQ(b.app->folders.models_dir, a / "models");
  // The working folder stays private: below the application data folder, not a shared one.
  EXPECT_EQ(b.app->folders.live_values_path, a / "tmp" / "pettora-overlay" / "live_values.json");
  EXPECT_EQ(b.app->folders.download_dir, a / "tmp");
  EXPECT_FALSE(b.app->assets.local_badges_dir().has_value());
}

// The app log sends every entry to the pages from the start, but keeps entries only once
// the modules are built.
TEST(Setup, TheLogSendsFromTheStartAndKeepsOnceTheModulesAreBuilt) {
  struct Recorded {
    std::string event;
    Json payload;
  };
  std::vector<Recorded> sent;
  auto log = std::make_shared<AppLog>();
  // `sent` is captured by reference and must outlive the log, hence its declaration first.
  log->set_emitter([&](std::string_view e, const Json& p) { sent.push_back({std::string(e), p}); });
  log->info("app", "early");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "log-entry");
  EXPECT_EQ(sent[0].payload["message"], "early");
  // The entry was sent but not stored, and it is not added later either: after the build only
  // "late" is kept.
  EXPECT_TRUE(log->entries().empty());

  test::TempDir root;
  test::FakePaths paths(root.path());
  Built b(paths, log);
  ASSERT_TRUE(b.app);
  log->write("sync", "late", "warn");
  ASSERT_EQ(sent.size(), 2u);
  const auto kept = log->entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].message, "late");
  EXPECT_EQ(kept[0].source, "sync");
  EXPECT_EQ(kept[0].level, "warn");
  // Members in key order, integer timestamp.
  const std::string text = to_json(sent[1].payload);
  // Only the start of the text is compared because the timestamp changes from run to run. rfind
  // with position 0 can match only at the beginning, so it acts as a prefix test.
  EXPECT_EQ(text.rfind("{\"level\":\"warn\",\"message\":\"late\",\"source\":\"sync\",\"timestamp\":", 0), 0u);
  EXPECT_TRUE(sent[1].payload["timestamp"].is_number_integer());
}

// A restore goes through the settings module: a restored "launchAtStartup" writes or
// removes the start-at-login entry like a change on the settings page.
TEST(Setup, ARestoredLaunchAtStartupWritesOrRemovesTheEntry) {
  struct FakeAutostart final : Autostart {
    std::vector<bool> calls;
    std::expected<void, std::string> set_enabled(bool on) override {
      calls.push_back(on);
      return {};
    }
    // The state is the last value written, and off before any write. The module can therefore
    // compare a restored value with it, and `calls` shows only real writes.
    bool enabled() const override { return !calls.empty() && calls.back(); }
  } autostart;
  test::TempDir root;
  test::FakePaths paths(root.path());
  // `b` is declared after the fake, so it is destroyed first and its raw pointer stays valid
  // throughout.
  Built b(paths, std::make_shared<AppLog>(), &autostart);
  ASSERT_TRUE(b.app) << b.error;
  auto& apply = b.app->account.parts().apply_settings;
  ASSERT_TRUE(apply);
  (void)apply({{"launchAtStartup", true}, {"overlayTheme", "rose"}});
  EXPECT_EQ(autostart.calls, std::vector<bool>{true});
  (void)apply({{"launchAtStartup", true}});
  EXPECT_EQ(autostart.calls, std::vector<bool>{true}) << "unchanged: nothing to do";
  (void)apply({{"launchAtStartup", false}});
  EXPECT_EQ(autostart.calls, (std::vector<bool>{true, false}));
  std::vector<std::string> told;
  for (const auto& e : b.windows.events())
    if (e.event == "setting-changed") told.push_back(e.payload["key"].get<std::string>());
  // Two events come from the first call, none from the repeated value and one from the last, so an
  // unchanged setting is not announced.
  EXPECT_EQ(told, (std::vector<std::string>{"launchAtStartup", "overlayTheme", "launchAtStartup"}));
}

TEST(LocalBadgeSearch, Table) {
  // The executable sits 10 folders deep: root/l1/.../l10/vesko, so its folder is l10
  // and its 9 nearest ancestors are l9 ... l1; root is the 10th ancestor.
  struct Case {
    const char* name;
    std::vector<std::string> create;  // relative to root, created as folders (or a file when ending in "!")
    std::optional<std::string> expected;
  };
  // Searching covers l10 and nine folders above it, down to l1, which makes ten folders in all.
  const std::string exe_dir = "l1/l2/l3/l4/l5/l6/l7/l8/l9/l10";
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"beside the executable", {exe_dir + "/data/assets/badges"}, exe_dir + "/data/assets/badges"},
      {"VESKO preferred in the same folder",
       {exe_dir + "/data/assets/badges", exe_dir + "/VESKO/data/assets/badges"},
       exe_dir + "/VESKO/data/assets/badges"},
      {"nearest folder wins",
       {"l1/l2/data/assets/badges", "l1/l2/l3/l4/VESKO/data/assets/badges"},
       "l1/l2/l3/l4/VESKO/data/assets/badges"},
      {"9th ancestor found", {"l1/data/assets/badges"}, "l1/data/assets/badges"},
      {"10th ancestor not searched", {"data/assets/badges", "VESKO/data/assets/badges"}, std::nullopt},
      {"a file named badges does not count", {exe_dir + "/../data/assets/badges!"}, std::nullopt},
      {"only the full path counts", {exe_dir + "/data/assets", exe_dir + "/VESKO/data"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    fs::create_directories(root.path() / exe_dir);
    // Taken by value because the "!" marker is cut off below.
    for (std::string rel : c.create) {
      if (rel.ends_with("!")) {
        rel.pop_back();
        // Resolves the ".." in the row, so the parent folders are created at their real place.
        const fs::path p = fs::weakly_canonical(root.path() / rel);
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(write_file_atomic(p, "file"));
      } else {
        touch_dir(root.path() / rel);
      }
    }
    auto found = find_local_badges_dir(root.path() / exe_dir / "vesko");
    if (c.expected) {
      ASSERT_TRUE(found.has_value());
      // Both sides are made canonical because the temporary directory may itself be reached
      // through a link, which would make equal folders differ as text.
      EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(root.path() / *c.expected));
    } else {
      // The message is evaluated only when the check fails, so an empty result is not
      // dereferenced.
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
  EXPECT_FALSE(find_local_badges_dir(std::nullopt).has_value());
  EXPECT_FALSE(find_local_badges_dir(fs::path("vesko")).has_value());  // no parent folder
}

TEST(LocalBadgeSearch, OnlyFoldersNobodyElseCanWriteCount) {
  // Each case opens one folder on the way to l1/data/assets/<kind> to everyone, or puts
  // a link there; the search then passes it over and finds the nearer trusted one, if any.
  // The badge folder and the item picture folder follow the same rule.
  struct Case {
    const char* name;
    std::string loosen;  // relative to root; "" leaves everything private
    bool link = false;   // replace it with a link to a private folder instead
    bool found;
  };
  const std::vector<Case> cases = {
      {"all private", "", false, true},
      {"the picture folder open to others", "l1/data/assets/KIND", false, false},
      {"assets open to others", "l1/data/assets", false, false},
      {"data open to others", "l1/data", false, false},
      {"the start folder itself may be shared", "l1", false, true},
      {"a link in place of assets", "l1/data/assets", true, false},
  };
  for (const std::string kind : {"badges", "items"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind + ": " + c.name);
      test::TempDir root;
      fs::create_directories(root.path() / "l1" / "l2");
      touch_dir(root.path() / "l1" / "data" / "assets" / kind);
      if (!c.loosen.empty()) {
        std::string loosen = c.loosen;
        // KIND stands for the folder under test, so one table serves both kinds; 4 is its length.
        if (auto at = loosen.find("KIND"); at != std::string::npos) loosen.replace(at, 4, kind);
        const fs::path p = root.path() / loosen;
        if (c.link) {
          const fs::path real = root.path() / "real";
          // The link's target holds a complete asset folder, so the row can fail only because of
          // the link.
          fs::create_directories(real / kind);
          // A link cannot be created over an existing folder, so the real one is removed first.
          fs::remove_all(p);
          std::error_code ec;
          // The error_code form does not throw, so a user without the right to make links skips
          // this row.
          fs::create_directory_symlink(real, p, ec);
          if (ec) continue;  // this user may not make links here
        } else {
          ASSERT_TRUE(test::open_folder_to_everyone(p));
        }
      }
      const fs::path exe = root.path() / "l1" / "l2" / "vesko";
      // Badges go through their own function and items through the general one, so both entry
      // points are held to the same rule.
      auto found = kind == "badges" ? find_local_badges_dir(exe) : find_local_asset_dir(exe, "items");
      EXPECT_EQ(found.has_value(), c.found);
    }
  }
}

TEST(LocalBadgeSearch, StopsAtTheRoot) {
  // An executable near the root: the search ends when the root is passed, without looping.
  auto found = find_local_badges_dir(fs::path("/vesko-no-such-exe"));
  // The result depends on what the machine has at its root, so both outcomes are accepted and a
  // found folder only has to exist.
  if (found) {
    EXPECT_TRUE(path_exists(*found));
  }
}

TEST(LocalBadgeSearch, SetupUsesTheExecutablesFolder) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  // "bin" is where the fake paths place the executable, so this folder lies beside it and is found
  // at the first step of the climb.
  touch_dir(root.path() / "bin" / "data" / "assets" / "badges");
  Built b(paths);
  ASSERT_TRUE(b.app);
  EXPECT_EQ(b.app->assets.local_badges_dir(), root.path() / "bin" / "data" / "assets" / "badges");
  StartSteps steps;
  b.app->add_start_steps(steps);
  for (const auto& step : steps) EXPECT_NE(step.name, "sync_badges") << "a local badge folder skips the badge sync";
}

TEST(LocalBadgeSearch, WithoutALocalFolderTheBadgeSyncStarts) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  Built b(paths);
  ASSERT_TRUE(b.app);
  StartSteps steps;
  b.app->add_start_steps(steps);
  // Exactly one, because run_start_steps throws when a name is given twice.
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const StartStep& s) { return s.name == "sync_badges"; }), 1);
}

}  // namespace
}  // namespace vesko
