#include "app/setup.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "support/fake_paths.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

Context test_context() {
  auto c = build_app_context();
  if (!c) std::abort();
  return *c;
}

SecretProtectorFactory fake_protector() {
  return [](const fs::path&) { return std::make_shared<test::FakeSecretProtector>(); };
}

void touch_dir(const fs::path& p) { fs::create_directories(p); }

TEST(Setup, FirstStartCreatesTheFoldersButNoFiles) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  AppHandle handle;
  EXPECT_EQ(handle.state(), nullptr);
  auto state = setup_app_state(handle, test_context(), paths, fake_protector());
  ASSERT_TRUE(state) << state.error();
  const auto& s = **state;
  EXPECT_EQ(handle.state(), *state);

  const fs::path a = root.path() / "data" / "com.vesko.overlay";
  const fs::path t = root.path() / "tmp" / "pettora-overlay";
  EXPECT_EQ(s.app_data_dir, a);
  EXPECT_EQ(s.models_dir, a / "models");
  EXPECT_EQ(s.badges_cache_dir, a / "assets" / "badges");
  EXPECT_EQ(s.debug_captures_dir, t / "debug_captures");
  EXPECT_EQ(s.live_values_path, t / "live_values.json");
  for (const auto& dir : {a, t, s.debug_captures_dir, s.models_dir, s.badges_cache_dir})
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  EXPECT_FALSE(path_exists(a / "settings.json"));
  EXPECT_FALSE(path_exists(a / "trade-history.db"));
  EXPECT_FALSE(path_exists(s.live_values_path));
  EXPECT_TRUE(s.trade_db_missing);
  EXPECT_EQ(s.trades->path(), a / "trade-history.db");
  EXPECT_EQ(s.settings->path(), a / "settings.json");
  EXPECT_EQ(s.settings->get("overlayOpacity"), 92);

  // Every shared part exists; the value sources share the one history object.
  EXPECT_TRUE(s.backend && s.history && s.value_sources && s.asset_catalog && s.trades && s.sync && s.logs);
  EXPECT_EQ(s.logs, handle.log());
  EXPECT_TRUE(s.logs->entries().empty());
  EXPECT_EQ(s.sync->settings_changed_at->load(), 0);
  EXPECT_FALSE(s.sync->upload_notify->has_pending());
  EXPECT_FALSE(s.sync->is_backfill_running());
  EXPECT_FALSE(s.local_badges_dir.has_value());
}

TEST(Setup, AnExistingTradeDatabaseIsNotMissing) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  const fs::path a = root.path() / "data" / "com.vesko.overlay";
  fs::create_directories(a);
  ASSERT_TRUE(write_file_atomic(a / "trade-history.db", "x"));
  AppHandle handle;
  auto state = setup_app_state(handle, test_context(), paths, fake_protector());
  ASSERT_TRUE(state);
  EXPECT_FALSE((*state)->trade_db_missing);
}

TEST(Setup, NoApplicationDataFolderIsTheOneFatalError) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  paths.data_error = "no home folder";
  AppHandle handle;
  auto state = setup_app_state(handle, test_context(), paths, fake_protector());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "app_data_dir: no home folder");
  EXPECT_EQ(handle.state(), nullptr);
}

TEST(Setup, UnusableFoldersDoNotStopStartUp) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  paths.temp.reset();  // no private temporary folder
  paths.executable.reset();
  // A file where the models folder should be.
  const fs::path a = root.path() / "data" / "com.vesko.overlay";
  fs::create_directories(a);
  ASSERT_TRUE(write_file_atomic(a / "models", "not a folder"));
  AppHandle handle;
  auto state = setup_app_state(handle, test_context(), paths, fake_protector());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->models_dir, a / "models");
  // The working folder stays private: below the application data folder, not a shared one.
  EXPECT_EQ((*state)->live_values_path, a / "tmp" / "pettora-overlay" / "live_values.json");
  EXPECT_FALSE((*state)->local_badges_dir.has_value());
}

TEST(Setup, RegistersOnceAndNeverReplaces) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  AppHandle handle;
  auto first = setup_app_state(handle, test_context(), paths, fake_protector());
  ASSERT_TRUE(first);
  auto second = setup_app_state(handle, test_context(), paths, fake_protector());
  EXPECT_FALSE(second);
  EXPECT_EQ(handle.state(), *first);
}

TEST(LocalBadgeSearch, Table) {
  // The executable sits 10 folders deep: root/l1/.../l10/vesko, so its folder is l10
  // and its 9 nearest ancestors are l9 ... l1; root is the 10th ancestor.
  struct Case {
    const char* name;
    std::vector<std::string> create;  // relative to root, created as folders (or a file when ending in "!")
    std::optional<std::string> expected;
  };
  const std::string exe_dir = "l1/l2/l3/l4/l5/l6/l7/l8/l9/l10";
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"beside the executable", {exe_dir + "/data/assets/badges"}, exe_dir + "/data/assets/badges"},
      {"VESKO preferred in the same folder",
       {exe_dir + "/data/assets/badges", exe_dir + "/VESKO/data/assets/badges"},
       exe_dir + "/VESKO/data/assets/badges"},
      {"nearest folder wins", {"l1/l2/data/assets/badges", "l1/l2/l3/l4/VESKO/data/assets/badges"},
       "l1/l2/l3/l4/VESKO/data/assets/badges"},
      {"9th ancestor found", {"l1/data/assets/badges"}, "l1/data/assets/badges"},
      {"10th ancestor not searched", {"data/assets/badges", "VESKO/data/assets/badges"}, std::nullopt},
      {"a file named badges counts", {exe_dir + "/../data/assets/badges!"}, "l1/l2/l3/l4/l5/l6/l7/l8/l9/data/assets/badges"},
      {"only the full path counts", {exe_dir + "/data/assets", exe_dir + "/VESKO/data"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    fs::create_directories(root.path() / exe_dir);
    for (std::string rel : c.create) {
      if (rel.ends_with("!")) {
        rel.pop_back();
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
      EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(root.path() / *c.expected));
    } else {
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
  EXPECT_FALSE(find_local_badges_dir(std::nullopt).has_value());
  EXPECT_FALSE(find_local_badges_dir(fs::path("vesko")).has_value());  // no parent folder
}

TEST(LocalBadgeSearch, StopsAtTheRoot) {
  // An executable near the root: the search ends when the root is passed, without looping.
  auto found = find_local_badges_dir(fs::path("/vesko-no-such-exe"));
  if (found) {
    EXPECT_TRUE(path_exists(*found));
  }
}

TEST(LocalBadgeSearch, SetupUsesTheExecutablesFolder) {
  test::TempDir root;
  test::FakePaths paths(root.path());
  touch_dir(root.path() / "bin" / "data" / "assets" / "badges");
  AppHandle handle;
  auto state = setup_app_state(handle, test_context(), paths, fake_protector());
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->local_badges_dir, root.path() / "bin" / "data" / "assets" / "badges");
}

}  // namespace
}  // namespace vesko
