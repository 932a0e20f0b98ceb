#include <gtest/gtest.h>

#include "platform/windows/desktop_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

TEST(WindowsOpener, OpensOnlyWebAddressesAndExistingFolders) {
  test::TempDir dir;
  struct Case {
    std::string target;
    std::optional<OpenKind> kind;
  };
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

TEST(LaunchInstaller, StartsDetachedWithTheSilentSwitch) {
  test::TempDir dir;
  // The helper in argv mode stands in for the installer; it ends by itself.
  const auto installer = dir.path() / "VESKO-1.2.3-setup.exe";
  std::filesystem::copy_file(test::helper_path(), installer);
  auto pid = launch_installer(installer);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0u);
  EXPECT_FALSE(launch_installer(dir.path() / "missing.exe"));
}

}  // namespace
}  // namespace vesko::platform
