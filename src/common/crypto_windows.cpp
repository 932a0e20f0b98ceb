// SHA-256 and random bytes from the system's cryptography (BCrypt) on Windows.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/crypto.h"

namespace vesko {

namespace {

// The static's initialiser runs once even when threads race here, so the hashes share one
// provider, which stays open.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      std::fprintf(stderr, "the system's SHA-256 could not be opened\n");
      std::abort();
    }
    return h;
  }();
  return provider;
}

// The state bytes hold only a BCrypt handle; the running hash lives in the object behind it.
BCRYPT_HASH_HANDLE& handle_in(unsigned char* state) { return *reinterpret_cast<BCRYPT_HASH_HANDLE*>(state); }

}  // namespace

// Opens the provider early, so a failure aborts here and not at the first hash.
void crypto_init() { (void)sha256_provider(); }

static_assert(sizeof(BCRYPT_HASH_HANDLE) <= 512);

Sha256::Sha256() {
  std::memset(state_, 0, sizeof(state_));
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(sha256_provider(), &handle_in(state_), nullptr, 0, nullptr, 0, 0))) {
    std::fprintf(stderr, "a SHA-256 hash could not be created\n");
    std::abort();
  }
}

Sha256::~Sha256() {
  if (handle_in(state_)) ::BCryptDestroyHash(handle_in(state_));
}

void Sha256::update(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (len > 0) {
    // ULONG has 32 bits, so long input goes in pieces of at most 1 GiB: 2.5 GiB takes three calls.
    const ULONG n = static_cast<ULONG>(len > (1u << 30) ? (1u << 30) : len);
    ::BCryptHashData(handle_in(state_), const_cast<PUCHAR>(p), n, 0);
    p += n;
    len -= n;
  }
}

// The hash is created without the reusable flag, so no update or second finish may follow.
Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  ::BCryptFinishHash(handle_in(state_), d.data(), static_cast<ULONG>(d.size()), 0);
  return d;
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  std::size_t done = 0;
  while (done < n) {
    const ULONG chunk = static_cast<ULONG>(n - done > (1u << 30) ? (1u << 30) : n - done);
    // This flag requires a null algorithm handle. A failure aborts, so callers never get partly
    // filled bytes.
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::fprintf(stderr, "the system's random source failed\n");
      std::abort();
    }
    done += chunk;
  }
  return out;
}

}  // namespace vesko
