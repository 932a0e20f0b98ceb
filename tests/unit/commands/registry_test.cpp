// The command registry of the running application, held against the system's command
// list and against the shared command samples, and the allowed windows the dispatcher
// enforces, one test per window.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "command_fixture.h"

namespace vesko::commands::test {
namespace {

namespace fs = std::filesystem;

// The system's command list in its own order: name, S/A, and the windows whose pages call
// the command (d = dashboard, o = overlay, s = splash, u = updater). Any drift in a name,
// its thread or its callers changes this text.
constexpr const char* kCommandList = R"(get_platform S o
get_app_version S s o u
get_app_info S d
get_settings S d
set_setting S d
win_minimize S d
win_maximize S d
win_close S d
zoom_dashboard S d
set_click_through S o
update_roblox_rect S o
get_overlay_status S d
check_roblox_running S d
launch_pettora S d
get_logs S d
copy_logs S d
clear_logs S d
wipe_user_data S d
get_errors S d
get_screenshot S d
get_capture_folders S d
list_test_captures S d
get_test_capture_crops S d
get_test_capture_thumbnail S d
process_test_capture S d
save_raw_capture S d
open_captures_folder S d
open_test_captures_folder S d
get_update_info S d
backend_command S o
values_get_item S d o
values_get_item_history S d o
values_get_item_history_multi S d
get_value_source S d
values_get_status S d
values_get_items S d o
values_get_changes S d
values_get_item_changes S d
values_get_fetch_log S d
values_get_history_sources S d
values_has_shared_history S d
values_search S d o
get_trade_history S d
sync_dismiss_settings_restore S d
sync_backfill_status S d
get_asset_status S d
auth_get_stored_credentials S d
auth_roblox_login S d
start_overlay A d
stop_overlay A d
toggle_overlay A d
ensure_bundles_current A d
trigger_update_check A d
install_update A d
velopack_check A d
velopack_update A d
values_refresh A d
clear_trade_history A d
sync_peek_server_settings A d
sync_apply_settings_restore A d
sync_pull_trades_now A d
auth_get_roblox_avatar A d
)";

// The name is the text before the first space, so "get_platform S o" gives "get_platform". The
// order of the list is kept.
std::vector<std::string> list_names() {
  std::vector<std::string> names;
  std::istringstream in(kCommandList);
  for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

// Writes a space and the first letter of the label for each window in the set, so splash, overlay
// and updater give " s o u". The windows are walked in a fixed order, whatever order a command
// declares them in, and the lines of the list must name their callers in that same order.
std::string windows_text(const WindowSet& w) {
  std::string out;
  for (AppWindow a : {AppWindow::Splash, AppWindow::Dashboard, AppWindow::Overlay, AppWindow::Updater}) {
    if (!w.contains(a)) continue;
    out += ' ';
    out += window_label(a).front();
  }
  return out;
}

using Registry = CommandFixture;

// Rebuilds the list's text from the registry, one line for each listed name, and compares the two
// as a whole, so one failure shows every line that drifted.
TEST_F(Registry, MatchesTheCommandList) {
  const CommandRegistry reg = app().command_registry();
  std::ostringstream out;
  for (const auto& name : list_names()) {
    const auto* e = reg.find(name);
    if (!e) {
      // An unknown name becomes a line of its own, so the comparison reports it together with the
      // other differences and the null entry is not read.
      out << name << " MISSING\n";
      continue;
    }
    out << e->spec.name << ' ' << (e->spec.kind == CommandKind::Sync ? 'S' : 'A') << windows_text(e->spec.windows)
        << '\n';
  }
  // This comparison only asks about listed names. A registered command that the list lacks would
  // pass it, which is why the entries are counted below.
  EXPECT_EQ(out.str(), kCommandList);

  // Nothing beyond the list: 62 commands, 48 synchronous, 14 asynchronous.
  std::set<std::string> names;
  int sync = 0;
  for (const auto& e : reg.entries()) {
    // The set drops repeated names, so its size equals the number of entries only when no name is
    // registered twice.
    names.insert(e.spec.name);
    if (e.spec.kind == CommandKind::Sync) ++sync;
    EXPECT_FALSE(e.pending()) << e.spec.name << " has no body: it would answer that it is not available";
  }
  EXPECT_EQ(reg.entries().size(), 62u);
  EXPECT_EQ(names.size(), 62u);
  // With 62 entries in all, 48 synchronous ones leave the 14 asynchronous ones.
  EXPECT_EQ(sync, 48);
}

TEST_F(Registry, EverySampleNamesARegisteredCommand) {
  const CommandRegistry reg = app().command_registry();
  const fs::path dir = fs::path(VESKO_SOURCE_DIR_PATH) / "tests" / "contract" / "commands";
  int samples = 0;
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().extension() != ".json") continue;
    ++samples;
    const std::string stem = f.path().stem().string();
    // A sample's file name is the command name, then "--" and a label: "a_b--c.json" belongs to
    // a_b. Without "--", find() gives npos and the whole stem is taken as the name.
    const std::string name = stem.substr(0, stem.find("--"));
    EXPECT_TRUE(reg.has(name)) << f.path().filename();
  }
  // Without this, a folder that holds no samples would pass with nothing checked.
  EXPECT_GT(samples, 0);
}

