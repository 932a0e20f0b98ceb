// The item value commands: thin adapters over the value module's command functions,
// which read their own inputs from the argument object.
#include "values/data_client.h"
#include "values/value_commands.h"

#include "commands/command_families.h"

namespace vesko::commands {
namespace {

using SourcesFn = ValueCommandResult (*)(const ValueSources&, const Json&);
using HistoryFn = ValueCommandResult (*)(const HistoryDb&, const Json&);

// Adapts a plain function to a command body. The sources are looked up in the state on each call,
// not at registration, so sources that are set later are still found; until then the page gets the
// error text.
CommandBody over_sources(SourcesFn fn) {
  return [fn](const CommandCall& call) -> CommandResult {
    if (!call.state->value_sources) return std::unexpected("the value sources are not available");
    return fn(*call.state->value_sources, call.args);
  };
}

// The same adapter for functions that read the history database, with its own null check and text.
CommandBody over_history(HistoryFn fn) {
  return [fn](const CommandCall& call) -> CommandResult {
    if (!call.state->history) return std::unexpected("the value history is not available");
    return fn(*call.state->history, call.args);
  };
}

}  // namespace

void register_value_commands(CommandRegistry& registry) {
  registry.add("get_value_source", over_sources(&get_value_source));
  registry.add("values_get_status", over_sources(&values_get_status));
  registry.add("values_get_item", over_sources(&values_get_item));
  registry.add("values_get_changes", over_sources(&values_get_changes));
  registry.add("values_get_item_changes", over_sources(&values_get_item_changes));
  registry.add("values_get_fetch_log", over_sources(&values_get_fetch_log));
  registry.add("values_search", over_sources(&values_search));
  // The item histories are read through the value sources, despite their names; only the next two
  // commands need the history database.
  registry.add("values_get_item_history", over_sources(&values_get_item_history));
  registry.add("values_get_item_history_multi", over_sources(&values_get_item_history_multi));
  registry.add("values_get_history_sources", over_history(&values_get_history_sources));
  registry.add("values_has_shared_history", over_history(&values_has_shared_history));
  // A coroutine, so it takes the call by value: its frame then keeps the call across the co_await,
  // where a reference could dangle. The lambda should stay free of captures, which would live in
  // the lambda object and not in the frame.
  registry.add_async("values_refresh", [](CommandCall call) -> Task<CommandResult> {
    const CommandEnv& env = *call.env;
    // All three are needed: the runtime and the window host are dereferenced below, and the
    // sources are what gets refreshed.
    if (!env.runtime || !env.windows || !call.state->value_sources)
      co_return std::unexpected(not_available_error(call.name()));
    // The empty deleter makes this a non-owning handle: the window host belongs to someone else
    // and must outlive the refresh.
    auto events = std::shared_ptr<platform::EventSink>(env.windows, [](platform::EventSink*) {});
    DataService service{nullptr, env.api_base_url ? env.api_base_url() : std::string()};
    co_return co_await values_refresh(*env.runtime, std::move(events), call.state->value_sources, std::move(service));
  });
  registry.add("values_get_items", [](const CommandCall& call) -> CommandResult {
    if (!call.state->value_sources) return std::unexpected("the value sources are not available");
    // The catalog is optional. Without one, a temporary empty AssetCatalog stands in, which lives
    // until values_get_items has returned.
    if (call.state->asset_catalog) return values_get_items(*call.state->value_sources, *call.state->asset_catalog, call.args);
    return values_get_items(*call.state->value_sources, AssetCatalog{}, call.args);
  });
}

}  // namespace vesko::commands
