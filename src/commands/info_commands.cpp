// Identity of the running application, the settings as a whole, the overlay status and
// whether the game client runs.
#include <string>

#include "commands/command_families.h"
#include "common/time.h"

namespace vesko::commands {

// The bodies capture nothing and take what they need from the call, so they see the environment
// and state as they are at call time.
void register_info_commands(CommandRegistry& registry) {
  registry.add("get_platform", [](const CommandCall&) -> CommandResult { return Json(std::string(kPlatformName)); });

  registry.add("get_app_version", [](const CommandCall& call) -> CommandResult { return Json(call.env->app_version); });

  // Written version first (see command_answer_text).
  registry.add("get_app_info", [](const CommandCall& call) -> CommandResult {
    Json info = Json::object();
    info["version"] = call.env->app_version;
    info["platform"] = std::string(kPlatformName);
    return info;
  });

  registry.add("get_settings", [](const CommandCall& call) -> CommandResult {
    // A registered state can still come without a settings store, hence this check on top of
    // needs_state.
    if (!call.state->settings) return std::unexpected("the settings store is not available");
    Json all = Json::object();
    // Moving the values out relies on snapshot() handing over its own copy; a reference to the
    // store's data would be emptied here.
    for (auto& [key, value] : call.state->settings->snapshot()) all[key] = std::move(value);
    return all;
  });

  registry.add("set_setting", [](const CommandCall& call) -> CommandResult {
    // Both arguments and the store are checked before anything is written, so a failed call
    // changes nothing and notifies nobody.
    auto key = call.text("key");
    if (!key) return std::unexpected(key.error());
    auto value = call.json("value");
    if (!value) return std::unexpected(value.error());
    if (!call.state->settings) return std::unexpected("the settings store is not available");
    call.state->settings->set(*key, *value);
    // Sent after set(), so a page that reacts by reading the settings again finds the write
    // already made. Without a window host the setting is still stored.
    if (call.env->windows) {
      Json payload = Json::object();
      payload["key"] = *key;
      payload["value"] = *value;
      call.env->windows->emit_all("setting-changed", payload);
    }
    // Stamped on each successful call, even when the new value equals the old one, since no
    // comparison is made.
    if (call.state->sync) call.state->sync->stamp_settings_changed(now_unix_ms());
    return Json(nullptr);
  });

  registry.add("get_overlay_status", [](const CommandCall& call) -> CommandResult {
    // A backend_running hook decides alone when present. Otherwise the whole && expression is the
    // fallback, and a missing backend counts as not running.
    const bool running = call.env->backend_running ? call.env->backend_running(*call.state)
                                                   : call.state->backend && call.state->backend->is_running();
    // Only the three flags filled from `running` vary; the other keys are constants.
    Json status = Json::object();
    status["mode"] = nullptr;
    status["overlay"] = running;
    status["overlayRunning"] = running;
    status["roblox"] = false;
    status["running"] = running;
    status["tradeCount"] = 0;
    status["uptime"] = 0;
    return status;
  });

  // False also when the process list cannot be read.
  registry.add("check_roblox_running", [](const CommandCall& call) -> CommandResult {
    // No probe gives the same false as a failed reading, so the page cannot tell either from a
    // game that is not running.
    if (!call.env->probe) return Json(false);
    auto running = call.env->probe->is_running(std::string(kGameProcessName));
    return Json(running.value_or(false));
  });
}

}  // namespace vesko::commands
