// Secrets at rest on Linux: libsodium secret box under a random 256-bit per-user key.
// The key is made once, in the Secret Service when one answers on the session bus,
// otherwise in a 0600 key file in the application data folder, and the record file beside
// it says which. From then on that store is the only one asked: a run that cannot reach
// it fails rather than making a second key. Only a store that answers that the key is
// gone (the keyring item or the key file removed) gets a new one. A sealed value is
// nonce || box.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_protector.h"

namespace vesko::platform {

class LinuxSecretProtector : public SecretProtector {
 public:
  enum class KeyStore {
    Auto,      // Secret Service when it answers in time, else the key file
    FileOnly,  // only the key file (tests, and machines without a session bus)
  };
  static constexpr const char* kKeyFileName = "secret.key";
  // "secret-service" or "file": where the key was made.
  static constexpr const char* kKeyRecordName = "secret.key.store";

  LinuxSecretProtector(std::filesystem::path app_data_dir, KeyStore store = KeyStore::Auto,
                       std::chrono::milliseconds service_timeout = std::chrono::milliseconds(1500));

  std::expected<Bytes, std::string> protect(const Bytes& plain) override;
  std::expected<Bytes, std::string> unprotect(const Bytes& sealed) override;
  std::expected<void, std::string> ready() override;

  std::filesystem::path key_file_path() const { return app_data_dir_ / kKeyFileName; }
  std::filesystem::path key_record_path() const { return app_data_dir_ / kKeyRecordName; }

 private:
  // Loads or creates the key once; later calls reuse it. After a failure the next minute
  // of calls fail at once with the same error, then it is tried again.
  std::expected<Bytes, std::string> key();
  std::expected<Bytes, std::string> load_or_create_key_locked();
  std::expected<Bytes, std::string> key_from_service_locked(bool recorded);
  std::expected<Bytes, std::string> key_from_file_locked(bool recorded);

  std::filesystem::path app_data_dir_;
  KeyStore store_;
  std::chrono::milliseconds service_timeout_;
  static constexpr std::chrono::seconds kRetryAfter{60};
  std::mutex mu_;
  std::optional<Bytes> key_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> last_failure_;
};

// Key file access, exposed for tests: the key as Base64 text in a 0600 file.
std::expected<std::optional<Bytes>, std::string> read_key_file(const std::filesystem::path& path);
std::expected<void, std::string> write_key_file(const std::filesystem::path& path, const Bytes& key);

}  // namespace vesko::platform
