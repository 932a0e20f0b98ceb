// A reversible stand-in for the platform secret protector: "SEAL" + the bytes XOR 0x5a.
// Anything without the prefix fails to open, and protect/unprotect can be told to fail.
#pragma once

#include <atomic>
#include <string>

#include "platform/secret_protector.h"

namespace vesko::test {

class FakeSecretProtector : public platform::SecretProtector {
 public:
  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};
  std::atomic<bool> fail_ready{false};
  std::atomic<int> protect_calls{0};

  std::expected<void, std::string> ready() override {
    if (fail_ready) return std::unexpected("the key store is not running");
    return {};
  }

  std::expected<Bytes, std::string> protect(const Bytes& plain) override {
    ++protect_calls;
    if (fail_protect) return std::unexpected("protect refused");
    Bytes out = {'S', 'E', 'A', 'L'};
    for (auto b : plain) out.push_back(static_cast<std::uint8_t>(b ^ 0x5a));
    return out;
  }

  std::expected<Bytes, std::string> unprotect(const Bytes& sealed) override {
    if (fail_unprotect) return std::unexpected("unprotect refused");
    if (sealed.size() < 4 || sealed[0] != 'S' || sealed[1] != 'E' || sealed[2] != 'A' || sealed[3] != 'L')
      return std::unexpected("not sealed by this protector");
    Bytes out;
    for (std::size_t i = 4; i < sealed.size(); ++i) out.push_back(static_cast<std::uint8_t>(sealed[i] ^ 0x5a));
    return out;
  }

  // The protected form this fake makes of `text`, as stored under "ct".
  static Bytes seal(const std::string& text) {
    Bytes out = {'S', 'E', 'A', 'L'};
    for (unsigned char c : text) out.push_back(static_cast<std::uint8_t>(c ^ 0x5a));
    return out;
  }
};

}  // namespace vesko::test
