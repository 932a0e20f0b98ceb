// The asset commands: the bundle command brings the trade engine and its models up to
// date on demand (the dashboard's start flow calls it before it starts the overlay);
// get_asset_status counts the item pictures present.
#include "assets/asset_catalog.h"
#include "assets/asset_sync.h"
#include "commands/command_families.h"

namespace vesko::commands {

void register_asset_commands(CommandRegistry& registry) {
  registry.add("get_asset_status", [](const CommandCall& call) -> CommandResult {
    AssetStatus status;
    if (call.state->asset_catalog) status = call.state->asset_catalog->status();
    Json out = Json::object();
    out["cached"] = static_cast<std::uint64_t>(status.cached);
    out["totalItems"] = static_cast<std::uint64_t>(status.total_items);
    return out;
  });
  registry.add_async("ensure_bundles_current", [](CommandCall call) -> Task<CommandResult> {
    const CommandEnv& env = *call.env;
    if (!env.runtime || !env.windows) co_return std::unexpected(not_available_error(call.name()));
    auto state = call.state;
    // Network and zip work: on the blocking pool, never on the workers.
    auto job = [state, &env]() -> Json {
      BundleSyncEnv sync{*env.windows, *state->logs, env.api_base_url ? env.api_base_url() : std::string(),
                         env.temp_dir, nullptr, {}};
      return ensure_bundles_current(sync, state->app_data_dir, state->models_dir);
    };
    co_return co_await env.runtime->run_blocking(std::move(job));
  });
}

}  // namespace vesko::commands