TEST_F(Registry, LookupIsExactAndCaseSensitive) {
  const CommandRegistry reg = app().command_registry();
  for (const auto& name : list_names()) {
    const auto* found = reg.find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->spec.name, name);
  }
  // Near misses of one real name: changed case, a space at either end, a missing last letter, and
  // the empty name. None of them may be trimmed or folded into a match.
  for (const char* almost : {"Get_platform", "GET_PLATFORM", "get_platform ", " get_platform", "get_platfor", ""}) {
    EXPECT_EQ(reg.find(almost), nullptr) << '"' << almost << '"';
  }
}

// Every window may call exactly its own commands: each other command is refused with the
// window error before anything runs, and a refused call changes nothing.
class WindowRights : public CommandFixture, public ::testing::WithParamInterface<const char*> {};

// Splits the command list into what this window may and may not call, then tries both halves
// through the dispatcher. For "splash" only get_app_version is allowed, and the other 61 must be
// refused.
TEST_P(WindowRights, TheDispatcherRefusesWhatTheWindowMayNotCall) {
  const std::string window = GetParam();
  app();
  std::vector<std::string> allowed, refused;
  std::istringstream in(kCommandList);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, kind, caller;
    fields >> name >> kind;
    // A caller letter matches when it is the first letter of the window's label, so "d" stands for
    // "dashboard". This works because the four labels start with different letters.
    bool may = false;
    while (fields >> caller) may = may || caller.front() == window.front();
    (may ? allowed : refused).push_back(name);
  }
  ASSERT_FALSE(allowed.empty());
  // The refused half has to run first. Allowed commands may move windows, send events or start
  // processes, and the checks for "nothing happened" below would then no longer speak of the
  // refusals alone.
  for (const auto& name : refused) {
    EXPECT_EQ(err(call(name, Json::object(), window)),
              "command " + name + " may not be called from the window \"" + window + "\"");
  }
  EXPECT_TRUE(windows_.calls().empty()) << "a refused call does nothing";
  EXPECT_TRUE(windows_.events().empty());
  EXPECT_TRUE(spawner_->spawns().empty());
  // These calls carry no arguments, so many may fail for want of an input. That is accepted; just
  // the wording of a rights refusal counts as a failure.
  for (const auto& name : allowed) {
    auto r = call(name, Json::object(), window);
    if (!r) {
      EXPECT_EQ(r.error().find("may not be called"), std::string::npos) << name << ": " << r.error();
    }
  }
}

// The values are the window labels handed to call(), and their first letters must be the caller
// letters of the command list.
INSTANTIATE_TEST_SUITE_P(EachWindow, WindowRights, ::testing::Values("splash", "dashboard", "overlay", "updater"));

