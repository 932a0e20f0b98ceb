// The commands that feature modules register: each name reaches its module's function
// with the module's own parts.
#include "command_fixture.h"
#include "common/fs.h"

namespace vesko::commands::test {
namespace {

using FamilyWiring = CommandFixture;

// Each row is called as the dashboard, the window call() uses when none is named, and is judged by
// the shape of its answer, since an empty value store still answers with the right kind of JSON.
// Answers that are neither a list nor an object are compared by value after the loop.
TEST_F(FamilyWiring, ValueCommandsReachTheValueModule) {
  app();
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
      // This assertion leaves the whole test, so the rows after it are not run. The member checks
      // below only record a failure and carry on, and they accept members beyond the listed ones.
      ASSERT_TRUE(answer.is_object()) << to_json(answer);
      for (const char* m : c.members) EXPECT_TRUE(answer.contains(m)) << m;
    }
  }
  EXPECT_EQ(ok(call("values_has_shared_history")), Json(false));
  EXPECT_EQ(ok(call("values_get_item", Json{{"cat", "pets"}, {"name", "nothing"}})), Json(nullptr));
  // An unknown item answers null, while absent arguments are an error. The pair tells "nothing
  // found" apart from "inputs not read".
  EXPECT_FALSE(call("values_get_item", Json::object()).has_value()) << "inputs are read";
  // The overlay reads item values too.
  EXPECT_EQ(ok(call("values_get_item", Json{{"cat", "pets"}, {"name", "nothing"}}, "overlay")), Json(nullptr));
  EXPECT_TRUE(ok(call("values_search", Json{{"query", "a"}}, "overlay")).is_array());
}

// The value list reads display categories from the assets module's image catalog.
TEST_F(FamilyWiring, TheValueListSeesTheImageCatalog) {
  auto& a = app();
  // The source has to be registered before its store is fetched, because the store's paths are
  // used right away to write the item file.
  a.values.sources()->register_source("consensus", Json::object());
  auto store = a.values.sources()->source_store("consensus");
  write_json_file(store->dir, store->items_path,
                  {{"exportedAt", "2024-01-01T00:00:00.000Z"},
                   {"other", Json::array({Json{{"name", "Ball"}, {"value", 5}}})},
                   {"pets", Json::array()}});
  // With no image catalog loaded, the item keeps the group it has in the file, here "other". Ball
  // is the only item written, so it is at index 0.
  EXPECT_EQ(ok(call("values_get_items"))[0]["displayCategory"], Json("other"));
  load_catalog_manifest(*a.assets.catalog(),
                        Json::parse(R"({"items":[{"name":"ball","category":"toys","sprite_file":"b.png"}]})"));
  // The manifest says "ball" and the item file says "Ball", so the match must ignore case. The
  // same command now answers "toys", which also shows that the category is looked up again after
  // the catalog changes and is not kept from the first call.
  EXPECT_EQ(ok(call("values_get_items"))[0]["displayCategory"], Json("toys"));
}

TEST_F(FamilyWiring, OverlayCommandsRunOnAWorkerAndPostWindowWork) {
  app();
  // The overlay starts out visible so that hiding it is a change the test can see, first as
  // pending work and then as done by run_posted().
  windows_.edit("overlay", [](auto& w) { w.visible = true; });
  EXPECT_EQ(ok(call("stop_overlay")), Json(nullptr));
  EXPECT_TRUE(windows_.window("overlay").visible) << "window work waits for the main thread";
  windows_.run_posted();
  EXPECT_FALSE(windows_.window("overlay").visible);

  EXPECT_EQ(err(call("toggle_overlay")), "ZavazEdizez.exe not found") << "no engine installed";
  EXPECT_EQ(ok(call("backend_command", Json{{"cmd", Json{{"type", "ping"}}}}, "overlay")), Json(nullptr))
      << "no pipe: the command is dropped";
  EXPECT_EQ(err(call("backend_command", Json::object(), "overlay")),
            "command backend_command is missing the required key \"cmd\"");
}

TEST_F(FamilyWiring, ASettingChangeIsStampedForTheSyncTasks) {
  // The local variable hides the fixture's method of the same name even in its own initializer, so
  // this-> is needed.
  auto& app = this->app();
  EXPECT_EQ(app.trade.sync()->settings_changed_at->load(), 0);
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "showPill"}, {"value", false}})), Json(nullptr));
  EXPECT_GT(app.trade.sync()->settings_changed_at->load(), 0);
}

}  // namespace
}  // namespace vesko::commands::test
