// The settings store: camel-case keys to JSON values, loaded once over built-in defaults
// and written back whole to settings.json on every change. The account keys are kept
// protected at rest; every read through the store gives their plain text back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/app_log.h"
#include "common/json.h"
#include "platform/secret_protector.h"

namespace vesko {

// A copy of every entry (sorted by key; write it as a JSON object with sorted members).
using SettingsMap = std::map<std::string, Json>;

class SettingsStore {
 public:
  // The built-in defaults, in their table order.
  static const std::vector<std::pair<std::string, Json>>& defaults();

  // Defaults, then the file merged over them. Writes nothing. A file that exists but is
  // not a readable JSON object is kept: the first `set` moves it aside to
  // "settings.json.corrupt-<unix ms>" (with one warning on `log`) before writing.
  static std::shared_ptr<SettingsStore> load(std::filesystem::path path,
                                             std::shared_ptr<platform::SecretProtector> protector,
                                             std::shared_ptr<AppLog> log = nullptr);

  // The stored value, null when absent; a sensitive key's value comes back decrypted.
  Json get(std::string_view key) const;
  // Stores the value (a sensitive key's non-empty text protected first) and rewrites
  // settings.json. When protection fails nothing changes.
  void set(std::string key, Json value);
  // Stores every entry and rewrites settings.json once; answers the keys whose value
  // changed, in the entries' order. A sensitive entry that cannot be protected is left out.
  std::vector<std::string> set_many(std::vector<std::pair<std::string, Json>> entries);
  // Every entry, sensitive values decrypted.
  SettingsMap snapshot() const;

  // Asks the protector for its key (made on the first run). A failure, like a stored
  // value that cannot be opened, is written to the log once per reason; the stored
  // values are kept as they are (they read as empty text meanwhile).
  void check_protection() const;

  const std::filesystem::path& path() const { return path_; }
  // How often settings.json was rewritten by this store.
  std::uint64_t writes() const {
    std::lock_guard lk(mu_);
    return writes_;
  }

  SettingsStore(std::filesystem::path path, std::shared_ptr<platform::SecretProtector> protector,
                std::shared_ptr<AppLog> log);

 private:
  // Renames an unreadable settings.json aside; the warning to log once the lock is released.
  std::optional<std::string> move_corrupt_aside_locked();
  // Reads a sensitive value; a protected form that cannot be opened reads as "" and its
  // reason is added to `unreadable`.
  Json open_value(const Json& stored, std::vector<std::string>& unreadable) const;
  // The stored form of a value: a sensitive key's non-empty text protected; none when
  // protection fails (reported).
  std::optional<Json> stored_form(const std::string& key, Json value) const;
  // Writes the whole map (the lock held); the warning to log once it is released.
  std::optional<std::string> write_locked();
  // Logs each reason not logged before (never while the settings lock is held).
  void report_unreadable(const std::vector<std::string>& reasons) const;

  std::filesystem::path path_;
  std::shared_ptr<platform::SecretProtector> protector_;
  std::shared_ptr<AppLog> log_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Json> map_;
  bool corrupt_on_disk_ = false;  // guarded by mu_
  std::uint64_t writes_ = 0;      // guarded by mu_
  mutable std::mutex reported_mu_;
  mutable std::vector<std::string> reported_;  // guarded by reported_mu_
};

}  // namespace vesko
