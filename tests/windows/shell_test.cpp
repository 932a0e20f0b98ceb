// The Win32 shell under wine on a private display with a window manager: windows by label,
// the overlay's styles read back from the window, click-through that follows the pointer
// poll (a click over the overlay's clear part reaches the game window below it, one over a
// panel reaches the overlay), always on top while the game window is raised, the tray icon
// in wine's own tray window with its menu, and the page bridge through a scripted page.
//
// The shell's loop runs on the test's main thread; each case drives it from a thread of its
// own, which reaches the windows through post_to_main and waits on state, never on time.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/pointer_forwarder.h"
#include "platform/windows/shell_windows.h"
#include "windows/scripted_page_host.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;

WindowConfig window(std::string label, double x, double y, double w, double h) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = c.label + "/index.html";
  c.title = c.label;
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.visible = true;
  c.background = "#102030";
  return c;
}

// The overlay as the window table has it: transparent, always on top, no taskbar entry.
WindowConfig overlay_config() {
  WindowConfig c = window("overlay", 300, 200, 400, 300);
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.focus = false;
  return c;
}

// Answers the pages' calls the way the commands do for the few a case needs.
class TestDispatcher final : public Dispatcher {
 public:
  explicit TestDispatcher(WindowHost& windows) : windows_(windows) {}
  void dispatch(const std::string& label, const std::string& command, const Json& args, CommandReply reply) override {
    {
      std::lock_guard lk(mu_);
      calls_.push_back(label + ":" + command);
    }
    if (command == "set_click_through") {
      // As the command does: the calling window ignores pointer input, or takes it again.
      if (!windows_.set_ignore_cursor_events(label, args.value("enabled", true)))
        return reply(std::unexpected(std::string("window operation failed")));
      return reply(Json(nullptr));
    }
    if (command == "echo") return reply(args);
    if (command == "later") {
      // Answered from another thread, as an asynchronous command is.
      std::thread([reply = std::move(reply)] { reply(Json("late")); }).detach();
      return;
    }
    reply(std::unexpected("command " + command + " not found"));
  }
  std::vector<std::string> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  WindowHost& windows_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class ShellTest : public ::testing::Test {
 protected:
  void make_shell(std::vector<WindowConfig> windows) {
    ShellOptions options;
    options.windows = std::move(windows);
    options.bridge_key = pages_.key;
    options.may_subscribe = [](bool, std::string_view label) { return label != "splash"; };
    options.pages = [](const std::string& path) { return ServedPage{200, "text/html", "page " + path, {}}; };
    auto shell = WindowsShell::create(std::move(options), pages_.factory());
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
    dispatcher_ = std::make_unique<TestDispatcher>(*shell_);
    shell_->set_dispatcher(dispatcher_.get());
    auto made = shell_->create_windows();
    ASSERT_TRUE(made) << made.error();
  }

  // Runs `drive` on a thread of its own while the shell's loop runs here; the loop ends
  // when it returns. Answers the loop's exit code.
  int run_driven(std::function<void()> drive) {
    std::thread driver([this, drive = std::move(drive)] {
      drive();
      shell_->quit(0);
    });
    const int code = shell_->run();
    driver.join();
    return code;
  }

  // Runs `fn` on the main thread and waits for its answer.
  template <class F>
  auto on_main(F fn) -> decltype(fn()) {
    std::promise<decltype(fn())> done;
    auto answer = done.get_future();
    shell_->post_to_main([&] {
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        done.set_value();
      } else {
        done.set_value(fn());
      }
    });
    return answer.get();
  }

  // Waits (on the driver thread) until `cond`, checked on the main thread, holds.
  bool eventually(std::function<bool()> cond, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (on_main(cond)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  LONG_PTR ex_style(std::string_view label) {
    return on_main([&] { return ::GetWindowLongPtrW(shell_->native_window(label), GWL_EXSTYLE); });
  }

  test::ScriptedPages pages_;
  std::unique_ptr<WindowsShell> shell_;
  std::unique_ptr<TestDispatcher> dispatcher_;
};

void click_at(int x, int y, bool right = false) {
  ::SetCursorPos(x, y);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  ::SendInput(2, in, sizeof(INPUT));
}

// A stand-in for the game: a plain window that counts the clicks it gets.
std::atomic<int> g_game_clicks{0};
std::atomic<int> g_overlay_clicks{0};
WNDPROC g_overlay_proc = nullptr;

LRESULT CALLBACK game_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) ++g_game_clicks;
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}
LRESULT CALLBACK counting_overlay_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) ++g_overlay_clicks;
  return ::CallWindowProcW(g_overlay_proc, hwnd, msg, wp, lp);
}