TEST_F(Registry, TheOverlayCannotReachWhatOnlyTheDashboardMayDo) {
  // The value is put straight into the store, so 50 is a known starting point. The calls below
  // carry a complete request to change it to 1, which means that a set_setting let through by
  // mistake would show in the store and not stop at a missing input.
  app().settings.store()->set("overlayOpacity", 50);
  for (const char* name : {"wipe_user_data", "clear_trade_history", "set_setting", "clear_logs", "toggle_overlay",
                           "ensure_bundles_current", "copy_logs", "open_captures_folder"}) {
    EXPECT_EQ(err(call(name, Json{{"key", "overlayOpacity"}, {"value", 1}}, "overlay")),
              std::string("command ") + name + " may not be called from the window \"overlay\"");
  }
  EXPECT_EQ(app().settings.store()->get("overlayOpacity"), Json(50));
  EXPECT_TRUE(clipboard_.texts.empty());
  EXPECT_TRUE(opener_.opened.empty());
  // A page that is in no known window may call nothing.
  for (const char* window : {"", "Dashboard", "devtools"}) {
    // "Dashboard" is refused as well, so labels are compared with their case.
    EXPECT_EQ(err(call("get_app_info", Json::object(), window)),
              std::string("command get_app_info may not be called from the window \"") + window + "\"");
  }
}

// Uses a bare registry without an application. A name takes one body, a synchronous command takes
// no coroutine, and a command without windows is refused even when it is only pending.
TEST(CommandRegistryApi, RejectsDoubleBodiesCoroutinesForSyncCommandsAndSpecsWithoutWindows) {
  CommandRegistry reg;
  const CommandSpec sync_spec{"a", CommandKind::Sync, {AppWindow::Dashboard}};
  const CommandSpec async_spec{"b", CommandKind::Async, {AppWindow::Dashboard}};
  auto body = []() -> CommandResult { return Json(); };
  auto coro = []() -> Task<CommandResult> { co_return Json(); };
  reg.add(sync_spec, body);
  EXPECT_THROW(reg.add(sync_spec, body), std::logic_error);
  EXPECT_THROW(reg.add_task(CommandSpec{"c", CommandKind::Sync, {AppWindow::Dashboard}}, coro), std::logic_error);
  EXPECT_THROW(reg.add(CommandSpec{"d", CommandKind::Sync, {}}, body), std::logic_error);
  EXPECT_THROW(reg.add_pending(CommandSpec{"e", CommandKind::Sync, {}}), std::logic_error);
  EXPECT_NO_THROW(reg.add_task(async_spec, coro));
  EXPECT_TRUE(reg.has("b"));
  // Just "a" and "b" are left: an add that throws must not leave an entry behind.
  EXPECT_EQ(reg.entries().size(), 2u);
}

// Features and the pending list may register in either order. The body wins both times, and with
// it the windows its own spec names, here the overlay in place of the dashboard.
TEST(CommandRegistryApi, ABodyReplacesAPendingEntryInEitherOrder) {
  CommandRegistry reg;
  auto body = []() -> CommandResult { return Json(1); };
  reg.add_pending({"later", CommandKind::Sync, {AppWindow::Dashboard}});
  EXPECT_TRUE(reg.find("later")->pending());
  reg.add({"later", CommandKind::Sync, {AppWindow::Overlay}}, body);
  EXPECT_FALSE(reg.find("later")->pending());
  EXPECT_EQ(reg.find("later")->spec.windows, (WindowSet{AppWindow::Overlay})) << "the feature's spec holds";

  reg.add({"first", CommandKind::Sync, {AppWindow::Dashboard}}, body);
  reg.add_pending({"first", CommandKind::Sync, {AppWindow::Dashboard}});
  EXPECT_FALSE(reg.find("first")->pending()) << "a pending entry never hides a body";
  // Only a pending entry can be replaced. Once "later" has a body, another one is refused as a
  // duplicate.
  EXPECT_THROW(reg.add({"later", CommandKind::Sync, {AppWindow::Overlay}}, body), std::logic_error);
  // Four successful registrations give two entries, so replacing happens in place and adds no
  // second entry of the same name.
  EXPECT_EQ(reg.entries().size(), 2u);
}

}  // namespace
}  // namespace vesko::commands::test
