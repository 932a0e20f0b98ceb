/*
 * Hands an overlay command to the engine connection, answering null both when it was queued and
 * when no backend exists.
 */
#include "trade/trade_commands.h"

#include "app/app_state.h"

namespace vesko {

std::expected<Json, std::string> backend_command(const AppHandle& app, const Json& cmd) {
  auto state = app.state();
  if (!state || !state->backend) return Json(nullptr);
  if (auto r = state->backend->send_command(cmd); !r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace vesko
