// libFuzzer target: one page message through what the shell does with it (the bridge
// check, subscriptions, the command dispatcher with synchronous, worker and coroutine
// commands) under a fuzzed window, address and key, with or without a dispatcher set.
// Half the inputs are taken as the raw message text, half build a message member by member
// (ids, keys and names right and wrong, arguments of any shape and depth). Every call whose id the
// native side can read gets exactly one answer naming that id, with a JSON value; every
// other message gets none; nothing crashes.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_dispatcher.h"
#include "common/command_registry.h"
#include "common/json.h"
#include "common/runtime.h"
#include "platform/bridge_core.h"

namespace {

using namespace vesko;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Doubles represent every integer exactly up to 2^53, so this is the last id a JavaScript page can
// count up to without gaps.
constexpr std::int64_t kMaxId = std::int64_t{1} << 53;

struct TypedArgs {
  std::string q;
  std::optional<std::uint64_t> limit;
  bool flag = false;
  // Members are read in a fixed order and the first failure is returned, so a bad "q" hides a bad
  // "limit".
  static ArgResult<TypedArgs> read(const ArgReader& in) {
    auto q = in.text("q");
    if (!q) return std::unexpected(q.error());
    auto limit = in.optional_count("limit");
    if (!limit) return std::unexpected(limit.error());
    auto flag = in.boolean("flag");
    if (!flag) return std::unexpected(flag.error());
    return TypedArgs{*q, *limit, *flag};
  }
};

const std::vector<std::string>& command_names() {
  // The first eight names are those make_registry adds, so the two lists must be changed together.
  // The listen and unlisten names are not registered there, and neither is the last one.
  static const std::vector<std::string> names = {"echo",
                                                 "typed",
                                                 "throws",
                                                 "pending",
                                                 "work",
                                                 "task",
                                                 "splash_only",
                                                 "get_app_info",
                                                 std::string(platform::kBridgeListen),
                                                 std::string(platform::kBridgeUnlisten),
                                                 "no_such_command"};
  return names;
}

// The commands cover the different ways to end a call: a returned value, a typed argument error,
// an exception, a pending command, worker code and a coroutine. Their window sets differ, so the
// same name can be allowed under one label and refused under another.
CommandRegistry make_registry() {
  const WindowSet pages{AppWindow::Dashboard, AppWindow::Overlay};
  const WindowSet all{AppWindow::Splash, AppWindow::Dashboard, AppWindow::Overlay, AppWindow::Updater};
  CommandRegistry r;
  r.add({"echo", CommandKind::Sync, pages}, [](const CommandCall& call) -> CommandResult { return call.args; });
  r.add<TypedArgs>({"typed", CommandKind::Sync, all}, [](const TypedArgs& a) -> CommandResult {
    return Json{{"q", a.q}, {"limit", a.limit ? Json(*a.limit) : Json()}, {"flag", a.flag}};
  });
  // The exception has to end up as an answer, since the harness accepts neither silence nor a
  // crash.
  r.add({"throws", CommandKind::Sync, all}, []() -> CommandResult { throw std::runtime_error("thrown"); });
  r.add_pending({"pending", CommandKind::Sync, all});
  r.add({"work", CommandKind::Async, all},
        [](const CommandCall& call) -> CommandResult { return Json(call.args.is_object() ? call.args.size() : 0u); });
  r.add_task({"task", CommandKind::Async, all}, [](const CommandCall& call) -> Task<CommandResult> {
    // The await comes before the throw, so that the exception leaves a coroutine that has already
    // passed an await. The frame holds only a reference to `call`, which must therefore live until
    // the task ends.
    co_await sleep_for(0ms);
    if (call.args.is_object() && call.args.contains("boom")) throw std::runtime_error("boom");
    co_return call.args;
  });
  r.add({"splash_only", CommandKind::Sync, WindowSet{AppWindow::Splash}}, []() -> CommandResult { return Json(true); });
  r.add({"get_app_info", CommandKind::Sync, all}, []() -> CommandResult {
    return Json{{"platform", "linux"}, {"version", "1.0.0"}};
  });
  return r;
}

struct World {
  // Declared before the dispatcher, which gets a pointer to it, so it is constructed first.
  Runtime runtime{2, 1};
  commands::CommandDispatcher dispatcher{make_registry(), &runtime};
};

// Answers of the current input; an answer that arrives for an earlier input is a fault.
struct Answers {
  // Guards `input` and `scripts`, because an answer can arrive on a runtime thread while the
  // fuzzing thread waits.
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t input = 0;
  std::vector<std::string> scripts;
};

// libFuzzer treats the abort as a crash and keeps the input that caused it.
[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "bridge fuzz fault: %s\n", what.c_str());
  std::abort();
}

