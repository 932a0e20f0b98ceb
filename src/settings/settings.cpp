#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "common/fs.h"
#include "common/time.h"
#include "common/utf8.h"
#include "settings/secure_store.h"

namespace vesko {

namespace {

constexpr unsigned kSettingsFileMode = 0600;

}  // namespace

const std::vector<std::pair<std::string, Json>>& SettingsStore::defaults() {
  static const std::vector<std::pair<std::string, Json>> table = {
      {"autoUpdate", true},     {"showPill", false},       {"showTradeQuality", false}, {"defaultValueMode", "rp"},
      {"overlayOpacity", 92u},  {"overlayTheme", "black"}, {"dashboardZoom", 100u},     {"captureInterval", 0.25},
      {"captureWindow", false}, {"autoScroll", true},      {"scrollOnRefresh", true},   {"overlayLayout", "vertical"},
      {"apiBase", ""},          {"apiToken", ""},          {"refreshToken", ""},        {"userName", ""},
      {"authProvider", ""},     {"robloxId", ""},
  };
  return table;
}

SettingsStore::SettingsStore(std::filesystem::path path, std::shared_ptr<platform::SecretProtector> protector,
                             std::shared_ptr<AppLog> log)
    : path_(std::move(path)), protector_(std::move(protector)), log_(std::move(log)) {
  for (const auto& [k, v] : defaults()) map_.insert_or_assign(k, v);
}

std::shared_ptr<SettingsStore> SettingsStore::load(std::filesystem::path path,
                                                   std::shared_ptr<platform::SecretProtector> protector,
                                                   std::shared_ptr<AppLog> log) {
  auto store = std::make_shared<SettingsStore>(std::move(path), std::move(protector), std::move(log));
  if (!path_exists(store->path_)) return store;

  auto text = read_file(store->path_);
  std::optional<Json> doc;
  if (text && is_valid_utf8(*text)) doc = parse_json(*text);
  if (!doc || !doc->is_object()) {
    // Defaults stand; the unreadable file is kept until the first write moves it aside.
    store->corrupt_on_disk_ = true;
    return store;
  }
  for (auto& [k, v] : doc->items()) store->map_.insert_or_assign(k, v);
  return store;
}

Json SettingsStore::get(std::string_view key) const {
  Json copy;
  {
    std::lock_guard lk(mu_);
    auto it = map_.find(std::string(key));
    if (it != map_.end()) copy = it->second;
  }
  if (!is_secure_key(key) || !protector_) return copy;
  std::vector<std::string> unreadable;
  Json out = open_value(copy, unreadable);
  report_unreadable(unreadable);
  return out;
}

Json SettingsStore::open_value(const Json& stored, std::vector<std::string>& unreadable) const {
  auto out = unseal_setting_value(*protector_, stored);
  if (out) return std::move(*out);
  unreadable.push_back(std::move(out.error()));
  return std::string();
}

void SettingsStore::report_unreadable(const std::vector<std::string>& reasons) const {
  if (reasons.empty()) return;
  std::vector<std::string> fresh;
  {
    std::lock_guard lk(reported_mu_);
    for (const auto& r : reasons) {
      if (std::find(reported_.begin(), reported_.end(), r) != reported_.end()) continue;
      reported_.push_back(r);
      fresh.push_back(r);
    }
  }
  if (!log_) return;
  for (auto& r : fresh)
    log_->warn("settings",
               "The account values cannot be protected or read: " + r + ". The stored values are kept as they are.");
}

void SettingsStore::check_protection() const {
  if (!protector_) return;
  std::expected<void, std::string> ok;
  try {
    ok = protector_->ready();
  } catch (...) {
    ok = std::unexpected(std::string("the protector failed"));
  }
  if (!ok) report_unreadable({ok.error()});
}

std::optional<Json> SettingsStore::stored_form(const std::string& key, Json value) const {
  if (!is_secure_key(key) || !value.is_string() || value.get_ref<const std::string&>().empty()) return value;
  if (!protector_) return std::nullopt;
  std::expected<Json, std::string> sealed;
  try {
    sealed = encrypt_setting_value(*protector_, value.get_ref<const std::string&>());
  } catch (...) {
    sealed = std::unexpected(std::string("the protector failed"));
  }
  if (!sealed) {
    report_unreadable({sealed.error()});
    return std::nullopt;  // the key keeps what it held, in memory and on disk
  }
  return std::move(*sealed);
}

std::optional<std::string> SettingsStore::write_locked() {
  std::optional<std::string> warning;
  create_dirs_best_effort(path_.parent_path());
  if (corrupt_on_disk_) warning = move_corrupt_aside_locked();
  Json doc = Json::object();
  for (const auto& [k, v] : map_) doc[k] = v;
  (void)write_file_atomic(path_, to_json_pretty(doc), kSettingsFileMode);
  ++writes_;
  return warning;
}

void SettingsStore::set(std::string key, Json value) {
  auto stored = stored_form(key, std::move(value));
  if (!stored) return;
  std::optional<std::string> warning;
  {
    std::lock_guard lk(mu_);
    map_.insert_or_assign(std::move(key), std::move(*stored));
    warning = write_locked();
  }
  // The log has its own lock; it is never taken while the settings lock is held.
  if (warning && log_) log_->warn("app", std::move(*warning));
}

std::vector<std::string> SettingsStore::set_many(std::vector<std::pair<std::string, Json>> entries) {
  // A protected value is sealed anew each time, so a sensitive key's change is judged on
  // its plain text.
  std::vector<std::tuple<std::string, Json, bool>> sealed;  // key, stored form, changed
  sealed.reserve(entries.size());
  for (auto& [key, value] : entries) {
    const bool secure = is_secure_key(key);
    const bool changed = secure ? get(key) != value : true;
    auto stored = stored_form(key, std::move(value));
    if (stored) sealed.emplace_back(std::move(key), std::move(*stored), changed);
  }
  std::vector<std::string> changed_keys;
  std::optional<std::string> warning;
  {
    std::lock_guard lk(mu_);
    for (auto& [key, stored, changed] : sealed) {
      auto it = map_.find(key);
      if (!is_secure_key(key)) changed = it == map_.end() || it->second != stored;
      if (changed && std::find(changed_keys.begin(), changed_keys.end(), key) == changed_keys.end())
        changed_keys.push_back(key);
      map_.insert_or_assign(std::move(key), std::move(stored));
    }
    if (!sealed.empty()) warning = write_locked();
  }
  if (warning && log_) log_->warn("app", std::move(*warning));
  return changed_keys;
}

std::optional<std::string> SettingsStore::move_corrupt_aside_locked() {
  corrupt_on_disk_ = false;
  if (!path_exists(path_)) return std::nullopt;
  std::filesystem::path aside = path_;
  aside += ".corrupt-" + std::to_string(now_unix_ms());
  std::error_code ec;
  std::filesystem::rename(path_, aside, ec);
  if (ec) return "settings.json could not be read and could not be moved aside (" + ec.message() + "); it is replaced";
  return "settings.json could not be read; kept as " + aside.filename().string();
}

SettingsMap SettingsStore::snapshot() const {
  SettingsMap out;
  std::vector<std::string> unreadable;
  {
    std::lock_guard lk(mu_);
    for (const auto& [k, v] : map_) {
      if (is_secure_key(k) && protector_)
        out.emplace(k, open_value(v, unreadable));
      else
        out.emplace(k, v);
    }
  }
  report_unreadable(unreadable);
  return out;
}

}  // namespace vesko
