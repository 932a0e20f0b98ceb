// Command bodies of the trade link (the command table adapts them).
#pragma once

#include <expected>
#include <string>

#include "common/json.h"

namespace vesko {

class AppHandle;

// backend_command {cmd}: queues `cmd` for the engine pipe when a connection exists (drops
// it otherwise). Answers null, or "channel closed" when the connection has ended.
std::expected<Json, std::string> backend_command(const AppHandle& app, const Json& cmd);

}  // namespace vesko
