/*
 * Checks the permission table that decides which window may run which operation. The table is
 * built once and shared: its size and grants are pinned first, then single decisions of allows(),
 * the path and address scopes, and which operations are exposed to pages. The last test needs no
 * table and checks window pattern matching alone. Counts are exact, so adding or removing an
 * operation fails here until the numbers change with it.
 */
#include <gtest/gtest.h>

#include "context/permissions.h"

namespace {

using vesko::PageOrigin;

// Built on the first call and kept until the program ends, so the tests read the same table; the
// const reference keeps one test from changing it for the next.
const vesko::PagePermissions& perms() {
  static const auto p = vesko::build_page_permissions();
  return p;
}

TEST(PagePermissions, TableShape) {
  const auto& p = perms();
  EXPECT_EQ(p.grants.size(), 139u);
  EXPECT_TRUE(p.denied.empty());
  EXPECT_TRUE(p.fs_scope.allow.empty());
  EXPECT_TRUE(p.fs_scope.deny.empty());
  EXPECT_TRUE(p.http_scope.empty());
  struct GroupCount {
    const char* group;
    size_t count;
  };
  // The first element names its type so that the list's type can be deduced from it; the others
  // convert to it. The counts add up to the 139 above, so a new operation changes both.
  for (auto [group, count] : {GroupCount{"app", 7},
                              {"event", 4},
                              {"window", 39},
                              {"webview", 5},
                              {"menu", 22},
                              {"tray", 11},
                              {"image", 5},
                              {"path", 8},
                              {"resources", 1},
                              {"deep-link", 1},
                              {"dialog", 3},
                              {"fs", 9},
                              {"http", 5},
                              {"notification", 16},
                              {"process", 2},
                              {"shell", 1}})
    EXPECT_EQ(vesko::permission_group(p, group).size(), count) << group;

  // Every grant is the same: the four windows, no webviews, local pages, no scope.
  const vesko::PermissionGrant expected{{"dashboard", "overlay", "splash", "updater"}, {}, PageOrigin::Local, false};
  size_t doubled = 0;
  for (const auto& [op, grants] : p.grants) {
    // Ends the test here, because an operation with an empty list would pass the loop below
    // without a single comparison.
    ASSERT_FALSE(grants.empty()) << op;
    for (const auto& g : grants) EXPECT_EQ(g, expected) << op;
    if (grants.size() == 2) ++doubled;
    EXPECT_LE(grants.size(), 2u) << op;
  }
  // Together with the loop below this fixes the set: five operations have two grants, and they are
  // the five named there.
  EXPECT_EQ(doubled, 5u);
  for (auto op : {"event:emit", "event:emit-to", "event:listen", "event:unlisten", "window:is-maximized"})
    EXPECT_EQ(p.grants.at(op).size(), 2u) << op;
}

struct CheckCase {
  const char* op;
  const char* window;
  PageOrigin origin;
  bool allowed;
};

class PermissionCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PermissionCheck, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(perms().allows(c.op, c.window, c.origin), c.allowed) << c.op << " " << c.window;
}

// The refused event:listen rows each differ in one input from the allowed overlay row, so a
// failure points to the input that was misjudged.
INSTANTIATE_TEST_SUITE_P(Grants, PermissionCheck,
                         ::testing::Values(
                             // The overlay (and every window) may listen.
                             CheckCase{"event:listen", "overlay", PageOrigin::Local, true},
                             CheckCase{"event:unlisten", "overlay", PageOrigin::Local, true},
                             CheckCase{"event:listen", "splash", PageOrigin::Local, true},
                             CheckCase{"event:listen", "updater", PageOrigin::Local, true},
                             CheckCase{"window:set-ignore-cursor-events", "dashboard", PageOrigin::Local, true},
                             CheckCase{"fs:read-file", "dashboard", PageOrigin::Local, true},
                             CheckCase{"fs:scope-app-recursive", "overlay", PageOrigin::Local, true},
                             // A remote page holds no grant.
                             CheckCase{"event:listen", "overlay", PageOrigin::Remote, false},
                             CheckCase{"shell:open", "dashboard", PageOrigin::Remote, false},
                             // Unknown windows and operations are refused; names match exactly.
                             CheckCase{"event:listen", "settings", PageOrigin::Local, false},
                             CheckCase{"event:listen", "", PageOrigin::Local, false},
                             CheckCase{"event:listen", "Overlay", PageOrigin::Local, false},
                             CheckCase{"event:listen", "overlay2", PageOrigin::Local, false},
                             CheckCase{"fs:write-file", "dashboard", PageOrigin::Local, false},
                             CheckCase{"window:set-title", "dashboard", PageOrigin::Local, false},
                             CheckCase{"listen", "overlay", PageOrigin::Local, false},
                             CheckCase{"", "overlay", PageOrigin::Local, false}));

TEST(PagePermissions, NoPathOrAddressIsInScope) {
  const auto& p = perms();
  // Reading a file of the application data folder is granted as an operation but reaches
  // no path.
  EXPECT_TRUE(p.allows("fs:read-file", "dashboard", PageOrigin::Local));
  EXPECT_FALSE(p.file_path_in_scope("/home/user/.local/share/com.vesko.overlay/settings.json"));
  EXPECT_FALSE(p.file_path_in_scope(""));
  // The same split for addresses: the operation is granted, yet the empty http_scope lets this URL
  // through to nothing.
  EXPECT_TRUE(p.allows("http:fetch", "dashboard", PageOrigin::Local));
  EXPECT_FALSE(p.http_url_in_scope("https://example.invalid/"));
}

// Walks the granted operations only, so a missing event:listen would go unnoticed here; TableShape
// is what requires it to be present.
TEST(PagePermissions, OnlyListenAndUnlistenReachPages) {
  for (const auto& [op, grants] : perms().grants)
    EXPECT_EQ(vesko::operation_exposed_to_pages(op), op == "event:listen" || op == "event:unlisten") << op;
}

TEST(PagePermissions, WindowPatterns) {
  struct P {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A star stands for a run of characters, even an empty one, and the pattern must cover the whole
  // label: d*b*d fits dashboard as d, ash, b, oar, d, while d*x fails because the label ends in d.
  for (auto [pattern, label, match] :
       {P{"overlay", "overlay", true}, P{"overlay", "overlays", false}, P{"*", "anything", true}, P{"*", "", true},
        P{"dash*", "dashboard", true}, P{"*board", "dashboard", true}, P{"d*b*d", "dashboard", true},
        P{"d*x", "dashboard", false}, P{"", "", true}, P{"", "a", false}})
    EXPECT_EQ(vesko::window_pattern_matches(pattern, label), match) << pattern << " ~ " << label;
}

}  // namespace
