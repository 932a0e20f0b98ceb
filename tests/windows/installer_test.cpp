// The per-user installer, silently: it installs the program, its uninstaller, a Start-menu
// entry, the sign-in scheme and the uninstall entry, and nothing else; installing again
// over a running copy ends that copy first; the uninstaller takes every one of them away
// (the start-at-login value too). Runs in a wine prefix of its own (the registry and the
// folders are the prefix's user's).
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "common/win_text.h"
#include "fake_vendor/fake_vendor.h"
#include "platform/platform_factory.h"
#include "platform/windows/registry_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

const std::wstring kSchemeKey = L"Software\\Classes\\vesko-auth";
const std::wstring kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.vesko.overlay";
const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using test::known_folder;

fs::path installer() { return test::helper_path().parent_path() / VESKO_INSTALLER; }

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    out.insert(fs::relative(e.path(), dir).generic_string());
  return out;
}

std::optional<std::wstring> user_string(const std::wstring& key, const std::wstring& name) {
  auto v = win::get_user_string(key, name);
  return v ? *v : std::nullopt;
}

bool key_exists(const std::wstring& key) {
  HKEY h = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  ::RegCloseKey(h);
  return true;
}

using test::eventually;

std::optional<int> run(const fs::path& program, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  WindowsProcessSpawner spawner;
  SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.extra_env = std::move(env);
  auto child = spawner.spawn(o);
  if (!child) return std::nullopt;
  return test::wait_exit(**child, 120000);
}

fs::path install_dir() { return known_folder(FOLDERID_LocalAppData) / "Programs" / "VESKO"; }
fs::path start_menu_entry() { return known_folder(FOLDERID_Programs) / "VESKO.lnk"; }

// The prefix is this build's own: what an interrupted run left goes first.
void remove_earlier_install() {
  std::error_code ec;
  fs::remove_all(install_dir(), ec);
  fs::remove(start_menu_entry(), ec);
  (void)win::delete_user_tree(kSchemeKey);
  (void)win::delete_user_tree(kUninstallKey);
}

TEST(Installer, SilentInstallLeavesExactlyItsFilesShortcutAndKeysAndTheUninstallerRemovesThem) {
  const fs::path dir = install_dir();
  const fs::path shortcut = start_menu_entry();
  remove_earlier_install();
  std::error_code ec;
  ASSERT_TRUE(fs::exists(installer())) << installer().string();

  ASSERT_EQ(run(installer(), {"/S", "/NORUN"}), 0);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"uninstall.exe", "vesko.exe"}));
  EXPECT_TRUE(fs::exists(shortcut));
  const std::wstring exe = (dir / "vesko.exe").wstring();
  EXPECT_EQ(user_string(kSchemeKey + L"\\shell\\open\\command", L""), L"\"" + exe + L"\" \"%1\"");
  EXPECT_EQ(user_string(kSchemeKey, L"URL Protocol"), L"");
  EXPECT_EQ(user_string(kUninstallKey, L"DisplayName"), L"VESKO");
  EXPECT_EQ(user_string(kUninstallKey, L"DisplayVersion"), win::widen(VESKO_VERSION_TEXT));
  EXPECT_EQ(user_string(kUninstallKey, L"UninstallString"), L"\"" + (dir / "uninstall.exe").wstring() + L"\"");
  EXPECT_EQ(user_string(kUninstallKey, L"InstallLocation"), dir.wstring());
  EXPECT_EQ(fs::file_size(dir / "vesko.exe"), fs::file_size(installer().parent_path() / "src" / "app" / "vesko.exe"));

  // Installing again over a running copy: "--quit" ends it first, and it ends with 0.
  const fs::path app_data = known_folder(FOLDERID_RoamingAppData) / "com.vesko.overlay";
  fs::remove_all(app_data, ec);
  {
    WindowsProcessSpawner spawner;
    SpawnOptions o;
    o.program = dir / "vesko.exe";
    o.extra_env = {{"VESKO_HEADLESS", "1"}, {"PETTORA_API_BASE", "http://127.0.0.1:9"}};
    auto running = spawner.spawn(o);
    ASSERT_TRUE(running) << running.error();
    // It holds the one-instance lock (which a "--quit" launch finds) before it makes its
    // data folder.
    ASSERT_TRUE(eventually([&] { return fs::exists(app_data); }));
    ASSERT_EQ(run(installer(), {"/S", "/NORUN"}), 0);
    EXPECT_EQ(test::wait_exit(**running, 60000), 0);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"uninstall.exe", "vesko.exe"}));
  }

  // The start-at-login value the program writes goes with the uninstall too.
  ASSERT_TRUE(win::set_user_string(kRunKey, L"com.vesko.overlay", L"\"" + exe + L"\""));
  // The uninstaller runs from a copy of itself in the temporary folder and ends at once:
  // the outcome is waited for.
  ASSERT_EQ(run(dir / "uninstall.exe", {"/S"}), 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists(dir); })) << "left: " << testing::PrintToString(names_in(dir));
  EXPECT_TRUE(eventually([&] { return !key_exists(kUninstallKey); }));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(key_exists(kSchemeKey));
  EXPECT_EQ(user_string(kRunKey, L"com.vesko.overlay"), std::nullopt);
  fs::remove_all(app_data, ec);
}

