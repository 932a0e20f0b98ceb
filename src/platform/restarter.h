// Starting the application again ("Wipe" restarts it with its arguments).
#pragma once

#include <expected>
#include <string>

namespace vesko::platform {

class Restarter {
 public:
  virtual ~Restarter() = default;
  // Starts a new instance with this instance's arguments and ends this one's main loop.
  // The new instance takes over the single-instance socket only once this one has let it
  // go. An error leaves this instance running as it was.
  virtual std::expected<void, std::string> restart() = 0;
};

}  // namespace vesko::platform
