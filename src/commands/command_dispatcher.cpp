/*
 * Looks a command up in the registry, checks that the calling window may use it, runs it and
 * passes the outcome to the reply callback. Sync commands answer before dispatch() returns; the
 * others go to the runtime's io context and answer from there. Exceptions thrown by a body become
 * error texts either way. The registry must outlive pending work, since a call carries the address
 * of its spec.
 */
#include "commands/command_dispatcher.h"

#include <exception>
#include <memory>
#include <utility>

#include <asio/post.hpp>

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

}  // namespace

CommandDispatcher::CommandDispatcher(CommandRegistry registry, Runtime* runtime)
    : registry_(std::move(registry)), runtime_(runtime) {}

void CommandDispatcher::dispatch(const std::string& window_label, const std::string& command, const Json& args,
                                 CommandReply reply) {
  if (!dispatch_command(window_label, command, args, reply)) reply(std::unexpected(unknown_command_error(command)));
}

// False means an unknown command and leaves reply untouched, which dispatch() relies on to send
// its own error. After true, reply has been called or moved away and must not be used again.
bool CommandDispatcher::dispatch_command(const std::string& window_label, const std::string& command, const Json& args,
                                         CommandReply& reply) {
  const CommandRegistry::Entry* entry = registry_.find(command);
  if (!entry) return false;
  const CommandSpec& spec = entry->spec;

  // A page that may not call the command learns nothing more about it.
  if (!spec.windows.allows(window_label)) {
    reply(std::unexpected(window_not_allowed_error(command, window_label)));
    return true;
  }

  CommandCall call{&spec, window_label, args};

  if (spec.kind == CommandKind::Sync) {
    if (!entry->body) {
      reply(std::unexpected(not_available_error(command)));
    } else {
      reply(run_body(entry->body, call));
    }
    return true;
  }

  if (!runtime_) {
    reply(std::unexpected("command " + command + " cannot run: no asynchronous runtime"));
    return true;
  }
  // The whole call moves into the task; nobody keeps or awaits it.
  auto task_reply = std::make_shared<CommandReply>(std::move(reply));
  if (entry->async_body) {
    AsyncCommandBody body = entry->async_body;
    // co_spawn keeps the lambda until its coroutine ends, so the captured call and body outlive
    // this function.
    asio::co_spawn(
        runtime_->io(),
        [call = std::move(call), body = std::move(body)]() mutable -> Task<CommandResult> {
          co_return co_await body(std::move(call));
        },
        [task_reply, name = command](std::exception_ptr err, CommandResult result) {
          // When err is set, result carries no outcome and is ignored. An exception outside
          // std::exception gives the same text without a reason.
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
  // A command without an async body runs its plain one as a job on the io context. The test for an
  // empty body sits inside the job, so that error also arrives from there.
  CommandBody body = entry->body;
  asio::post(runtime_->io(), [call = std::move(call), body = std::move(body), task_reply]() mutable {
    if (!body) {
      (*task_reply)(std::unexpected(not_available_error(call.name())));
    } else {
      (*task_reply)(run_body(body, call));
    }
  });
  return true;
}

}  // namespace vesko::commands
