// Stands in for a running copy on the installer update path: the updater with the Windows
// installer launcher checks the vendor at $PETTORA_API_BASE, downloads and verifies the
// installer, starts it with /S and ends with code 0 once it is asked to end; a failure is
// printed and ends it with code 1. (The executable has no page to call install_update.)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "common/win_text.h"
#include "platform/event_sink.h"
#include "platform/platform_factory.h"
#include "updates/updater.h"

namespace {

class NoWindows final : public vesko::platform::EventSink {
 public:
  void emit_all(std::string_view, const vesko::Json&) override {}
  void emit_to(std::string_view, std::string_view, const vesko::Json&) override {}
};

}  // namespace

int wmain() {
  std::atomic<bool> asked_to_end{false};
  auto launcher = vesko::platform::make_installer_launcher([&] {
    asked_to_end = true;
    return true;
  });
  NoWindows windows;
  vesko::updates::UpdaterDeps deps;
  deps.running_version = "3.7.28";
  deps.api_base_url = [] { return vesko::platform::win::environment_utf8(L"PETTORA_API_BASE").value_or(""); };
  deps.http = [] { return vesko::updates::updater_client(); };
  deps.events = &windows;
  deps.launcher = launcher.get();
  deps.download_dir = std::filesystem::temp_directory_path();
  vesko::updates::Updater updater(std::move(deps));
  const auto found = updater.check_for_update();
  if (!found.value("available", false)) {
    std::printf("no update: %s\n", vesko::to_json(found).c_str());
    return 1;
  }
  auto installed = updater.install_update();
  if (!installed) {
    std::printf("install_update: %s\n", installed.error().c_str());
    return 1;
  }
  return asked_to_end ? 0 : 1;
}
