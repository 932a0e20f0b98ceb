// Hashing, random bytes and Base64 (libsodium underneath on Linux, BCrypt on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Initialises the hashing and random source once; safe to call from any thread.
void crypto_init();

Sha256Digest sha256(std::string_view data);

// Incremental SHA-256 for large files and streams.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t len);
  void update(std::string_view data) { update(data.data(), data.size()); }
  Sha256Digest finish();

 private:
  alignas(16) unsigned char state_[512];
};

// Lower-case hexadecimal.
std::string to_hex(const std::uint8_t* data, std::size_t len);
inline std::string to_hex(const Sha256Digest& d) { return to_hex(d.data(), d.size()); }
std::string sha256_hex(std::string_view data);
// The SHA-256 of a whole file, read in pieces, as lower-case hexadecimal; fails with
// "cannot read <path>".
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

// Bytes from the system's cryptographic random source.
Bytes random_bytes(std::size_t n);
std::string random_hex(std::size_t n_bytes);

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string base64_encode(const std::uint8_t* data, std::size_t len);
inline std::string base64_encode(std::string_view s) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// Strict decoding: padding required, canonical form only (leftover bits must be zero),
// no white space. nullopt on any fault.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace vesko
