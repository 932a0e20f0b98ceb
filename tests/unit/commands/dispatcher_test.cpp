/*
 * Exercises command dispatch from the window and argument checks through to the single answer, on
 * the calling thread or a worker. Some tests use the application's own registry; others build a
 * small one and place it in dispatcher_ first, which works because dispatcher() creates the
 * default only when none is set. Most answers come through call, which waits and checks for
 * duplicates, while tests that need control over timing use a ReplyBox or their own reply.
 */
#include <atomic>
#include <set>
#include <thread>

#include "command_fixture.h"

namespace vesko::commands::test {
namespace {

using DispatcherTest = CommandFixture;

// Lets the hand-made commands be called from "dashboard", the window that call uses by default.
constexpr WindowSet kDash{AppWindow::Dashboard};

TEST_F(DispatcherTest, UnknownNameIsAnsweredWithTheNameAndNothingElseHappens) {
  for (const char* name : {"Get_platform", "get_platform ", "no_such_command", ""}) {
    EXPECT_EQ(err(call(name)), std::string("command ") + name + " not found");
  }
  CommandReply reply = [](CommandResult) { FAIL() << "reply must not be called"; };
  // Unlike dispatch, which answers an unknown name with an error, dispatch_command returns false
  // and leaves the reply uncalled, so its caller still has to answer.
  EXPECT_FALSE(dispatcher().dispatch_command("dashboard", "nope", Json::object(), reply));
  EXPECT_TRUE(windows_.calls().empty());
}

TEST_F(DispatcherTest, WindowErrorsComeBeforeArgumentErrors) {
  // This call is wrong twice, by its window and by its missing keys, and only the window error may
  // be reported.
  EXPECT_EQ(err(call("set_setting", Json::object(), "overlay")),
            "command set_setting may not be called from the window \"overlay\"");
  EXPECT_EQ(err(call("set_setting", Json::parse(R"({"key": "showPill"})"))),
            "command set_setting is missing the required key \"value\"");
}

// A call without an argument object (the page passed none, or something else) reads as
// an object without members: optional inputs are none, required ones are missing.
TEST_F(DispatcherTest, ArgumentsThatAreNotAnObjectHaveNoMembers) {
  for (const Json& args : {Json(nullptr), Json::array({"mode", 1}), Json("mode"), Json(5)}) {
    SCOPED_TRACE(to_json(args));
    EXPECT_EQ(ok(call("launch_pettora", args)), Json(nullptr));
    EXPECT_EQ(err(call("set_setting", args)), "command set_setting is missing the required key \"key\"");
    EXPECT_EQ(err(call("zoom_dashboard", args)), "command zoom_dashboard is missing the required key \"level\"");
    EXPECT_EQ(ok(call("values_get_status", args))["status"], Json("idle"));
  }
  EXPECT_TRUE(windows_.events().empty());
}

TEST_F(DispatcherTest, PendingCommandsNameThemselves) {
  CommandRegistry reg;
  // The first letter picks the kind, so clear_trade_history is asynchronous and both kinds of
  // pending command are covered.
  for (const char* name : {"get_trade_history", "clear_trade_history"})
    reg.add_pending({name, name[0] == 'c' ? CommandKind::Async : CommandKind::Sync, kDash});
  dispatcher_.emplace(std::move(reg), &runtime_);
  for (const char* name : {"get_trade_history", "clear_trade_history"}) {
    EXPECT_EQ(err(call(name)), std::string("command ") + name + " is not available in this build yet");
  }
}

// Every command, called with no arguments from each window that may call it, answers
// exactly once (a value or an error text), whether or not its body exists; none crashes
// or hangs.
TEST_F(DispatcherTest, EveryCommandAnswersExactlyOnce) {
  for (const auto& e : dispatcher().registry().entries()) {
    for (auto label : e.spec.windows.labels()) {
      SCOPED_TRACE(e.spec.name + " from " + std::string(label));
      ReplyBox box;
      dispatcher().dispatch(std::string(label), e.spec.name, Json::object(), box.reply());
      ASSERT_TRUE(box.wait());
      EXPECT_EQ(box.count(), 1u);
    }
  }
  // Must come after the loop, since the asynchronous commands in it need running workers.
  runtime_.stop();  // drains the workers: a late second answer would show up now
}

TEST_F(DispatcherTest, SyncBodiesRunOnTheCallingThreadAsyncOnesOnAWorker) {
  // A default thread id stands for no thread, so a body that did not run can be told from one that
  // ran on a worker.
  std::atomic<std::thread::id> sync_thread{}, async_thread{};
  CommandRegistry reg;
  reg.add({"get_platform", CommandKind::Sync, kDash}, [&]() -> CommandResult {
    sync_thread = std::this_thread::get_id();
    return Json("p");
  });
  reg.add({"values_refresh", CommandKind::Async, kDash}, [&]() -> CommandResult {
    async_thread = std::this_thread::get_id();
    return Json(nullptr);
  });
  dispatcher_.emplace(std::move(reg), &runtime_);

  // A synchronous answer is there when dispatch returns.
  std::optional<CommandResult> sync_answer;
  dispatcher().dispatch("dashboard", "get_platform", Json(), [&](CommandResult r) { sync_answer = r; });
  ASSERT_TRUE(sync_answer.has_value());
  // The first dereference opens the optional, the second the result inside it.
  EXPECT_EQ(**sync_answer, Json("p"));
  EXPECT_EQ(sync_thread.load(), std::this_thread::get_id());

  EXPECT_EQ(ok(call("values_refresh")), Json(nullptr));
  EXPECT_NE(async_thread.load(), std::thread::id{});
  EXPECT_NE(async_thread.load(), std::this_thread::get_id());
}

// Each body holds its thread until release is set, so both can have started only if the runtime
// runs two tasks at once. The different values of n show that neither call receives the other's
// answer.
TEST_F(DispatcherTest, AsyncDispatchReturnsAtOnceAndConcurrentCallsEachGetTheirAnswer) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  CommandRegistry reg;
  reg.add({"values_refresh", CommandKind::Async, kDash}, [&](const CommandCall& call) -> CommandResult {
    ++started;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Json(call.args.value("n", -1));
  });
  dispatcher_.emplace(std::move(reg), &runtime_);

