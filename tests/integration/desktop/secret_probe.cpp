// One start of the settings with the real Linux secret protector, for the keyring tests:
//   secret_probe <application data folder> get <key>
//   secret_probe <application data folder> set <key> <text>
// Loads settings.json there, checks the protection key as the application does at start,
// runs the command and prints {"log": [warnings...], "value": <the key's value>}.
#include <cstdio>
#include <string>

#include "common/app_log.h"
#include "common/json.h"
#include "platform/linux/secret_protector_linux.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  using namespace vesko;
  if (argc < 4) {
    std::fprintf(stderr, "usage: secret_probe DIR get KEY | DIR set KEY TEXT\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string command = argv[2], key = argv[3];
  auto log = std::make_shared<AppLog>();
  log->set_keeping(true);
  auto protector = std::make_shared<platform::LinuxSecretProtector>(dir);
  auto settings = SettingsStore::load(dir / "settings.json", protector, log);
  settings->check_protection();
  if (command == "set" && argc >= 5) settings->set(key, std::string(argv[4]));
  const Json value = settings->get(key);
  Json lines = Json::array();
  for (const auto& e : log->entries()) lines.push_back(e.level + ": " + e.message);
  std::printf("%s\n", to_json(Json{{"log", lines}, {"value", value}}).c_str());
  return 0;
}