Json fuzzed_value(FuzzedDataProvider& in, int depth) {
  // At depth 0 only the scalar cases 0 to 4 can be drawn, which ends the recursion. Above that, 6
  // and 7 both reach the default case, so objects are drawn from two numbers and arrays from one.
  // Once the input is used up the provider returns the lowest number, giving null.
  switch (depth <= 0 ? in.ConsumeIntegralInRange(0, 4) : in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return Json();
    case 1:
      return Json(in.ConsumeBool());
    case 2:
      return Json(in.ConsumeIntegral<std::int64_t>());
    case 3:
      return Json(in.ConsumeFloatingPoint<double>());
    case 4:
      return Json(in.ConsumeRandomLengthString(64));
    case 5: {
      Json a = Json::array();
      for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) a.push_back(fuzzed_value(in, depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        // The readers' own names often, so typed commands get past their first check.
        const char* keys[] = {"q", "limit", "flag", "event", "boom", "a"};
        std::string k = in.ConsumeBool() ? keys[in.ConsumeIntegralInRange(0, 5)] : in.ConsumeRandomLengthString(16);
        // A repeated key overwrites the earlier value, so the object can have fewer members than
        // the count drawn.
        o[k] = fuzzed_value(in, depth - 1);
      }
      return o;
    }
  }
}

// A value nested `levels` deep (arrays or objects).
Json nested(int levels, bool arrays) {
  // Two levels give [[1]] as arrays or {"d":{"d":1}} as objects. Building in a loop avoids
  // recursion here, whatever the depth.
  Json v = Json(1);
  for (int i = 0; i < levels; ++i) v = arrays ? Json::array({v}) : Json{{"d", v}};
  return v;
}

std::string built_message(FuzzedDataProvider& in) {
  Json m = Json::object();
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      break;  // no id
    case 1:
      // Gives -1 down to -65536, so 0, which is a valid id, never comes out of this case.
      m["id"] = -1 - static_cast<std::int64_t>(in.ConsumeIntegral<std::uint16_t>());
      break;
    case 2:
      // Straddles the upper limit: 2^53 itself is readable, while the next two integers are not.
      m["id"] = kMaxId + in.ConsumeIntegralInRange<std::int64_t>(0, 2);
      break;
    case 3:
      // These values would turn into -1 to -256 if cast to a signed 64-bit integer, so they
      // exercise the unsigned range check.
      m["id"] = std::numeric_limits<std::uint64_t>::max() - in.ConsumeIntegral<std::uint8_t>();
      break;
    case 4:
      // Even a whole number such as 5.0 is written with its fraction and parsed back as a
      // floating-point value, so it does not count as an integer id.
      m["id"] = in.ConsumeFloatingPoint<double>();
      break;
    case 5:
      m["id"] = std::to_string(in.ConsumeIntegral<std::uint16_t>());
      break;
    default:
      m["id"] = in.ConsumeIntegralInRange<std::int64_t>(0, kMaxId);
      break;
  }
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      break;
    case 1:
      m["key"] = in.ConsumeRandomLengthString(80);
      break;
    // A near miss: the length is right and only the last character differs, f becoming 0.
    case 2:
      m["key"] = std::string(kKey.substr(0, kKey.size() - 1)) + "0";
      break;
    case 3:
      m["key"] = 7;
      break;
    default:
      m["key"] = std::string(kKey);
      break;
  }
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      break;
    case 1:
      m["cmd"] = in.ConsumeRandomLengthString(250);
      break;
    case 2:
      m["cmd"] = Json::array();
      break;
    case 3:
      m["cmd"] = std::string(201, 'c');
      break;
    default: {
      const auto& names = command_names();
      m["cmd"] = names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
    }
  }
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      break;
    case 1:
      m["args"] = nested(in.ConsumeIntegralInRange(100, 140), in.ConsumeBool());
      break;
    case 2:
      m["args"] = fuzzed_value(in, 3);
      break;
    default:
      m["args"] = fuzzed_value(in, in.ConsumeIntegralInRange(1, 5));
      break;
  }
  // The random name may be "id", "key" or another member set above, and then replaces it. The
  // expected id is therefore read back from the finished text, not remembered from the case drawn.
  if (in.ConsumeBool()) m[in.ConsumeRandomLengthString(8)] = fuzzed_value(in, 2);
  // Random strings may not be valid UTF-8, for which a strict dump would throw. The replace
  // handler substitutes the bad bytes instead.
  std::string text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (in.ConsumeBool()) text += in.ConsumeRandomLengthString(8);  // trailing text, or white space
  return text;
}

// The id the native side reads from `text`, if any: a JSON object within the depth limit
// whose "id" is an integer from 0 to 2^53.
std::optional<std::int64_t> readable_id(std::string_view text) {
  // This function is the expectation the bridge is measured against. Its limits have to match the
  // bridge's own, or correct behaviour would be reported as a fault.
  if (text.size() > platform::kMaxBridgeMessage) return std::nullopt;
  auto j = parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("id");
  if (it == j->end() || !it->is_number_integer()) return std::nullopt;
  // The parser stores a number without a minus sign as unsigned. It must be compared as such,
  // because a value above the signed range would turn negative in the conversion.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(kMaxId) ? std::optional<std::int64_t>(static_cast<std::int64_t>(v))
                                                   : std::nullopt;
  }
  const auto v = it->get<std::int64_t>();
  return v >= 0 && v <= kMaxId ? std::optional<std::int64_t>(v) : std::nullopt;
}

