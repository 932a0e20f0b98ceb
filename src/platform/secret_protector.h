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
};

}  // namespace vesko::platform
