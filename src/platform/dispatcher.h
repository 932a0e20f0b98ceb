// The command dispatcher as the shell sees it: the one entry from the page bridge into
// native commands. The shell of every platform calls it; the commands layer implements it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/command_registry.h"
#include "common/json.h"

namespace vesko {

// Called exactly once, from any thread; the shell takes it to the main thread.
using CommandReply = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // `window_label` is the window whose page made the call; `args` is the call's argument
  // object (null when the page passed none). Runs on the main thread. An unknown name is
  // answered with an error text naming it.
  virtual void dispatch(const std::string& window_label, const std::string& command, const Json& args,
                        CommandReply reply) = 0;
};

// The JSON text of a command's answer as the bridge sends it. Every answer is written by
// the one writer (members in ascending key order) except get_app_info's, whose two
// members go version first, then platform.
inline std::string command_answer_text(std::string_view command, const Json& answer) {
  if (command == "get_app_info" && answer.is_object() && answer.size() == 2 && answer.contains("version") &&
      answer.contains("platform")) {
    std::string out = "{\"version\":";
    out += to_json(answer["version"]);
    out += ",\"platform\":";
    out += to_json(answer["platform"]);
    out += '}';
    return out;
  }
  return to_json(answer);
}

}  // namespace vesko
