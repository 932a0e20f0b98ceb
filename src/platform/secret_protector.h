// Protection of secrets at rest, bound to the current user.
#pragma once

#include <expected>
#include <string>

#include "common/crypto.h"

namespace vesko::platform {

class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  virtual std::expected<Bytes, std::string> protect(const Bytes& plain) = 0;
  virtual std::expected<Bytes, std::string> unprotect(const Bytes& sealed) = 0;
  // Makes sure the key is at hand (found, or made on the first run); the reason when it
  // is not. Protectors without a key of their own are always ready.
  virtual std::expected<void, std::string> ready() { return {}; }
};

}  // namespace vesko::platform