// An answer is "<id>,<1|0>,<JSON>".
void check_answer(const std::string& text, std::int64_t id) {
  // For id 42 a valid answer is "42,1,null". The comma in the prefix keeps id 4 from matching it,
  // and the 3 further characters are the least that an outcome, its comma and a value can take.
  const std::string head = std::to_string(id) + ",";
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + 3)
    fault("answer of the wrong form for id " + std::to_string(id) + ": " + text.substr(0, 200));
  std::string_view rest(text);
  rest.remove_prefix(head.size());
  // Either outcome is accepted, because the harness checks the form of an answer and not whether
  // the command should have succeeded.
  if (rest.rfind("1,", 0) != 0 && rest.rfind("0,", 0) != 0) fault("answer without its outcome: " + text.substr(0, 200));
  rest.remove_prefix(2);
  if (!parse_json(rest, std::numeric_limits<std::size_t>::max()))
    fault("answer whose value is not JSON: " + text.substr(0, 200));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();  // lives for the whole run, as in the application
  // Never freed, so an answer that comes late still finds its mutex and list and can be reported.
  static Answers* answers = new Answers();
  FuzzedDataProvider in(data, size);

  const char* uris[] = {"vesko-app://localhost/dashboard/index.html",
                        "VESKO-APP://LOCALHOST/",
                        "vesko-app://localhost",
                        "https://example.invalid/",
                        "vesko-app://localhost:80/",
                        "vesko-app://user@localhost/",
                        ""};
  const char* labels[] = {"dashboard", "overlay", "splash", "updater", "", "Dashboard"};
  // The upper bound is the last index of `uris`, as 5 is for `labels` below. Both must follow any
  // change to the arrays.
  const std::string uri = uris[in.ConsumeIntegralInRange(0, 6)];
  const bool main_frame = in.ConsumeIntegralInRange(0, 7) != 0;
  const std::string_view key = in.ConsumeIntegralInRange(0, 15) != 0 ? kKey : std::string_view();
  const std::string label = labels[in.ConsumeIntegralInRange(0, 5)];
  // Before the set-up step the shell has no dispatcher yet.
  Dispatcher* dispatcher = in.ConsumeIntegralInRange(0, 4) == 0 ? nullptr : &world->dispatcher;
  const bool subscribe_allowed = in.ConsumeBool();
  // The provider takes numbers from the end of the data and this string from the front. A raw
  // message thus starts at the first input byte, and the choices above are drawn from the tail.
  const std::string text = in.ConsumeBool() ? built_message(in) : in.ConsumeRemainingBytesAsString();

  std::uint64_t input;
  {
    std::lock_guard lk(answers->m);
    // The number is raised and the list cleared before routing, because a synchronous command can
    // answer inside the routing call.
    input = ++answers->input;
    answers->scripts.clear();
  }
  auto sink = [input](platform::BridgeAnswer answer) {
    std::string script = platform::answer_text(answer);
    std::lock_guard lk(answers->m);
    // `input` was captured by value, so a late callback still carries the number of the message it
    // belongs to.
    if (answers->input != input) fault("an answer arrived for an earlier message: " + script.substr(0, 200));
    answers->scripts.push_back(std::move(script));
    answers->cv.notify_all();
  };
  // Both answer callbacks feed the same list, so one answer through each would count as two.
  platform::BridgeAnswers to{sink, sink, [](const std::string&) {}};
  const platform::BridgeCheckContext ctx{key, main_frame, uri};
  // Called without holding the mutex: the sink locks it and may run on this thread, and std::mutex
  // is not recursive.
  const bool accepted = platform::route_bridge_message(
      text, ctx, label, dispatcher, [subscribe_allowed](bool) { return subscribe_allowed; }, to);

  const auto id = readable_id(text);
  // Key, label, command name and dispatcher are left out on purpose: a call that fails on one of
  // those must still be answered.
  const bool answerable = id && platform::uri_has_app_origin(uri) && main_frame;
  // The check goes one way. An answerable message may be refused, as long as its answer arrives.
  if (accepted && !answerable) fault("a message without a readable id from the app's top frame was accepted");
  std::unique_lock lk(answers->m);
  if (answerable) {
    // The predicate is tested first, so an answer already delivered costs no waiting. The mutex is
    // released during the wait, which lets the sink add to the list.
    if (!answers->cv.wait_for(lk, 10s, [] { return !answers->scripts.empty(); }))
      fault("no answer for id " + std::to_string(*id));
    // A second answer would follow the first at once (the same reply is called twice).
    answers->cv.wait_for(lk, std::chrono::microseconds(200), [] { return answers->scripts.size() > 1; });
    if (answers->scripts.size() != 1) fault("id " + std::to_string(*id) + " was answered more than once");
    // The lock is still held, so the list cannot change while its one answer is checked.
    check_answer(answers->scripts.front(), *id);
  } else if (!answers->scripts.empty()) {
    // This branch does not wait. An answer that turns up once the next input has begun is caught
    // by the number check in the sink.
    fault("a message without a readable id, or from outside the app's top frame, was answered: " +
          answers->scripts.front().substr(0, 200));
  }
  return 0;
}
