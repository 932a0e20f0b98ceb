// The settings feature: the settings store of the application data folder and the two
// settings commands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/data_wipe.h"
#include "platform/event_sink.h"
#include "platform/secret_protector.h"
#include "settings/settings.h"

namespace vesko {

class SettingsModule {
 public:
  // Loads "<app_data_dir>/settings.json" over the defaults (writes nothing). `events`
  // receives "setting-changed" and must outlive the module.
  SettingsModule(const std::filesystem::path& app_data_dir, std::shared_ptr<platform::SecretProtector> protector,
                 std::shared_ptr<AppLog> log, platform::EventSink& events);

  const std::shared_ptr<SettingsStore>& store() const { return store_; }

  // Called after every set_setting, once the value is stored and "setting-changed" sent,
  // and for every key a restore changed.
  void on_changed(std::function<void(const std::string& key)> observer);

  // Writes many settings at once (a restore): one rewrite of settings.json, then for each
  // key whose value changed one "setting-changed" and the observers. Answers those keys.
  std::vector<std::string> apply(std::vector<std::pair<std::string, Json>> entries);

  // get_settings, set_setting.
  void register_commands(CommandRegistry& registry);
  // settings.json, kept by a wipe.
  WrittenPaths written_paths() const;

 private:
  // "setting-changed" for the key with its stored value, then the observers.
  void announce(const std::string& key, const Json& value);

  std::shared_ptr<SettingsStore> store_;
  platform::EventSink& events_;
  std::mutex observers_mu_;
  std::vector<std::function<void(const std::string&)>> observers_;
};

}  // namespace vesko
