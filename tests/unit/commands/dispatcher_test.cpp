#include <atomic>
#include <set>
#include <thread>

#include "command_fixture.h"
#include "commands/command_families.h"

namespace vesko::commands::test {
namespace {

using DispatcherTest = CommandFixture;

TEST_F(DispatcherTest, UnknownNameIsAnsweredWithTheNameAndNothingElseHappens) {
  register_state();
  for (const char* name : {"Get_platform", "get_platform ", "no_such_command", ""}) {
    EXPECT_EQ(err(call(name)), std::string("command ") + name + " not found");
  }
  CommandReply reply = [](CommandResult) { FAIL() << "reply must not be called"; };
  EXPECT_FALSE(dispatcher().dispatch_command("dashboard", "nope", Json::object(), reply));
  EXPECT_TRUE(windows_.calls().empty());
}

TEST_F(DispatcherTest, StateCommandsAnswerTheStateErrorUntilRegistration) {
  const Json rect = Json::parse(R"({"rect": [100, 50, 1000, 700]})");
  EXPECT_EQ(err(call("update_roblox_rect", rect)),
            "command update_roblox_rect cannot run yet: the application state is not registered");
  EXPECT_TRUE(windows_.calls().empty()) << "the body must not run";
  EXPECT_EQ(err(call("toggle_overlay")),
            "command toggle_overlay cannot run yet: the application state is not registered");
  // Commands without the state flag run before registration.
  EXPECT_EQ(ok(call("get_app_version")), Json("3.7.28"));

  register_state();
  EXPECT_EQ(ok(call("update_roblox_rect", rect)), Json(nullptr));
  EXPECT_FALSE(windows_.calls().empty());
}

TEST_F(DispatcherTest, StateErrorComesBeforeArgumentErrors) {
  EXPECT_EQ(err(call("set_setting", Json::object())),
            "command set_setting cannot run yet: the application state is not registered");
  register_state();
  EXPECT_EQ(err(call("set_setting", Json::parse(R"({"key": "showPill"})"))),
            "command set_setting is missing the required key \"value\"");
}

// A call without an argument object (the page passed none, or something else) reads as
// an object without members: optional inputs are none, required ones are missing.
TEST_F(DispatcherTest, ArgumentsThatAreNotAnObjectHaveNoMembers) {
  register_state();
  for (const Json& args : {Json(nullptr), Json::array({"mode", 1}), Json("mode"), Json(5)}) {
    SCOPED_TRACE(to_json(args));
    EXPECT_EQ(ok(call("launch_pettora", args)), Json(nullptr));
    EXPECT_EQ(err(call("set_setting", args)), "command set_setting is missing the required key \"key\"");
    EXPECT_EQ(err(call("zoom_dashboard", args)), "command zoom_dashboard is missing the required key \"level\"");
  }
  EXPECT_TRUE(windows_.events().empty());
}

TEST_F(DispatcherTest, CommandsWithoutABodyNameThemselves) {
  register_state();
  dispatcher_.emplace(env(), CommandRegistry{});  // no family registered
  for (const char* name : {"get_platform", "values_get_item", "backend_command", "toggle_overlay", "values_refresh"}) {
    EXPECT_EQ(err(call(name)), std::string("command ") + name + " is not available in this build yet");
  }
}

// Every table command, called with no arguments, answers exactly once (a value or an
// error text), whether or not its body exists; none crashes or hangs.
TEST_F(DispatcherTest, EveryTableCommandAnswersExactlyOnce) {
  register_state();
  for (const auto& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    ReplyBox box;
    dispatcher().dispatch("overlay", std::string(row.name), Json::object(), box.reply());
    ASSERT_TRUE(box.wait());
    EXPECT_EQ(box.count(), 1u);
  }
  runtime_.stop();  // drains the workers: a late second answer would show up now
}

TEST_F(DispatcherTest, SyncBodiesRunOnTheCallingThreadAsyncOnesOnAWorker) {
  register_state();
  std::atomic<std::thread::id> sync_thread{}, async_thread{};
  CommandRegistry reg;
  reg.add("get_platform", [&](const CommandCall&) -> CommandResult {
    sync_thread = std::this_thread::get_id();
    return Json("p");
  });
  reg.add("values_refresh", [&](const CommandCall& call) -> CommandResult {
    async_thread = std::this_thread::get_id();
    EXPECT_NE(call.state, nullptr);
    return Json(nullptr);
  });
  dispatcher_.emplace(env(), std::move(reg));

  // A synchronous answer is there when dispatch returns.
  std::optional<CommandResult> sync_answer;
  dispatcher().dispatch("dashboard", "get_platform", Json(), [&](CommandResult r) { sync_answer = r; });
  ASSERT_TRUE(sync_answer.has_value());
  EXPECT_EQ(**sync_answer, Json("p"));
  EXPECT_EQ(sync_thread.load(), std::this_thread::get_id());

  EXPECT_EQ(ok(call("values_refresh")), Json(nullptr));
  EXPECT_NE(async_thread.load(), std::thread::id{});
  EXPECT_NE(async_thread.load(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, AsyncDispatchReturnsAtOnceAndConcurrentCallsEachGetTheirAnswer) {
  register_state();
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  CommandRegistry reg;
  reg.add("values_refresh", [&](const CommandCall& call) -> CommandResult {
    ++started;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Json(call.args.value("n", -1));
  });
  dispatcher_.emplace(env(), std::move(reg));

  ReplyBox a, b;
  dispatcher().dispatch("dashboard", "values_refresh", Json{{"n", 1}}, a.reply());
  dispatcher().dispatch("dashboard", "values_refresh", Json{{"n", 2}}, b.reply());
  EXPECT_EQ(a.count() + b.count(), 0u) << "answers must wait for the tasks";
  for (int i = 0; i < 2000 && started < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(started.load(), 2) << "both tasks run at the same time";
  release = true;
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  EXPECT_EQ(*a.answers.at(0), Json(1));
  EXPECT_EQ(*b.answers.at(0), Json(2));
}

TEST_F(DispatcherTest, CoroutineBodiesAndThrowingBodiesAnswerOnce) {
  register_state();
  CommandRegistry reg;
  reg.add_async("clear_trade_history", [](CommandCall call) -> Task<CommandResult> {
    co_await sleep_for(std::chrono::milliseconds(1));
    co_return Json(std::string(call.name()));
  });
  reg.add_async("sync_pull_trades_now", [](CommandCall) -> Task<CommandResult> {
    co_await sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("boom");
  });
  reg.add("get_errors", [](const CommandCall&) -> CommandResult { throw std::runtime_error("bad"); });
  dispatcher_.emplace(env(), std::move(reg));

  EXPECT_EQ(ok(call("clear_trade_history")), Json("clear_trade_history"));
  EXPECT_EQ(err(call("sync_pull_trades_now")), "command sync_pull_trades_now failed: boom");
  EXPECT_EQ(err(call("get_errors")), "command get_errors failed: bad");
}

TEST(CommandRegistry, RejectsNamesOutsideTheTableTwiceAndCoroutinesForSyncCommands) {
  CommandRegistry reg;
  auto body = [](const CommandCall&) -> CommandResult { return Json(); };
  auto coro = [](CommandCall) -> Task<CommandResult> { co_return Json(); };
  EXPECT_THROW(reg.add("not_a_command", body), std::logic_error);
  reg.add("get_platform", body);
  EXPECT_THROW(reg.add("get_platform", body), std::logic_error);
  EXPECT_THROW(reg.add_async("get_settings", coro), std::logic_error);
  EXPECT_NO_THROW(reg.add_async("toggle_overlay", coro));
  EXPECT_TRUE(reg.has("toggle_overlay"));
}

TEST(CommandRegistry, DefaultRegistryCoversTheShellFamilies) {
  const auto reg = make_default_registry();
  const std::set<std::string_view> shell = {
      "get_platform", "get_app_version", "get_app_info", "get_settings", "set_setting", "win_minimize",
      "win_maximize", "win_close", "zoom_dashboard", "set_click_through", "update_roblox_rect",
      "get_overlay_status", "check_roblox_running", "launch_pettora", "get_logs", "copy_logs", "clear_logs",
      "wipe_user_data", "get_errors", "get_screenshot", "get_capture_folders", "list_test_captures",
      "get_test_capture_crops", "get_test_capture_thumbnail", "process_test_capture", "save_raw_capture",
      "open_captures_folder", "open_test_captures_folder"};
  for (auto name : shell) EXPECT_TRUE(reg.has(name)) << name;
}

}  // namespace
}  // namespace vesko::commands::test
