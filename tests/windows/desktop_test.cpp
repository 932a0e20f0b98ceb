/*
 * Runs the Windows desktop services against the real system: sorting what may be opened, a
 * clipboard round trip, and starting an installer that outlives the call. The opener and the
 * launcher are also given input they must refuse, and the launcher's request to quit goes to a
 * callback.
 */
#include <gtest/gtest.h>

#include "platform/windows/desktop_windows.h"
#include "platform/windows/installer_launcher_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

TEST(WindowsOpener, OpensOnlyWebAddressesAndExistingFolders) {
  test::TempDir dir;
  struct Case {
    std::string target;
    std::optional<OpenKind> kind;
  };
  // A web address needs a host and may hold no space or quote; its scheme is matched in either
  // letter case. A local path counts only if it is an existing folder given in full, so a program
  // file is refused even though it exists.
  const std::vector<Case> cases = {
      {"https://example.invalid/path?q=1", OpenKind::Web},
      {"HTTP://127.0.0.1:8080/", OpenKind::Web},
      {dir.path().string(), OpenKind::Folder},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https:///etc", std::nullopt},
      {"https://a b", std::nullopt},
      {"https://x\"y", std::nullopt},
      {"file:///C:/Windows/System32/calc.exe", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"C:\\Windows\\System32\\cmd.exe", std::nullopt},
      {(dir.path() / "missing").string(), std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"relative\\folder", std::nullopt},
  };
  for (const auto& c : cases) {
    auto k = classify_open_target(c.target);
    if (c.kind) {
      ASSERT_TRUE(k) << c.target << ": " << k.error();
      EXPECT_EQ(*k, *c.kind) << c.target;
    } else {
      EXPECT_FALSE(k) << c.target;
    }
  }
  EXPECT_FALSE(WindowsOpener().open("C:\\Windows\\System32\\cmd.exe"));
}

TEST(WindowsClipboard, HoldsUnicodeText) {
  const std::string text = "VESKO — trade 名前 ✓";
  auto set = WindowsClipboard().set_text(text);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(WindowsClipboard::get_text().value_or(""), text);
}

TEST(WindowsInstallerLauncher, StartsTheInstallerDetachedWithTheSilentSwitch) {
  test::TempDir dir;
  // The helper stands in for the installer: started with "/S" alone it leaves a marker
  // file beside itself and ends.
  const auto installer = dir.path() / "VESKO-1.2.3-setup.exe";
  std::filesystem::copy_file(test::helper_path(), installer);
  WindowsInstallerLauncher launcher;
  auto ok = launcher.launch_detached(installer, {"/S"});
  ASSERT_TRUE(ok) << ok.error();
  const auto marker = dir.path() / "installer-ran.txt";
  // The launch does not wait for the installer, so the marker is polled for at least five seconds
  // before giving up.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) ::Sleep(10);
  ASSERT_TRUE(std::filesystem::exists(marker));
  ::Sleep(50);  // let it finish writing and end before the folder goes

  auto missing = launcher.launch_detached(dir.path() / "missing.exe", {"/S"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot start"), std::string::npos);
  // A quote inside the path would end the quoted program name on a command line, so it is refused.
  EXPECT_FALSE(launcher.launch_detached("C:\\a\"b.exe", {"/S"}));

  bool asked = false;
  // The assignment also yields true, which tells the launcher that the request was taken.
  WindowsInstallerLauncher quitting([&] { return asked = true; });
  quitting.exit_application();  // returns: the application was asked to quit
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace vesko::platform
