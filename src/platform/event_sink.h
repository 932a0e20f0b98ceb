// Events from native code to the pages. The host keeps the newest payload of each state
// event and hands it to a page that starts listening later (platform/event_delivery.h).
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
  // The state that `event` carried no longer holds: a page that starts listening later is
  // not handed its newest payload. Callable from any thread.
  virtual void forget(std::string_view event) { (void)event; }
};

}  // namespace vesko::platform
