// The families that adapt other modules' command functions: each name reaches its own
// function with the state's parts.
#include "command_fixture.h"

#if VESKO_HAVE_VALUE_COMMANDS
#include "values/value_sources.h"
#endif
#if VESKO_HAVE_TRADE_COMMANDS
#include "trade/backend.h"
#endif

namespace vesko::commands::test {
namespace {

using FamilyWiring = CommandFixture;

#if VESKO_HAVE_VALUE_COMMANDS
TEST_F(FamilyWiring, ValueCommandsReachTheValueModule) {
  auto state = register_state();
  EXPECT_EQ(err(call("values_get_status")), "the value sources are not available");
  EXPECT_EQ(err(call("values_has_shared_history")), "the value history is not available");

  state->history = std::make_shared<HistoryDb>();
  state->value_sources = std::make_shared<ValueSources>(dir_.path(), state->history);
  // The answer's shape tells which function answered.
  struct {
    const char* name;
    Json args;
    std::vector<const char*> members;  // for object answers; empty = a list (or false)
  } cases[] = {
      {"get_value_source", Json::object(), {"available", "ready", "source"}},
      {"values_get_status", Json::object(), {"counts", "hasData", "ready", "source", "sources", "status"}},
      {"values_get_item_history_multi", Json{{"name", "a"}, {"cat", "b"}}, {"mega", "neon", "regular"}},
      {"values_get_items", Json::object(), {}},
      {"values_get_changes", Json::object(), {}},
      {"values_get_item_changes", Json{{"name", "a"}, {"cat", "b"}}, {}},
      {"values_get_fetch_log", Json::object(), {}},
      {"values_search", Json{{"query", "a"}}, {}},
      {"values_get_item_history", Json{{"name", "a"}, {"cat", "b"}}, {}},
      {"values_get_history_sources", Json::object(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json answer = ok(call(c.name, c.args));
    if (c.members.empty()) {
      EXPECT_TRUE(answer.is_array()) << to_json(answer);
    } else {
      ASSERT_TRUE(answer.is_object()) << to_json(answer);
      for (const char* m : c.members) EXPECT_TRUE(answer.contains(m)) << m;
    }
  }
  EXPECT_EQ(ok(call("values_has_shared_history")), Json(false));
  EXPECT_EQ(ok(call("values_get_item", Json{{"cat", "pets"}, {"name", "nothing"}})), Json(nullptr));
  EXPECT_FALSE(call("values_get_item", Json::object()).has_value()) << "inputs are read";
}
#endif

#if VESKO_HAVE_TRADE_COMMANDS
TEST_F(FamilyWiring, OverlayCommandsRunOnAWorkerAndPostWindowWork) {
  auto state = register_state();
  EXPECT_EQ(err(call("toggle_overlay")), "application state is not ready") << "no engine handle yet";

  state->backend = std::make_shared<BackendHandle>();
  windows_.edit("overlay", [](auto& w) { w.visible = true; });
  EXPECT_EQ(ok(call("stop_overlay")), Json(nullptr));
  EXPECT_TRUE(windows_.window("overlay").visible) << "window work waits for the main thread";
  windows_.run_posted();
  EXPECT_FALSE(windows_.window("overlay").visible);

  EXPECT_EQ(ok(call("backend_command", Json{{"cmd", Json{{"type", "ping"}}}})), Json(nullptr))
      << "no pipe: the command is dropped";
  EXPECT_EQ(err(call("backend_command", Json::object())),
            "command backend_command is missing the required key \"cmd\"");
}
#endif

}  // namespace
}  // namespace vesko::commands::test