  ReplyBox a, b;
  dispatcher().dispatch("dashboard", "values_refresh", Json{{"n", 1}}, a.reply());
  dispatcher().dispatch("dashboard", "values_refresh", Json{{"n", 2}}, b.reply());
  // This and the check of started are EXPECT, not ASSERT: returning early would skip setting
  // release and leave the bodies looping on it.
  EXPECT_EQ(a.count() + b.count(), 0u) << "answers must wait for the tasks";
  // Polls up to 2000 times with a 1 ms sleep, so a runtime that starts only one task fails the
  // check below instead of hanging here.
  for (int i = 0; i < 2000 && started < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(started.load(), 2) << "both tasks run at the same time";
  release = true;
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  EXPECT_EQ(*a.answers.at(0), Json(1));
  EXPECT_EQ(*b.answers.at(0), Json(2));
}

// Reading has three outcomes: a bad value passes its error on, an absent n becomes 7, and a given
// one is kept. As 7 differs from the member's default of 0, an answer of 7 proves that read ran.
struct CountArgs {
  std::uint64_t n = 0;
  static ArgResult<CountArgs> read(const ArgReader& in) {
    auto n = in.optional_count("n");
    if (!n) return std::unexpected(n.error());
    return CountArgs{n->value_or(7)};
  }
};

TEST_F(DispatcherTest, CoroutineBodiesAndThrowingBodiesAnswerOnce) {
  CommandRegistry reg;
  // The body uses call after it has been suspended, and a coroutine does not copy what a reference
  // parameter refers to, so the dispatcher has to keep the call alive until the task ends. The
  // same holds for the typed arguments below.
  reg.add_task({"clear_trade_history", CommandKind::Async, kDash}, [](const CommandCall& call) -> Task<CommandResult> {
    co_await sleep_for(std::chrono::milliseconds(1));
    co_return Json(std::string(call.name()));
  });
  // The exception is thrown after a suspension, so it leaves a resumed coroutine rather than the
  // call that started it, and must still become an error answer.
  reg.add_task({"sync_pull_trades_now", CommandKind::Async, kDash}, []() -> Task<CommandResult> {
    co_await sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("boom");
  });
  // Typed arguments are read inside the task, before the coroutine starts.
  reg.add_task<CountArgs>({"values_refresh", CommandKind::Async, kDash}, [](const CountArgs& a) -> Task<CommandResult> {
    co_await sleep_for(std::chrono::milliseconds(1));
    co_return Json(a.n);
  });
  reg.add({"get_errors", CommandKind::Sync, kDash}, []() -> CommandResult { throw std::runtime_error("bad"); });
  dispatcher_.emplace(std::move(reg), &runtime_);

  EXPECT_EQ(ok(call("clear_trade_history")), Json("clear_trade_history"));
  EXPECT_EQ(err(call("sync_pull_trades_now")), "command sync_pull_trades_now failed: boom");
  EXPECT_EQ(ok(call("values_refresh")), Json(7));
  EXPECT_EQ(ok(call("values_refresh", Json{{"n", 3}})), Json(3));
  // The count reader rejects -1, so the error text is the answer and the body contributes nothing.
  EXPECT_EQ(err(call("values_refresh", Json{{"n", -1}})),
            "invalid argument \"n\" of command values_refresh: -1 is out of range (0 to 18446744073709551615)");
  EXPECT_EQ(err(call("get_errors")), "command get_errors failed: bad");
}

TEST_F(DispatcherTest, AsyncCommandsWithoutARuntimeAnswerAnError) {
  CommandRegistry reg;
  reg.add({"values_refresh", CommandKind::Async, kDash}, []() -> CommandResult { return Json(1); });
  // The fixture's runtime still exists but is not handed over; the asynchronous command must then
  // answer with an error instead of running its body, which would give 1.
  dispatcher_.emplace(std::move(reg), nullptr);
  EXPECT_EQ(err(call("values_refresh")), "command values_refresh cannot run: no asynchronous runtime");
}

}  // namespace
}  // namespace vesko::commands::test
