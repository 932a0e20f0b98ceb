// The restart after "Wipe" and the start-at-login entry, as the Windows factory builds them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "common/win_text.h"
#include "platform/platform_factory.h"
#include "platform/windows/registry_windows.h"
#include "platform/windows/restart_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsRestart, StartsTheProgramAgainWithItsArgumentsAndTheMarkerThenQuits) {
  test::TempDir tmp;
  const fs::path out = tmp.path() / "marker.txt";
  bool quit = false;
  // The first argument stands in the place of the old program's own path; the helper acts on the
  // ones after it, which name the output file and the marker variable.
  auto restarter = make_restarter(test::helper_path(), {"old-program-path", "env-file", out.string(), kRestartAfterEnv},
                                  [&] { quit = true; });
  ASSERT_NE(restarter, nullptr);
  ASSERT_TRUE(restarter->restart());
  // Read without waiting, so restart() has to call the quit callback before it returns.
  EXPECT_TRUE(quit);
  // The new process runs on its own schedule, so the file is polled for up to 2000 × 10 ms, about
  // 20 seconds. If it never appears, the text stays empty and the comparison below fails.
  for (int i = 0; i < 2000 && !fs::exists(out); ++i) ::Sleep(10);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::to_string(::GetCurrentProcessId()));

  // A program that cannot be started leaves this one running.
  bool quit_again = false;
  auto broken = make_restarter(tmp.path() / "missing.exe", {"x"}, [&] { quit_again = true; });
  EXPECT_FALSE(broken->restart());
  EXPECT_FALSE(quit_again);
}

TEST(WindowsRestart, TheNewProcessWaitsForTheOldOneToEndAndDropsTheMarker) {
  // This helper stands for the old instance and stays alive until its stdin is closed.
  auto old = test::spawn_helper({"wait"});
  const std::wstring name = win::widen(kRestartAfterEnv);
  ::SetEnvironmentVariableW(name.c_str(), std::to_wstring(old->pid()).c_str());
  // The call blocks until the old process ends, so it runs on another thread while this one
  // controls that process.
  auto waited = std::async(std::launch::async, [] { return wait_for_previous_instance(); });
  // Still waiting after 300 ms shows that the call really depends on the old process, which is
  // closed only afterwards.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  old->close_stdin();
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(win::environment_utf8(name), std::nullopt);
  // Without a marker, or one naming this process or nothing, nothing is waited for.
  EXPECT_FALSE(wait_for_previous_instance());
  // Waiting for its own id would never end, and "12x" must not be read as process 12.
  for (const auto& marker : {std::to_wstring(::GetCurrentProcessId()), std::wstring(L"12x"), std::wstring(L"")}) {
    ::SetEnvironmentVariableW(name.c_str(), marker.c_str());
    EXPECT_FALSE(wait_for_previous_instance());
  }
}

TEST(WindowsAutostartFactory, WritesAndRemovesTheRunValueNamedAfterTheApplication) {
  // The factory takes no key path, so this case writes to the user's real Run key; the process id
  // keeps its value apart from other entries.
  const std::string identifier = "com.vesko.test-" + std::to_string(::GetCurrentProcessId());
  const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  auto autostart = make_autostart(identifier, "C:\\Apps\\VESKO\\vesko.exe");
  ASSERT_NE(autostart, nullptr);
  EXPECT_FALSE(autostart->enabled());
  ASSERT_TRUE(autostart->set_enabled(true));
  EXPECT_TRUE(autostart->enabled());
  EXPECT_EQ(win::get_user_string(run, win::widen(identifier)).value_or(std::nullopt),
            std::optional<std::wstring>(L"\"C:\\Apps\\VESKO\\vesko.exe\""));
  ASSERT_TRUE(autostart->set_enabled(false));
  EXPECT_FALSE(autostart->enabled());
  // The fallback L"?" differs from nullopt, so a failed read cannot pass as a removed value.
  EXPECT_EQ(win::get_user_string(run, win::widen(identifier)).value_or(L"?"), std::nullopt);
}

}  // namespace
}  // namespace vesko::platform