// The installer update path: a running copy (the update driver) downloads the installer
// from the fake vendor, checks its digest, starts it with /S and ends; the installer
// installs and starts the installed program. A wrong digest starts nothing.
TEST(Installer, TheUpdatePathInstallsTheDownloadedInstallerAndStartsTheInstalledProgram) {
  remove_earlier_install();
  test::TempDir tmp;
  const fs::path root = tmp.path() / "vendor";
  fs::create_directories(root / "update");
  fs::copy_file(installer(), root / "update" / "setup.exe");
  { std::ofstream(root / "update" / "mode") << "newer-wrong-digest"; }
  fake::FakeVendor vendor(root);
  ASSERT_GT(vendor.start(), 0);
  const std::vector<std::pair<std::string, std::string>> env = {{"PETTORA_API_BASE", vendor.base_url()},
                                                                {"VESKO_HEADLESS", "1"},
                                                                {"TEMP", tmp.path().string()},
                                                                {"TMP", tmp.path().string()}};
  const fs::path driver = test::helper_path().parent_path() / VESKO_UPDATE_DRIVER;

  EXPECT_EQ(run(driver, {}, env), 1);
  EXPECT_FALSE(fs::exists(install_dir())) << "an installer with the wrong digest was started";

  { std::ofstream(root / "update" / "mode", std::ios::trunc) << "newer"; }
  EXPECT_EQ(run(driver, {}, env), 0) << "the running copy did not end for the installer";
  EXPECT_EQ(vendor.request_count("/api/overlay/download"), 2);
  EXPECT_EQ(fs::file_size(tmp.path() / "vesko-updater" / "VESKO-3.8.0-setup.exe"), fs::file_size(installer()));

  // The installer ends a running copy, installs, and starts the installed program, which
  // then runs (headless here: the variable reached it through the installer).
  auto probe = make_process_probe();
  EXPECT_TRUE(eventually([&] { return fs::exists(install_dir() / "vesko.exe"); }));
  EXPECT_TRUE(eventually([&] { return probe->is_running("vesko.exe").value_or(false); }))
      << "the installed program did not start";
  EXPECT_EQ(run(install_dir() / "vesko.exe", {"--quit"}), 0);
  EXPECT_TRUE(eventually([&] { return !probe->is_running("vesko.exe").value_or(true); }));

  ASSERT_EQ(run(install_dir() / "uninstall.exe", {"/S"}), 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists(install_dir()); }));
  std::error_code ec;
  fs::remove_all(known_folder(FOLDERID_RoamingAppData) / "com.vesko.overlay", ec);
}

}  // namespace
}  // namespace vesko::platform
