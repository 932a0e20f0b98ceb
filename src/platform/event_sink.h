// Events from native code to the pages.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace vesko::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window. Callable from any thread; failures are ignored.
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
  // To the window with this label, when it exists.
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

}  // namespace vesko::platform
