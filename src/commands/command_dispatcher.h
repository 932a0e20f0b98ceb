// The dispatcher over the fixed command table: looks the name up, checks the state
// flag, runs synchronous bodies on the calling (main) thread and asynchronous ones on the
// runtime's workers, and answers every call exactly once. Each command family registers
// its bodies from its own file (register_*_commands); a command without a body answers
// an error text naming it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "common/runtime.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/window_host.h"

namespace vesko::commands {

// What the bodies reach besides the application state. The pointers are not owned and
// must outlive the dispatcher. `app` is required; a missing service makes the commands
// that need it fail with an error text.
struct CommandEnv {
  AppHandle* app = nullptr;
  Runtime* runtime = nullptr;
  platform::WindowHost* windows = nullptr;
  platform::Clipboard* clipboard = nullptr;
  platform::Opener* opener = nullptr;
  platform::ProcessProbe* probe = nullptr;
  // The application version text of the configuration.
  std::string app_version;
  // The vendor service's base URL, read afresh on every call (empty when unset).
  std::function<std::string()> api_base_url;
  // The system's temporary folder for downloads (the private per-user folder here).
  std::filesystem::path temp_dir;
  // The trade engine's running flag; when empty, the flag of the state's engine handle.
  std::function<bool(const AppState&)> backend_running;
};

// One call as a body sees it. Synchronous bodies get it on the main thread; asynchronous
// ones own a copy on a worker.
struct CommandCall {
  const CommandSpec* spec = nullptr;
  std::string window;  // label of the calling window; empty when not called from one
  Json args;
  std::shared_ptr<AppState> state;  // set for commands that read the state
  const CommandEnv* env = nullptr;

  std::string_view name() const { return spec->name; }

  // The calling window's label, or the error text when the page is not in a window.
  ArgResult<std::string> calling_window() const;

  ArgResult<std::string> text(std::string_view key) const { return read_text(args, name(), key); }
  ArgResult<std::optional<std::string>> optional_text(std::string_view key) const {
    return read_optional_text(args, name(), key);
  }
  ArgResult<bool> boolean(std::string_view key) const { return read_bool(args, name(), key); }
  ArgResult<double> number(std::string_view key) const { return read_number(args, name(), key); }
  ArgResult<std::optional<std::uint64_t>> optional_count(std::string_view key) const {
    return read_optional_count(args, name(), key);
  }
  ArgResult<std::optional<std::uint32_t>> optional_count32(std::string_view key) const {
    return read_optional_count32(args, name(), key);
  }
  ArgResult<std::optional<std::int64_t>> optional_int(std::string_view key) const {
    return read_optional_int(args, name(), key);
  }
  ArgResult<Json> json(std::string_view key) const { return read_json(args, name(), key); }
  ArgResult<RobloxRect> roblox_rect(std::string_view key) const { return read_roblox_rect(args, name(), key); }
};

// A body that runs to its end in one go (on the main thread for a synchronous command,
// on a worker for an asynchronous one).
using CommandBody = std::function<CommandResult(const CommandCall&)>;
// A coroutine body for an asynchronous command.
using AsyncCommandBody = std::function<Task<CommandResult>(CommandCall)>;

class CommandRegistry {
 public:
  // Registers the body of a table command. A name outside the table or a second body
  // for the same name is a programming error (std::logic_error).
  void add(std::string_view name, CommandBody body);
  void add_async(std::string_view name, AsyncCommandBody body);
  bool has(std::string_view name) const;

  struct Entry {
    CommandBody body;
    AsyncCommandBody async_body;
  };
  const Entry* find(std::string_view name) const;

 private:
  void check_new(std::string_view name) const;
  std::map<std::string, Entry, std::less<>> entries_;
};

// Error texts of the dispatcher itself.
std::string unknown_command_error(std::string_view command);
std::string state_not_registered_error(std::string_view command);
std::string not_available_error(std::string_view command);
std::string no_window_error(std::string_view command);

// Lives until the process ends: asynchronous tasks keep using its environment.
class CommandDispatcher final : public Dispatcher {
 public:
  CommandDispatcher(CommandEnv env, CommandRegistry registry);

  // Answers an unknown name with unknown_command_error.
  void dispatch(const std::string& window_label, const std::string& command, const Json& args,
                CommandReply reply) override;

  // False for a name outside the table: nothing was done and `reply` was not called.
  bool dispatch_command(const std::string& window_label, const std::string& command, const Json& args,
                        CommandReply& reply);

  const CommandEnv& env() const { return env_; }

 private:
  CommandEnv env_;
  CommandRegistry registry_;
};

// The registry with every command family that this build has.
CommandRegistry make_default_registry();

}  // namespace vesko::commands