HWND make_game_window(RECT r) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &game_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeskoTestGame";
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  ::RegisterClassExW(&wc);
  HWND game = ::CreateWindowExW(0, L"VeskoTestGame", L"game", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  return game;
}

TEST_F(ShellTest, WindowsByLabelAnswerTheirGeometryAndState) {
  auto later = window("settings", 50, 60, 200, 150);
  later.create = false;
  make_shell({window("dashboard", 100, 120, 640, 480), window("splash", 400, 300, 300, 200), later});
  const int code = run_driven([&] {
    EXPECT_TRUE(on_main([&] { return shell_->exists("dashboard") && !shell_->exists("settings"); }));
    EXPECT_EQ(on_main([&] { return shell_->is_visible("dashboard"); }), std::optional<bool>(true));
    auto pos = on_main([&] { return shell_->outer_position("dashboard"); });
    auto size = on_main([&] { return shell_->outer_size("dashboard"); });
    ASSERT_TRUE(pos && size);
    EXPECT_EQ(size->width, 640u);
    EXPECT_EQ(size->height, 480u);
    EXPECT_TRUE(on_main([&] { return shell_->set_position("dashboard", {210, 220}); }));
    EXPECT_TRUE(on_main([&] { return shell_->set_size("dashboard", {500, 400}); }));
    EXPECT_TRUE(eventually([&] {
      auto p = shell_->outer_position("dashboard");
      auto s = shell_->outer_size("dashboard");
      return p && s && p->x == 210 && p->y == 220 && s->width == 500 && s->height == 400;
    }));
    EXPECT_EQ(on_main([&] { return shell_->scale_factor("dashboard"); }), std::optional<double>(1.0));

    // Focus on a window when none had it before.
    EXPECT_TRUE(on_main([&] { return shell_->focus("dashboard"); }));
    EXPECT_TRUE(on_main([&] { return ::GetFocus() == shell_->native_window("dashboard"); }));
    EXPECT_TRUE(on_main([&] { return shell_->minimize("dashboard"); }));
    EXPECT_TRUE(eventually([&] { return ::IsIconic(shell_->native_window("dashboard")) != 0; }));
    EXPECT_TRUE(on_main([&] { return shell_->unminimize("dashboard"); }));
    EXPECT_TRUE(eventually([&] { return ::IsIconic(shell_->native_window("dashboard")) == 0; }));

    // A close request from the window manager only hides the dashboard; other windows go.
    on_main([&] { ::SendMessageW(shell_->native_window("dashboard"), WM_CLOSE, 0, 0); });
    EXPECT_TRUE(on_main([&] { return shell_->exists("dashboard"); }));
    EXPECT_EQ(on_main([&] { return shell_->is_visible("dashboard"); }), std::optional<bool>(false));
    on_main([&] { ::SendMessageW(shell_->native_window("splash"), WM_CLOSE, 0, 0); });
    EXPECT_FALSE(on_main([&] { return shell_->exists("splash"); }));
    EXPECT_FALSE(on_main([&] { return shell_->show("splash"); }));

    // A window made on first use is made hidden, once.
    EXPECT_TRUE(on_main([&] { return shell_->create("settings"); }));
    EXPECT_EQ(on_main([&] { return shell_->is_visible("settings"); }), std::optional<bool>(false));
    EXPECT_TRUE(on_main([&] { return shell_->show("settings"); }));
    EXPECT_EQ(on_main([&] { return shell_->is_visible("settings"); }), std::optional<bool>(true));
    EXPECT_FALSE(on_main([&] { return shell_->create("nonexistent"); }));
    // The page of each window was opened on the app origin.
    EXPECT_EQ(on_main([&] { return pages_["settings"].uri(); }), "vesko-app://localhost/settings/index.html");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, QuitEndsTheLoopWithItsCodeAndPostToMainRunsInOrderOnTheMainThread) {
  make_shell({window("dashboard", 100, 100, 300, 200)});
  const DWORD main_thread = ::GetCurrentThreadId();
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  std::thread driver([&] {
    for (int i = 0; i < 200; ++i)
      shell_->post_to_main([&, i] {
        order.push_back(i);
        all_on_main = all_on_main && ::GetCurrentThreadId() == main_thread;
      });
    shell_->quit(7);
  });
  const int code = shell_->run();
  driver.join();
  EXPECT_EQ(code, 7);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
}

TEST_F(ShellTest, OverlayStylesReadBackAndClickThroughFollowsThePointerPoll) {
  make_shell({overlay_config()});
  const int code = run_driven([&] {
    RECT overlay{};
    on_main([&] {
      // The set-up step's three calls for the overlay.
      EXPECT_TRUE(shell_->set_ignore_cursor_events("overlay", true));
      EXPECT_TRUE(shell_->set_always_on_top("overlay", true));
      EXPECT_TRUE(shell_->apply_overlay_styles("overlay"));
      HWND hwnd = shell_->native_window("overlay");
      g_overlay_proc = reinterpret_cast<WNDPROC>(
          ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&counting_overlay_proc)));
      ::GetWindowRect(hwnd, &overlay);
    });
    const LONG_PTR four = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
    EXPECT_EQ(ex_style("overlay") & four, four);
    EXPECT_TRUE(ex_style("overlay") & WS_EX_TOPMOST);
    EXPECT_FALSE(ex_style("overlay") & WS_EX_APPWINDOW);

    // The game window lies below the whole overlay, and is raised and activated.
    HWND game = on_main([&] {
      RECT r{overlay.left - 100, overlay.top - 100, overlay.right + 100, overlay.bottom + 100};
      HWND g = make_game_window(r);
      ::SetForegroundWindow(g);
      ::SetWindowPos(g, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      return g;
    });
    ASSERT_NE(game, nullptr);

    // The overlay's page: a panel on its left half takes the pointer (click-through off
    // while the pointer is over it), the rest lets clicks through.
    const int panel_width = (overlay.right - overlay.left) / 2;
    on_main([&] {
      auto& page = pages_["overlay"];
      page.listen(std::string(kCursorForwardEvent));
      page.on_event = [&page, panel_width](const std::string& event, const Json& p) {
        if (event != kCursorForwardEvent) return;
        const bool over_panel = p.value("inside", false) && p["x"].is_number() && p["x"].get<double>() < panel_width;
        page.call("set_click_through", Json{{"enabled", !over_panel}});
      };
    });
    auto forwarder = std::make_shared<PointerForwarder>(*shell_, *shell_);
    PointerThread poll(*shell_, forwarder);
    ASSERT_TRUE(poll.start());

    // Over the clear part: the click reaches the game below.
    const int cy = (overlay.top + overlay.bottom) / 2;
    ::SetCursorPos(overlay.right - 20, cy);
    EXPECT_TRUE(eventually([&] {
      const auto e = pages_["overlay"].events_named(kCursorForwardEvent);
      return !e.empty() && e.back().value("inside", false) && e.back()["x"].get<double>() >= panel_width;
    }));
    EXPECT_TRUE(ex_style("overlay") & WS_EX_TRANSPARENT);
    click_at(overlay.right - 20, cy);
    EXPECT_TRUE(eventually([&] { return g_game_clicks.load() == 1; }));
    EXPECT_EQ(g_overlay_clicks.load(), 0);

    // Over the panel: the page turns click-through off, and the click reaches the overlay.
    ::SetCursorPos(overlay.left + 20, cy);
    EXPECT_TRUE(eventually(
        [&] { return !(::GetWindowLongPtrW(shell_->native_window("overlay"), GWL_EXSTYLE) & WS_EX_TRANSPARENT); }));
    click_at(overlay.left + 20, cy);
    EXPECT_TRUE(eventually([&] { return g_overlay_clicks.load() == 1; }));
    EXPECT_EQ(g_game_clicks.load(), 1);
    // The other three styles stay while click-through is off.
    EXPECT_EQ(ex_style("overlay") & four, four & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));

    // Always on top holds while the game is raised and activated again.
    on_main([&] {
      ::SetForegroundWindow(game);
      ::SetWindowPos(game, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    });
    EXPECT_TRUE(eventually([&] {
      POINT pt{overlay.left + 20, cy};
      return ::WindowFromPoint(pt) == shell_->native_window("overlay");
    }));
    EXPECT_TRUE(ex_style("overlay") & WS_EX_TOPMOST);
    // Leaving the overlay sends one event with inside false.
    ::SetCursorPos(overlay.right + 50, cy);
    EXPECT_TRUE(eventually([&] {
      const auto e = pages_["overlay"].events_named(kCursorForwardEvent);
      return !e.empty() && !e.back().value("inside", true);
    }));
    poll.stop();
    on_main([&] { ::DestroyWindow(game); });
  });
  EXPECT_EQ(code, 0);
}

// The popup menu of this process, once it is open.
HWND open_menu_window() {
  HWND menu = nullptr;
  while ((menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr))) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(menu, &pid);
    if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(menu)) return menu;
  }
  return nullptr;
}

