/*
 * Checks the registry string helpers, the URL scheme registrar and the autostart entry against the
 * real current-user hive. The fixture clears a root key named after the process id before and
 * after each case, and the cases hand paths below that root to the code under test. What was
 * written is read back through get(), which relies on the same string helper that the first case
 * checks.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/registry_windows.h"
#include "platform/windows/url_scheme_windows.h"

namespace vesko::platform {
namespace {

// Everything is written below a test key of its own, removed again afterwards.
class WindowsRegistry : public testing::Test {
 protected:
  // On a normal run the key does not exist yet, so deleting a missing tree has to count as
  // success.
  void SetUp() override { ASSERT_TRUE(win::delete_user_tree(root_)); }
  void TearDown() override {
    ASSERT_TRUE(win::delete_user_tree(root_));
    HKEY h = nullptr;
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, root_.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS)
        << "the test key must be gone";
  }
  std::wstring get(const std::wstring& key, const std::wstring& name = L"") {
    auto v = win::get_user_string(root_ + L"\\" + key, name);
    // A failed read and an absent value both become "<missing>", while a stored empty string comes
    // back as L"". The cases below rely on that difference.
    return v && *v ? **v : L"<missing>";
  }
  const std::wstring root_ = L"Software\\VeskoTest-" + std::to_wstring(::GetCurrentProcessId());
};

TEST_F(WindowsRegistry, WritesReadsAndRemovesValues) {
  ASSERT_TRUE(win::set_user_string(root_ + L"\\a\\b", L"name", L"välue"));
  EXPECT_EQ(get(L"a\\b", L"name"), L"välue");
  ASSERT_TRUE(win::set_user_string(root_ + L"\\a\\b", L"name", L""));
  EXPECT_EQ(get(L"a\\b", L"name"), L"");
  ASSERT_TRUE(win::delete_user_value(root_ + L"\\a\\b", L"name"));
  EXPECT_EQ(get(L"a\\b", L"name"), L"<missing>");
  EXPECT_TRUE(win::delete_user_value(root_ + L"\\nowhere", L"name")) << "a missing value is fine";
  EXPECT_FALSE(win::delete_user_tree(L"")) << "never the whole hive";
}

TEST_F(WindowsRegistry, RegistersTheSignInSchemeForTheCurrentUser) {
  WindowsUrlSchemeRegistrar r("C:\\Program Files\\VESKO\\vesko.exe", root_ + L"\\Classes");
  ASSERT_TRUE(r.register_scheme("vesko-auth", "VESKO sign-in"));
  EXPECT_EQ(get(L"Classes\\vesko-auth"), L"URL:VESKO sign-in");
  EXPECT_EQ(get(L"Classes\\vesko-auth", L"URL Protocol"), L"");
  EXPECT_EQ(get(L"Classes\\vesko-auth\\DefaultIcon"), L"\"C:\\Program Files\\VESKO\\vesko.exe\",0");
  EXPECT_EQ(get(L"Classes\\vesko-auth\\shell\\open\\command"), L"\"C:\\Program Files\\VESKO\\vesko.exe\" \"%1\"");
  ASSERT_TRUE(r.register_scheme("vesko-auth", "VESKO sign-in")) << "registering again on every start";

  // The backslash matters most here: the name becomes part of a key path, so "a\b" would name a
  // nested key.
  for (const std::string& bad : std::vector<std::string>{"", "Vesko", "ves ko", "a\\b", "1abc"})
    EXPECT_FALSE(r.register_scheme(bad, "x")) << bad;
  // A quote inside the path would end the quoted program name early in the open command.
  EXPECT_FALSE(WindowsUrlSchemeRegistrar("C:\\a\"b.exe", root_ + L"\\Classes").register_scheme("vesko-auth", "x"));
}

TEST_F(WindowsRegistry, AutostartEntryNamesThisExecutable) {
  WindowsAutostart a(L"VESKO", "C:\\Apps\\vesko.exe", root_ + L"\\Run");
  // The fallback is the opposite of the expected answer, so a failed query cannot pass as
  // "disabled".
  EXPECT_EQ(a.is_enabled().value_or(true), false);
  ASSERT_TRUE(a.set_enabled(true));
  EXPECT_EQ(get(L"Run", L"VESKO"), L"\"C:\\Apps\\vesko.exe\"");
  EXPECT_EQ(a.is_enabled().value_or(false), true);
  // The value exists under the same name but holds another path, so presence alone does not mean
  // enabled.
  EXPECT_EQ(WindowsAutostart(L"VESKO", "C:\\Other\\vesko.exe", root_ + L"\\Run").is_enabled().value_or(true), false);
  ASSERT_TRUE(a.set_enabled(false));
  EXPECT_EQ(get(L"Run", L"VESKO"), L"<missing>");
  ASSERT_TRUE(a.set_enabled(false)) << "disabling twice is fine";
}

}  // namespace
}  // namespace vesko::platform
