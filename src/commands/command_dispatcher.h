// The dispatcher over the command registry: looks the name up, checks that the calling
// window may call the command, runs synchronous bodies on the calling (main) thread and
// asynchronous ones on the runtime's workers, and answers every call exactly once. It is
// made once the set-up step has built every module, so every body finds its module.
#pragma once

#include <string>

#include "common/command_registry.h"
#include "common/runtime.h"
#include "platform/dispatcher.h"

namespace vesko::commands {

// Lives until the process ends: asynchronous tasks keep using its registry.
class CommandDispatcher final : public Dispatcher {
 public:
  // `runtime` runs the asynchronous commands; without one they answer an error.
  CommandDispatcher(CommandRegistry registry, Runtime* runtime);

  // Answers an unknown name with unknown_command_error.
  void dispatch(const std::string& window_label, const std::string& command, const Json& args,
                CommandReply reply) override;

  // False for a name outside the registry: nothing was done and `reply` was not called.
  bool dispatch_command(const std::string& window_label, const std::string& command, const Json& args,
                        CommandReply& reply);

  const CommandRegistry& registry() const { return registry_; }

 private:
  CommandRegistry registry_;
  Runtime* runtime_;
};

}  // namespace vesko::commands
