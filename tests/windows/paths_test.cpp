/*
 * Checks three Windows services against the system itself: the folders are compared with what the
 * shell and GetTempPathW report, the process probe with a helper started under the game's file
 * name, and the update framework with the answers due when none is bundled. The probe test needs a
 * machine where the real game is not running, since it first expects to find no such process.
 */
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/windows/paths_windows.h"
#include "platform/windows/process_probe_windows.h"
#include "platform/windows/update_framework_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

TEST(WindowsPaths, UseTheKnownFolders) {
  WindowsPaths p;
  PWSTR roaming = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming), S_OK);
  // The path copies the text, so the shell's buffer can be freed right after.
  const std::filesystem::path expected = std::filesystem::path(roaming) / "com.vesko.overlay";
  ::CoTaskMemFree(roaming);
  EXPECT_EQ(p.app_data_dir("com.vesko.overlay").value(), expected);
  // None of these is a plain folder name: each is empty, a dot name, or holds a separator or a
  // drive colon.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "c:x"})
    EXPECT_FALSE(p.app_data_dir(bad)) << bad;

  auto tmp = p.private_temp_dir();
  ASSERT_TRUE(tmp) << tmp.error();
  EXPECT_TRUE(std::filesystem::is_directory(*tmp));
  EXPECT_EQ(tmp->filename(), "vesko");
  wchar_t user_temp[MAX_PATH + 2];
  ASSERT_GT(::GetTempPathW(MAX_PATH + 1, user_temp), 0u);
  // GetTempPathW ends its result with a backslash; parent_path() drops just that, so "C:\Temp\"
  // compares as "C:\Temp".
  EXPECT_EQ(tmp->parent_path(), std::filesystem::path(user_temp).parent_path());
  EXPECT_EQ(p.executable_path()->filename(), "vesko_windows_layer_tests.exe");
  EXPECT_EQ(p.resource_dir(), p.executable_path()->parent_path());
}

TEST(WindowsProcessProbe, FindsTheGameByImageNameWithoutRegardToCase) {
  test::TempDir dir;
  const auto game = dir.path() / "RobloxPlayerBeta.exe";
  std::filesystem::copy_file(test::helper_path(), game);
  WindowsProcessProbe probe;
  EXPECT_EQ(probe.is_running("robloxplayerbeta.EXE").value(), false);
  auto child = test::spawn_helper({"wait"}, game);
  EXPECT_EQ(probe.is_running("RobloxPlayerBeta.exe").value(), true);
  EXPECT_EQ(probe.is_running("robloxplayerbeta.EXE").value(), true);
  EXPECT_EQ(probe.is_running("RobloxPlayerBeta").value(), false) << "the whole image name must match";
  EXPECT_EQ(probe.is_running("").value(), false);
  ASSERT_TRUE(child->terminate());
  bool gone = false;
  // The process may stay listed briefly after it ends, so the probe is asked up to 200 times, 10
  // ms apart.
  for (int i = 0; i < 200 && !gone; ++i, ::Sleep(10)) gone = !probe.is_running("RobloxPlayerBeta.exe").value();
  EXPECT_TRUE(gone);
}

TEST(WindowsUpdateFramework, NoneIsBundled) {
  WindowsUpdateFramework f("1.2.3");
  auto m = f.create_manager("http://127.0.0.1/feed");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), kNoUpdateFramework);
  int calls = 0;
  // The callback adds 1 only for the version given to the constructor, so a wrong version would
  // leave calls at 0. The second run on the same object must not add to it.
  EXPECT_EQ(f.run_startup_hooks({}, [&](const std::string& v) { calls += v == "1.2.3"; }),
            UpdateFramework::HookOutcome::Continue);
  f.run_startup_hooks({}, [&](const std::string&) { ++calls; });
  EXPECT_EQ(calls, 1) << "a first run is reported once";
  EXPECT_FALSE(f.is_installed());
  EXPECT_EQ(WindowsUpdateFramework().run_startup_hooks({"--first-run-hook"}, [&](const std::string&) { ++calls; }),
            UpdateFramework::HookOutcome::Continue);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vesko::platform
