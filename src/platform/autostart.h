// Starting the application when the user logs in ("launchAtStartup").
#pragma once

#include <expected>
#include <string>

namespace vesko {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes (true) or removes (false) the user's start-at-login entry.
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
  virtual bool enabled() const = 0;
};

}  // namespace vesko
