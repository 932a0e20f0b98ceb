/*
 * Checks the tray menu and the controller behind it against a fake window host that records its
 * calls as text. A menu id picks the action: opening the dashboard goes to the host, while quit
 * and toggle go to the callbacks handed to the controller. A click on the icon can also bring the
 * dashboard forward, so the tests read the recorded calls to see whether anything happened.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include "support/fake_window_host.h"

namespace vesko {
namespace {

TEST(TrayMenu, EntriesInOrder) {
  std::vector<std::string> got;
  for (const auto& e : tray_menu_entries()) {
    got.push_back(std::string(e.id) + "=" + std::string(e.text) + (e.enabled ? "" : " (disabled)"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"show-dashboard=Open VESKO", "toggle-overlay=Toggle Overlay", "quit=Quit"}));
  EXPECT_EQ(kTrayId, "vesko-tray");
  EXPECT_EQ(kTrayTooltip, "VESKO");
}

class TrayActions : public ::testing::Test {
 protected:
  TrayActions() {
    // The dashboard starts minimized so that the unminimize step has a state to change.
    host_.add_window("dashboard", {.minimized = true});
    host_.add_window("overlay");
  }
  test::FakeWindowHost host_;
  std::vector<int> exits_;
  int toggles_ = 0;
  // Declared last because members are built in order, and the callbacks use exits_ and toggles_.
  TrayController tray_{host_, [this](int code) { exits_.push_back(code); }, [this] { ++toggles_; }};
};

TEST_F(TrayActions, OpenBringsTheDashboardForwardInOrder) {
  tray_.on_menu_event("show-dashboard");
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"show dashboard", "unminimize dashboard", "focus dashboard"}));
  EXPECT_TRUE(host_.window("dashboard").visible);
  EXPECT_FALSE(host_.window("dashboard").minimized);
}

TEST_F(TrayActions, EachFailureIsIgnoredAndAMissingDashboardDoesNothing) {
  host_.fail("show");
  host_.fail("unminimize");
  tray_.on_menu_event("show-dashboard");
  // A failed step does not end the sequence: focus is still tried after show and unminimize have
  // both failed.
  EXPECT_EQ(host_.calls(), (std::vector<std::string>{"show dashboard", "unminimize dashboard", "focus dashboard"}));
  host_.clear_calls();
  host_.remove_window("dashboard");
  tray_.on_menu_event("show-dashboard");
  EXPECT_TRUE(host_.calls().empty());
}

TEST_F(TrayActions, QuitToggleAndUnknownIds) {
  tray_.on_menu_event("toggle-overlay");
  EXPECT_EQ(toggles_, 1);
  EXPECT_TRUE(host_.calls().empty()) << "the tray's toggle leaves the overlay window alone";
  tray_.on_menu_event("quit");
  EXPECT_EQ(exits_, std::vector<int>{0});
  // Ids match exactly: other case, a trailing space or an underscore for the hyphen selects
  // nothing.
  for (const char* id : {"Quit", "quit ", "show_dashboard", ""}) tray_.on_menu_event(id);
  EXPECT_EQ(exits_.size(), 1u);
  EXPECT_EQ(toggles_, 1);
  EXPECT_TRUE(host_.calls().empty());

  TrayController without_toggle(host_, {});
  without_toggle.on_menu_event("toggle-overlay");  // nothing wired yet: no effect, no crash
  without_toggle.on_menu_event("quit");
}

TEST_F(TrayActions, OnlyALeftButtonReleaseBringsTheDashboardForward) {
  using K = TrayEventKind;
  using B = TrayButton;
  using S = TrayButtonState;
  // Each refused row differs from the accepted Click, Left, Up in one field, so no condition can
  // hide behind another.
  struct {
    TrayIconEvent ev;
    bool acts;
  } cases[] = {
      {{K::Click, B::Left, S::Up}, true},        {{K::Click, B::Left, S::Down}, false},
      {{K::Click, B::Right, S::Up}, false},      {{K::Click, B::Middle, S::Up}, false},
      {{K::DoubleClick, B::Left, S::Up}, false}, {{K::Enter, B::Left, S::Up}, false},
      {{K::Move, B::Left, S::Up}, false},        {{K::Leave, B::Left, S::Up}, false},
  };
  for (const auto& c : cases) {
    // Calls pile up in the host; without clearing, the first row's calls would make every later
    // row look active.
    host_.clear_calls();
    tray_.on_icon_event(c.ev);
    EXPECT_EQ(!host_.calls().empty(), c.acts)
        << static_cast<int>(c.ev.kind) << "/" << static_cast<int>(c.ev.button) << "/" << static_cast<int>(c.ev.state);
  }
}

}  // namespace
}  // namespace vesko
