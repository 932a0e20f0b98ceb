/*
 * Checks the application context that build_app_context() assembles: identity, version, deep links
 * and the window list. The window settings are compared field by field with a table written out
 * here, so a changed setting has to be changed in both places. One test also reads the page
 * sources from src-ui, tying each opaque window's background to the colour in its page.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesko {
namespace {

TEST(AppContext, IdentityAndVersion) {
  auto c = build_app_context();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->identifier, "com.vesko.overlay");
  EXPECT_EQ(c->product_name, "VESKO");
  EXPECT_EQ(c->package.name, "VESKO");
  EXPECT_EQ(c->package.authors, "");
  EXPECT_EQ(c->package.version.major, 3u);
  EXPECT_EQ(c->package.version.minor, 7u);
  EXPECT_EQ(c->package.version.patch, 28u);
  EXPECT_EQ(c->package.version.to_string(), "3.7.28");
  EXPECT_EQ(c->frontend_dist, "src-ui");
  EXPECT_TRUE(c->with_global_shell_api);
  // The raw JSON and the parsed list are both checked, since deep_link_schemes() has to give the
  // same scheme that the configuration holds.
  EXPECT_EQ(to_json(c->deep_link), R"({"desktop":{"schemes":["vesko-auth"]}})");
  EXPECT_EQ(c->deep_link_schemes(), std::vector<std::string>{"vesko-auth"});
}

TEST(AppContext, BadVersionFailsTheBuild) {
  // The version needs three parts. The error has to quote the rejected text, so that a failed
  // build shows which version was wrong.
  auto c = build_app_context("3.7");
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("3.7"), std::string::npos);
}

// Each opaque window's background is its page's own: the colour the page's style sheet
// gives the body (through its custom property), so the window shows no other colour
// before the first paint.
TEST(AppContext, OpaqueWindowsStartInTheirPagesBackground) {
  const std::filesystem::path ui = std::filesystem::path(VESKO_SOURCE_DIR_PATH) / "src-ui";
  struct Page {
    const char* label;
    const char* style_file;  // relative to src-ui
    const char* property;    // the custom property the body's background uses
  };
  const Page pages[] = {{"splash", "splash.html", "--bg"},
                        {"dashboard", "dashboard/styles.css", "--bg-base"},
                        {"updater", "updater/index.html", "--ground"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.label);
    std::ifstream in(ui / page.style_file);
    const std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The colon keeps --bg from matching the start of --bg-base, and skips uses such as var(--bg),
    // which have no colon.
    const std::string decl = std::string(page.property) + ":";
    const auto at = css.find(decl);
    // A style file that could not be opened reads as empty text and stops here too.
    ASSERT_NE(at, std::string::npos);
    const auto hash = css.find('#', at);
    ASSERT_NE(hash, std::string::npos);
    // Takes the # and six digits after the first declaration. The page therefore has to write this
    // colour in the long form, such as #112233, and declare it before any override.
    const std::string colour = css.substr(hash, 7);
    const WindowConfig* w = nullptr;
    for (const auto& c : window_table())
      if (c.label == page.label) w = &c;
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->transparent);
    EXPECT_EQ(w->background, colour);
  }
  // Goes over the whole table, so an opaque window added later without a background fails even if
  // it is not among the pages above.
  for (const auto& c : window_table()) {
    if (!c.transparent) {
      EXPECT_FALSE(c.background.empty()) << c.label;
    }
  }
}

TEST(AppContext, WindowTable) {
  // One expected window. The optional fields tell "not set" apart from zero, and at_start comes
  // last with a default, so only a window made on first use has to state it.
  struct Row {
    const char* label;
    const char* url;
    const char* title;
    double w, h;
    std::optional<double> min_w, min_h, x, y;
    bool center, resizable, focus, visible, transparent, on_top, skip_taskbar, shadow;
    bool at_start = true;  // made at start, else on first use
  };
  const std::optional<double> none;
  const Row rows[] = {
      {"splash", "splash.html", "VESKO", 480, 560, none, none, none, none, true, false, true, true, false, false, false,
       true},
      {"dashboard", "dashboard/index.html", "VESKO", 1200, 780, 900, 600, none, none, true, true, false, false, false,
       false, false, true},
      {"overlay", "index.html", "VESKO", 720, 900, none, none, 800, 10, false, false, false, false, true, true, true,
       false},
      {"updater", "updater/index.html", "VESKO Updater", 480, 520, none, none, none, none, true, false, false, false,
       false, false, false, true, false},
  };
  auto c = build_app_context();
  ASSERT_TRUE(c);
  // Has to stop the test on a mismatch, because the loop below indexes both lists by the same i.
  ASSERT_EQ(c->windows.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const WindowConfig& w = c->windows[i];  // creation order
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    // Compares addresses: the lookup by label must return the element of the list itself, not a
    // copy.
    EXPECT_EQ(c->window(r.label), &w);
    EXPECT_EQ(w.url, r.url);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.w);
    EXPECT_EQ(w.height, r.h);
    // An empty optional equals only another empty one, so a minimum size set by mistake on a
    // window without one is reported.
    EXPECT_EQ(w.min_width, r.min_w);
    EXPECT_EQ(w.min_height, r.min_h);
    EXPECT_EQ(w.x, r.x);
    EXPECT_EQ(w.y, r.y);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.focus, r.focus);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.always_on_top, r.on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.shadow, r.shadow);
    EXPECT_EQ(w.create, r.at_start);
    // Shared by all four.
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focusable && w.drag_drop_enabled);
    // Joined with "or", so a single flag that is on fails the line; the trace names the window but
    // not the flag.
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom || w.visible_on_all_workspaces ||
                 w.content_protected || w.incognito || w.zoom_hotkeys_enabled || w.use_https_scheme);
    EXPECT_TRUE(w.scripts_enabled);
  }
  EXPECT_EQ(c->window("nope"), nullptr);
  // Exactly one window is visible at start.
  int visible = 0;
  for (const auto& w : c->windows) visible += w.visible ? 1 : 0;
  // Only the splash row has visible set; the other windows start hidden.
  EXPECT_EQ(visible, 1);
}

}  // namespace
}  // namespace vesko