TEST_F(ShellTest, TrayIconAppearsItsMenuOpensAndTheEntriesReachTheHandler) {
  make_shell({window("dashboard", 100, 100, 300, 200)});
  std::mutex mu;
  std::vector<std::string> chosen;
  auto chosen_copy = [&] {
    std::lock_guard lk(mu);
    return chosen;
  };
  const int code = run_driven([&] {
    auto made = on_main([&] {
      return shell_->create_tray(
          {{"show-dashboard", "Open VESKO"}, {"toggle-overlay", "Toggle Overlay"}, {"quit", "Quit"}}, "VESKO",
          [&](std::string_view id) {
            std::lock_guard lk(mu);
            chosen.emplace_back(id);
          });
    });
    ASSERT_TRUE(made) << made.error();
    // Without a tray host on the display, wine shows the icon in a window of its own.
    HWND tray = nullptr;
    for (int i = 0; i < 1500 && !tray; ++i) {
      tray = ::FindWindowW(nullptr, L"Wine System Tray");
      if (!tray || !::IsWindowVisible(tray)) {
        tray = nullptr;
        ::Sleep(10);
      }
    }
    ASSERT_NE(tray, nullptr) << "wine's tray window did not appear";
    RECT r{};
    ::GetWindowRect(tray, &r);
    POINT icon{};
    ::GetClientRect(tray, &r);
    icon = {::GetSystemMetrics(SM_CXSMICON) / 2 + 2, (r.bottom - r.top) / 2};
    ::ClientToScreen(tray, &icon);

    // The right button opens the menu with the three entries. The tray window may still
    // be on its way to the screen when it first answers, and a loaded machine can hold
    // wine's tray back for many seconds: the click is made again until the menu is open.
    HWND menu = nullptr;
    for (int attempt = 0; attempt < 60 && !menu; ++attempt) {
      click_at(icon.x, icon.y, true);
      for (int i = 0; i < 100 && !menu; ++i) {
        menu = open_menu_window();
        if (!menu) ::Sleep(10);
      }
    }
    ASSERT_NE(menu, nullptr) << "the tray menu did not open";
    HMENU hmenu = reinterpret_cast<HMENU>(::SendMessageW(menu, 0x01E1 /* MN_GETHMENU */, 0, 0));
    ASSERT_NE(hmenu, nullptr);
    ASSERT_EQ(::GetMenuItemCount(hmenu), 3);
    wchar_t text[64];
    ::GetMenuStringW(hmenu, 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Toggle Overlay");
    RECT item{};
    ASSERT_TRUE(::GetMenuItemRect(nullptr, hmenu, 1, &item));
    click_at((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    EXPECT_TRUE(eventually([&] { return chosen_copy() == std::vector<std::string>{"toggle-overlay"}; }));

    // A left click chooses the first entry.
    click_at(icon.x, icon.y);
    EXPECT_TRUE(eventually([&] { return chosen_copy().size() == 2; }));
    EXPECT_EQ(chosen_copy().back(), "show-dashboard");

    // A restarted taskbar gets the icon again.
    on_main([&] { ::SendMessageW(shell_->tray().window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0); });
    EXPECT_EQ(on_main([&] { return shell_->tray().times_added(); }), 2);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, PageCallsAreCheckedAnsweredAndEventsReachOnlyListeningPages) {
  make_shell({window("dashboard", 100, 100, 300, 200), window("splash", 500, 100, 300, 200)});
  std::vector<std::string> replayed;
  const int code = run_driven([&] {
    on_main([&] {
      shell_->on_page_listens([&](std::string_view label, std::string_view event) {
        replayed.push_back(std::string(label) + ":" + std::string(event));
      });
    });
    auto& dash = pages_["dashboard"];
    const auto echo = on_main([&] { return dash.call("echo", Json{{"a", 1}}); });
    EXPECT_EQ(on_main([&] { return dash.answer(echo); }), std::optional<std::string>("1,{\"a\":1}"));
    const auto late = on_main([&] { return dash.call("later"); });
    EXPECT_TRUE(eventually([&] { return dash.answer(late) == std::optional<std::string>("1,\"late\""); }));
    const auto wrong_key = on_main([&] { return dash.call("echo", Json::object(), std::string(64, 'f')); });
    EXPECT_TRUE(
        on_main([&] { return dash.answer(wrong_key).has_value() && dash.answer(wrong_key)->starts_with("0,"); }));
    // A page off the app origin gets nothing, and nothing is dispatched.
    const auto foreign =
        on_main([&] { return dash.call("echo", Json::object(), std::nullopt, "https://example.test/"); });
    EXPECT_FALSE(on_main([&] { return dash.answer(foreign).has_value(); }));
    const auto unknown = on_main([&] { return dash.call("nope"); });
    EXPECT_EQ(on_main([&] { return dash.answer(unknown); }),
              std::optional<std::string>("0,\"command nope not found\""));
    EXPECT_EQ(dispatcher_->calls(), (std::vector<std::string>{"dashboard:echo", "dashboard:later", "dashboard:nope"}));

    // Subscriptions: the splash may not listen; the dashboard may, and is told the state.
    const auto denied = on_main([&] { return pages_["splash"].listen("values-updated"); });
    EXPECT_TRUE(on_main([&] { return pages_["splash"].answer(denied).value_or("").starts_with("0,"); }));
    const auto sub = on_main([&] { return dash.listen("values-updated"); });
    EXPECT_EQ(on_main([&] { return dash.answer(sub); }), std::optional<std::string>("1,null"));
    EXPECT_TRUE(eventually([&] { return replayed == std::vector<std::string>{"dashboard:values-updated"}; }));

    shell_->emit_all("values-updated", Json{{"n", 1}});
    shell_->emit_all("not-listened", Json{{"n", 2}});
    shell_->emit_to("splash", "values-updated", Json{{"n", 3}});
    EXPECT_TRUE(eventually([&] { return dash.events_named("values-updated").size() == 1; }));
    EXPECT_TRUE(on_main([&] {
      return dash.events_named("values-updated")[0] == Json{{"n", 1}} && dash.events_named("not-listened").empty() &&
             pages_["splash"].events().empty() && shell_->delivery_stats("dashboard")->not_listened == 1;
    }));
    // A reload ends the page's subscriptions.
    on_main([&] { dash.reload(); });
    shell_->emit_all("values-updated", Json{{"n", 4}});
    EXPECT_TRUE(eventually([&] { return shell_->delivery_stats("dashboard")->not_listened == 2; }));
    EXPECT_EQ(on_main([&] { return dash.events_named("values-updated").size(); }), 1u);
    // The pages are served from the page table.
    EXPECT_EQ(on_main([&] { return dash.serve("vesko-app://localhost/dashboard/index.html").body; }),
              "page /dashboard/index.html");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vesko::platform
