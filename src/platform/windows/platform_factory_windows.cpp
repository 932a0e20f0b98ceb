// The Windows platform services.
#include "platform/platform_factory.h"

#include <windows.h>

#include <shellapi.h>

#include "common/win_text.h"
#include "platform/windows/desktop_windows.h"
#include "platform/windows/headless_loop_windows.h"
#include "platform/windows/installer_launcher_windows.h"
#include "platform/windows/paths_windows.h"
#include "platform/windows/pipe_windows.h"
#include "platform/windows/process_probe_windows.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/secret_protector_windows.h"
#include "platform/windows/single_instance_windows.h"
#include "platform/windows/update_framework_windows.h"
#include "platform/windows/url_scheme_windows.h"

namespace vesko::platform {

// A write to a closed pipe answers an error on Windows already.
void prepare_process() {}

std::vector<std::string> process_arguments(int argc, char** argv) {
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(win::narrow(wide[i]));
    ::LocalFree(wide);
    return args;
  }
  return std::vector<std::string>(argv, argv + argc);
}

std::unique_ptr<Paths> make_paths() { return std::make_unique<WindowsPaths>(); }

std::unique_ptr<ProcessProbe> make_process_probe() { return std::make_unique<WindowsProcessProbe>(); }

std::unique_ptr<UpdateFramework> make_update_framework() { return std::make_unique<WindowsUpdateFramework>(); }

std::unique_ptr<InstallerLauncher> make_installer_launcher(std::function<bool()> request_exit) {
  return std::make_unique<WindowsInstallerLauncher>(std::move(request_exit));
}

// The key is kept by the user's data protection, not in the application's folder.
std::shared_ptr<SecretProtector> make_secret_protector(const std::filesystem::path& /*app_data_dir*/) {
  return std::make_shared<WindowsSecretProtector>();
}

// The connector accepts only a pipe served by the engine this process started.
EngineChannel make_engine_channel(const EngineChannelPlace& place) {
  EngineChannel channel;
  channel.spawner = std::make_shared<WindowsProcessSpawner>();
  channel.pipes = std::make_shared<NamedPipeConnector>(place.engine_pid);
  return channel;
}

std::expected<void, std::string> register_url_scheme(const std::filesystem::path& executable, const std::string& scheme,
                                                     const std::string& app_name) {
  WindowsUrlSchemeRegistrar registrar(executable);
  return registrar.register_scheme(scheme, app_name + " protocol");
}

// Neither a restart after "Wipe" nor a start-at-login entry is offered on Windows yet.
std::unique_ptr<Restarter> make_restarter(std::filesystem::path, std::vector<std::string>, std::function<void()>) {
  return nullptr;
}
std::unique_ptr<Autostart> make_autostart(const std::string&, const std::filesystem::path&) { return nullptr; }

std::unique_ptr<Opener> make_opener() { return std::make_unique<WindowsOpener>(); }
std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<WindowsClipboard>(); }
std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier) {
  return std::make_unique<WindowsSingleInstance>(identifier);
}

std::unique_ptr<HeadlessLoop> make_headless_loop() { return std::make_unique<WindowsHeadlessLoop>(); }

}  // namespace vesko::platform
