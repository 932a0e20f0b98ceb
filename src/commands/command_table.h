// The fixed table of the commands the pages can call: name, thread and whether the
// command needs the registered application state.
#pragma once

#include <span>
#include <string_view>

namespace vesko::commands {

enum class CommandKind {
  Sync,   // runs on the main thread inside the dispatch call
  Async,  // runs as a task on the runtime's workers
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  bool needs_state;  // answers the state error until the application state is registered
};

// Every command, in table order. Fixed at build time.
std::span<const CommandSpec> command_table();

// The row with exactly this name (bytewise, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace vesko::commands
