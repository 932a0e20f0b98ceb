#include "settings/settings_module.h"

#include "settings/secure_store.h"

namespace vesko {
namespace {

struct SetSettingArgs {
  std::string key;
  Json value;
  static ArgResult<SetSettingArgs> read(const ArgReader& in) {
    auto key = in.text("key");
    if (!key) return std::unexpected(key.error());
    auto value = in.json("value");
    if (!value) return std::unexpected(value.error());
    return SetSettingArgs{std::move(*key), std::move(*value)};
  }
};

}  // namespace

SettingsModule::SettingsModule(const std::filesystem::path& app_data_dir,
                               std::shared_ptr<platform::SecretProtector> protector, std::shared_ptr<AppLog> log,
                               platform::EventSink& events)
    : store_(SettingsStore::load(app_data_dir / "settings.json", std::move(protector), std::move(log))),
      events_(events) {}

void SettingsModule::on_changed(std::function<void(const std::string& key)> observer) {
  std::lock_guard lk(observers_mu_);
  observers_.push_back(std::move(observer));
}

void SettingsModule::announce(const std::string& key, const Json& value) {
  Json payload = Json::object();
  payload["key"] = key;
  // A protected key's value stays on the native side.
  payload["value"] = is_secure_key(key) ? Json("") : value;
  events_.emit_all("setting-changed", payload);
  std::vector<std::function<void(const std::string&)>> observers;
  {
    std::lock_guard lk(observers_mu_);
    observers = observers_;
  }
  for (const auto& o : observers) o(key);
}

std::vector<std::string> SettingsModule::apply(std::vector<std::pair<std::string, Json>> entries) {
  const auto changed = store_->set_many(std::move(entries));
  for (const auto& key : changed) announce(key, store_->get(key));
  return changed;
}

void SettingsModule::register_commands(CommandRegistry& registry) {
  registry.add({"get_settings", CommandKind::Sync, {AppWindow::Dashboard}}, [this]() -> CommandResult {
    Json all = Json::object();
    for (auto& [key, value] : store_->snapshot()) all[key] = std::move(value);
    // The tokens never reach a page.
    for (const char* token : {"apiToken", "refreshToken"})
      if (all.contains(token)) all[token] = "";
    return all;
  });

  registry.add<SetSettingArgs>({"set_setting", CommandKind::Sync, {AppWindow::Dashboard}},
                               [this](const SetSettingArgs& a) -> CommandResult {
                                 store_->set(a.key, a.value);
                                 announce(a.key, a.value);
                                 return Json(nullptr);
                               });
}

WrittenPaths SettingsModule::written_paths() const { return {{store_->path(), false}}; }

}  // namespace vesko
