// The command dispatcher: the one entry from the page bridge into native commands.
// (Filled in by the desktop shell work; this is the shape the shell calls.)
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "common/json.h"

namespace vesko {

// A command's answer: a JSON value, or a readable error text for the page.
using CommandResult = std::expected<Json, std::string>;
// Called exactly once, from any thread; the shell takes it to the main thread.
using CommandReply = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // `window_label` is the window whose page made the call; `args` is the call's argument
  // object (null when the page passed none). Runs on the main thread.
  virtual void dispatch(const std::string& window_label, const std::string& command, const Json& args,
                        CommandReply reply) = 0;
};

}  // namespace vesko
