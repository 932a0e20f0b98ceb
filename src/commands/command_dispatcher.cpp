#include "commands/command_dispatcher.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <asio/post.hpp>

#include "commands/command_families.h"

namespace vesko::commands {
namespace {

CommandResult run_body(const CommandBody& body, const CommandCall& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return std::unexpected("command " + std::string(call.name()) + " failed: " + e.what());
  } catch (...) {
    return std::unexpected("command " + std::string(call.name()) + " failed");
  }
}

// Fills the state for a command that reads it; false when it is not registered yet.
bool take_state(CommandCall& call) {
  if (!call.spec->needs_state) return true;
  if (call.env->app) call.state = call.env->app->state();
  return call.state != nullptr;
}

}  // namespace

ArgResult<std::string> CommandCall::calling_window() const {
  if (window.empty() || !env->windows || !env->windows->exists(window)) {
    return std::unexpected(no_window_error(name()));
  }
  return window;
}

void CommandRegistry::check_new(std::string_view name) const {
  if (!find_command(name)) throw std::logic_error("no command named " + std::string(name) + " in the table");
  if (has(name)) throw std::logic_error("command " + std::string(name) + " registered twice");
}

void CommandRegistry::add(std::string_view name, CommandBody body) {
  check_new(name);
  entries_.emplace(std::string(name), Entry{std::move(body), {}});
}

void CommandRegistry::add_async(std::string_view name, AsyncCommandBody body) {
  check_new(name);
  if (find_command(name)->kind != CommandKind::Async) {
    throw std::logic_error("command " + std::string(name) + " is synchronous");
  }
  entries_.emplace(std::string(name), Entry{{}, std::move(body)});
}

bool CommandRegistry::has(std::string_view name) const { return entries_.find(name) != entries_.end(); }

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string unknown_command_error(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string state_not_registered_error(std::string_view command) {
  return "command " + std::string(command) + " cannot run yet: the application state is not registered";
}

std::string not_available_error(std::string_view command) {
  return "command " + std::string(command) + " is not available in this build yet";
}

std::string no_window_error(std::string_view command) {
  return "command " + std::string(command) + " must be called from a page in a window";
}

CommandDispatcher::CommandDispatcher(CommandEnv env, CommandRegistry registry)
    : env_(std::move(env)), registry_(std::move(registry)) {
  if (!env_.app) throw std::invalid_argument("the command dispatcher needs the application handle");
}

void CommandDispatcher::dispatch(const std::string& window_label, const std::string& command, const Json& args,
                                 CommandReply reply) {
  if (!dispatch_command(window_label, command, args, reply)) reply(std::unexpected(unknown_command_error(command)));
}

bool CommandDispatcher::dispatch_command(const std::string& window_label, const std::string& command,
                                         const Json& args, CommandReply& reply) {
  const CommandSpec* spec = find_command(command);
  if (!spec) return false;

  CommandCall call{spec, window_label, args, nullptr, &env_};
  const CommandRegistry::Entry* entry = registry_.find(command);

  if (spec->kind == CommandKind::Sync) {
    if (!take_state(call)) {
      reply(std::unexpected(state_not_registered_error(command)));
    } else if (!entry) {
      reply(std::unexpected(not_available_error(command)));
    } else {
      reply(run_body(entry->body, call));
    }
    return true;
  }

  if (!env_.runtime) {
    reply(std::unexpected("command " + command + " cannot run: no asynchronous runtime"));
    return true;
  }
  // The whole call moves into the task; nobody keeps or awaits it.
  auto task_reply = std::make_shared<CommandReply>(std::move(reply));
  if (entry && entry->async_body) {
    AsyncCommandBody body = entry->async_body;
    asio::co_spawn(
        env_.runtime->io(),
        [call = std::move(call), body = std::move(body)]() mutable -> Task<CommandResult> {
          if (!take_state(call)) co_return std::unexpected(state_not_registered_error(call.name()));
          co_return co_await body(std::move(call));
        },
        [task_reply, name = command](std::exception_ptr err, CommandResult result) {
          if (err) {
            std::string why;
            try {
              std::rethrow_exception(err);
            } catch (const std::exception& e) {
              why = std::string(": ") + e.what();
            } catch (...) {
            }
            (*task_reply)(std::unexpected("command " + name + " failed" + why));
            return;
          }
          (*task_reply)(std::move(result));
        });
    return true;
  }
  CommandBody body = entry ? entry->body : CommandBody{};
  asio::post(env_.runtime->io(), [call = std::move(call), body = std::move(body), task_reply]() mutable {
    if (!take_state(call)) {
      (*task_reply)(std::unexpected(state_not_registered_error(call.name())));
    } else if (!body) {
      (*task_reply)(std::unexpected(not_available_error(call.name())));
    } else {
      (*task_reply)(run_body(body, call));
    }
  });
  return true;
}

}  // namespace vesko::commands
