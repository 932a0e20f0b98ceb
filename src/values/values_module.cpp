/*
 * Builds the shared history database and source registry, then connects them to the rest of the
 * program through start steps, command handlers and a list of paths for a wipe. The start steps
 * prepare the databases, load the cached sources and start the poller, and the handlers work on
 * the same two objects. Steps and handlers hold `this` or plain references and no ownership, so
 * the module must stay alive as long as they can run. The poller and values_refresh are given the
 * same write hold, so one hold covers both.
 */
#include "values/values_module.h"

#include "values/data_client.h"

namespace vesko {
namespace {

constexpr WindowSet kDashboard{AppWindow::Dashboard};
// The overlay's item detail and calculator read values too.
constexpr WindowSet kDashboardAndOverlay{AppWindow::Dashboard, AppWindow::Overlay};

CommandSpec sync(std::string name, WindowSet windows) {
  return CommandSpec{std::move(name), CommandKind::Sync, windows};
}

}  // namespace

ValuesModule::ValuesModule(const std::filesystem::path& app_data_dir, Runtime& runtime,
                           std::shared_ptr<platform::EventSink> events, std::shared_ptr<AppLog> log,
                           std::function<std::string()> api_base_url, DisplayCategoryLookup category_of)
    : app_data_dir_(app_data_dir),
      runtime_(runtime),
      events_(std::move(events)),
      log_(std::move(log)),
      api_base_url_(std::move(api_base_url)),
      category_of_(std::move(category_of)),
      history_(std::make_shared<HistoryDb>()),
      sources_(std::make_shared<ValueSources>(app_data_dir, history_)) {
  // Calling an empty std::function throws std::bad_function_call, so an unset lookup becomes one
  // that finds no category. `api_base_url_` gets no such default and is tested at each use
  // instead.
  if (!category_of_) category_of_ = [](std::string_view) { return std::optional<std::string>(); };
}

void ValuesModule::add_start_steps(StartSteps& steps) {
  steps.push_back(
      StartStep::of("prepare_history_databases", [this] { values_setup_prepare_history(*history_, app_data_dir_); }));
  steps.push_back(StartStep::of("load_cached_sources", [this] { values_setup_load_cached_sources(*sources_, *log_); }));
  // The base address is read when this step runs, not when it is added, and the poller gets that
  // one string. An unset getter gives an empty string.
  steps.push_back(StartStep::of("values_poller_task", [this] {
    values_setup_start_poller(runtime_, events_, sources_, log_, api_base_url_ ? api_base_url_() : std::string(),
                              hold_);
  }));
}

void ValuesModule::register_commands(CommandRegistry& registry) {
  // The handlers refer to the pointed-to objects. This works because `sources_` and `history_` are
  // never reassigned after construction.
  const ValueSources& sources = *sources_;
  const HistoryDb& history = *history_;

  registry.add(sync("get_value_source", kDashboard), [&sources] { return get_value_source(sources); });
  registry.add(sync("values_get_status", kDashboard), [&sources] { return values_get_status(sources); });
  registry.add<ItemArgs>(sync("values_get_item", kDashboardAndOverlay),
                         [&sources](const ItemArgs& a) { return values_get_item(sources, a); });
  // This handler needs `category_of_` as well as the sources, so it captures `this`.
  registry.add<ItemsQuery>(sync("values_get_items", kDashboardAndOverlay),
                           [this](const ItemsQuery& a) { return values_get_items(*sources_, category_of_, a); });
  registry.add<ChangesArgs>(sync("values_get_changes", kDashboard),
                            [&sources](const ChangesArgs& a) { return values_get_changes(sources, a); });
  registry.add<ItemNameArgs>(sync("values_get_item_changes", kDashboard),
                             [&sources](const ItemNameArgs& a) { return values_get_item_changes(sources, a); });
  registry.add(sync("values_get_fetch_log", kDashboard), [&sources] { return values_get_fetch_log(sources); });
  registry.add<SearchArgs>(sync("values_search", kDashboardAndOverlay),
                           [&sources](const SearchArgs& a) { return values_search(sources, a); });
  registry.add<ItemHistoryArgs>(sync("values_get_item_history", kDashboardAndOverlay),
                                [&sources](const ItemHistoryArgs& a) { return values_get_item_history(sources, a); });
  registry.add<ItemNameArgs>(sync("values_get_item_history_multi", kDashboard),
                             [&sources](const ItemNameArgs& a) { return values_get_item_history_multi(sources, a); });
  registry.add(sync("values_get_history_sources", kDashboard),
               [&history] { return values_get_history_sources(history); });
  registry.add(sync("values_has_shared_history", kDashboard),
               [&history] { return values_has_shared_history(history); });

  // A coroutine lambda keeps its captures in the closure, not in the coroutine frame. The stored
  // closure must therefore still exist when the body reads `this`.
  registry.add_task({"values_refresh", CommandKind::Async, kDashboard}, [this]() -> Task<CommandResult> {
    DataService service{nullptr, api_base_url_ ? api_base_url_() : std::string(), hold_};
    co_return co_await values_refresh(runtime_, events_, sources_, std::move(service));
  });
}

WrittenPaths ValuesModule::written_paths() const {
  // Paths are listed whether or not they exist. SQLite's -wal and -shm companions are named with
  // their database, as they belong to it.
  WrittenPaths out = {{app_data_dir_ / "values"}, {sources_->manifest_cache_dir()}};
  // An earlier layout kept the shared value-history database beside the settings.
  for (const char* name :
       {"shared-history.db", "shared-history.db-wal", "shared-history.db-shm", "shared-history.db.downloaded"})
    out.push_back({app_data_dir_ / name});
  return out;
}

}  // namespace vesko
