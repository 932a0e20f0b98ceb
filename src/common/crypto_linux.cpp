// SHA-256 and random bytes from libsodium.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sodium.h>

#include "common/crypto.h"

namespace vesko {

void crypto_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A repeated sodium_init returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) {
      std::fprintf(stderr, "libsodium could not be initialised\n");
      std::abort();
    }
  });
}

// The methods below cast state_ to this type, so a larger one would be written past the buffer's
// end.
static_assert(sizeof(crypto_hash_sha256_state) <= 512);

Sha256::Sha256() {
  crypto_init();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::update(const void* data, std::size_t len) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                            static_cast<const unsigned char*>(data), len);
}

// Unlike a plain memset, sodium_memzero is not optimised away.
Sha256::~Sha256() { sodium_memzero(state_, sizeof(state_)); }

// Ends the hash: the state is not set up again, so neither update nor finish may follow.
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), d.data());
  return d;
}

Bytes random_bytes(std::size_t n) {
  crypto_init();
  Bytes out(n);
  if (n) randombytes_buf(out.data(), n);
  return out;
}

}  // namespace vesko
