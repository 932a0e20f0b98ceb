// Secrets on Windows: the Data Protection API, bound to the current user.
#pragma once

#include "platform/secret_protector.h"

namespace vesko::platform {

class WindowsSecretProtector final : public SecretProtector {
 public:
  // CryptProtectData for the current user, without any prompt.
  std::expected<Bytes, std::string> protect(const Bytes& plain) override;
  // CryptUnprotectData; fails for data protected by another user or damaged data.
  std::expected<Bytes, std::string> unprotect(const Bytes& sealed) override;
};

}  // namespace vesko::platform
