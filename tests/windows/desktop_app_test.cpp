// vesko.exe as a desktop program under wine, on a display of its own: its tray icon
// appears in wine's tray window, the icon's menu opens, "Toggle Overlay" starts the engine
// from the engine bundle's folder, a later launch with a sign-in URL hands it over and ends
// with code 0, and "Quit" ends the program with code 0 (the engine goes on, as it does).
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform_factory.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

// The application's executable, its standard error read on as it comes.
struct RunningApp : test::RunningProgram {
  RunningApp(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env)
      : RunningProgram(test::helper_path().parent_path() / VESKO_APP_EXE, std::move(args), std::move(env)) {}
};

using test::known_folder;

using test::eventually;

void click_at(int x, int y, bool right = false) {
  ::SetCursorPos(x, y);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  ::SendInput(2, in, sizeof(INPUT));
}

HWND visible_window(const wchar_t* cls, const wchar_t* title) {
  HWND w = nullptr;
  while ((w = ::FindWindowExW(nullptr, w, cls, title)))
    if (::IsWindowVisible(w)) return w;
  return nullptr;
}

// Opens the tray icon's menu (the click is made again while wine's tray window is still on
// its way to the screen) and clicks its entry `index` of three.
bool choose_tray_entry(int index) {
  HWND tray = nullptr;
  if (!eventually([&] { return (tray = visible_window(nullptr, L"Wine System Tray")) != nullptr; })) return false;
  RECT client{};
  ::GetClientRect(tray, &client);
  POINT icon{::GetSystemMetrics(SM_CXSMICON) / 2 + 2, (client.bottom - client.top) / 2};
  ::ClientToScreen(tray, &icon);
  HWND menu = nullptr;
  for (int attempt = 0; attempt < 15 && !menu; ++attempt) {
    click_at(icon.x, icon.y, true);
    eventually([&] { return (menu = visible_window(L"#32768", nullptr)) != nullptr; }, std::chrono::seconds(1));
  }
  if (!menu) return false;
  // The menu belongs to the program: its three entries share the window's height.
  RECT r{};
  ::GetWindowRect(menu, &r);
  const int entry_height = (r.bottom - r.top) / 3;
  click_at((r.left + r.right) / 2, r.top + entry_height * index + entry_height / 2);
  return eventually([&] { return visible_window(L"#32768", nullptr) == nullptr; }, std::chrono::seconds(10));
}

TEST(DesktopApp, TrayMenuStartsTheEngineALaterLaunchHandsOverAndQuitEndsWithZero) {
  const fs::path app_data = known_folder(FOLDERID_RoamingAppData) / "com.vesko.overlay";
  std::error_code ec;
  fs::remove_all(app_data, ec);
  // The engine bundle as a sync leaves it (no vendor is reachable, so it stays).
  fs::create_directories(app_data / "native-backend");
  fs::copy_file(test::helper_path().parent_path() / VESKO_FAKE_ENGINE, app_data / "native-backend" / "ZavazEdizez.exe");
  const std::vector<std::pair<std::string, std::string>> env = {{"PETTORA_API_BASE", "http://127.0.0.1:9"}};
  auto probe = make_process_probe();
  ASSERT_FALSE(probe->is_running("ZavazEdizez.exe").value_or(true));

  RunningApp app({}, env);
  ASSERT_TRUE(choose_tray_entry(1)) << "the tray menu did not open\n" << app.errors();
  EXPECT_TRUE(eventually([&] { return probe->is_running("ZavazEdizez.exe").value_or(false); }))
      << "Toggle Overlay did not start the engine\n"
      << app.errors();

  {
    RunningApp later({"vesko-auth://callback?error=denied"}, env);
    EXPECT_EQ(test::wait_exit(later.child(), 60000), 0) << later.errors();
  }
  EXPECT_FALSE(app.child().try_wait().has_value()) << app.errors();
  // The running instance took the URL to its sign-in callback (which ignores a result of
  // no sign-in of its own).
  EXPECT_TRUE(eventually([&] {
    return app.errors().find("Ignored a sign-in result that does not answer a sign-in started here") !=
           std::string::npos;
  })) << app.errors();

  ASSERT_TRUE(choose_tray_entry(2)) << app.errors();
  EXPECT_EQ(test::wait_exit(app.child(), 60000), 0) << app.errors();
  // The engine notices that its parent is gone and ends by itself.
  EXPECT_TRUE(eventually([&] { return !probe->is_running("ZavazEdizez.exe").value_or(true); }));
  fs::remove_all(app_data, ec);
}

}  // namespace
}  // namespace vesko::platform
