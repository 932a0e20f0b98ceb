// The Windows platform services.
#include "platform/platform_factory.h"

#include <windows.h>

#include <shellapi.h>

#include "common/win_text.h"
#include "platform/windows/console_windows.h"
#include "platform/windows/desktop_windows.h"
#include "platform/windows/headless_loop_windows.h"
#include "platform/windows/installer_launcher_windows.h"
#include "platform/windows/paths_windows.h"
#include "platform/windows/pipe_windows.h"
#include "platform/windows/process_probe_windows.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/restart_windows.h"
#include "platform/windows/secret_protector_windows.h"
#include "platform/windows/single_instance_windows.h"
#include "platform/windows/update_framework_windows.h"
#include "platform/windows/url_scheme_windows.h"

namespace vesko::platform {

// A write to a closed pipe answers an error on Windows already. The program has no console
// of its own (a GUI program): its log lines go to the console it was started from.
void prepare_process() { attach_parent_console(); }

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

// The Windows form keeps the installer path; the framework answers that nothing is bundled.
std::unique_ptr<UpdateFramework> make_update_framework(UpdateFrameworkSetup /*setup*/) {
  return std::make_unique<WindowsUpdateFramework>();
}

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

std::unique_ptr<Restarter> make_restarter(std::filesystem::path executable, std::vector<std::string> args,
                                          std::function<void()> quit) {
  return std::make_unique<WindowsRestarter>(std::move(executable), std::move(args), std::move(quit));
}

namespace {

// The start-at-login entry: a value named after the application under the user's Run key
// (the uninstaller removes the same value).
class RunKeyAutostart final : public Autostart {
 public:
  RunKeyAutostart(const std::string& identifier, const std::filesystem::path& executable)
      : entry_(win::widen(identifier), executable) {}
  std::expected<void, std::string> set_enabled(bool enabled) override { return entry_.set_enabled(enabled); }
  bool enabled() const override { return entry_.is_enabled().value_or(false); }

 private:
  WindowsAutostart entry_;
};

// A process started by a restart first waits for the instance that is going away to end.
class RestartAwareInstance final : public SingleInstance {
 public:
  explicit RestartAwareInstance(const std::string& identifier) : instance_(identifier) {}
  std::expected<bool, std::string> acquire(const std::vector<std::string>& args) override {
    wait_for_previous_instance();
    return instance_.acquire(args);
  }
  void on_second_launch(std::function<void(std::vector<std::string>)> callback) override {
    instance_.on_second_launch(std::move(callback));
  }

 private:
  WindowsSingleInstance instance_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(const std::string& identifier, const std::filesystem::path& executable) {
  return std::make_unique<RunKeyAutostart>(identifier, executable);
}

std::unique_ptr<Opener> make_opener() { return std::make_unique<WindowsOpener>(); }
std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<WindowsClipboard>(); }
std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier) {
  return std::make_unique<RestartAwareInstance>(identifier);
}

std::unique_ptr<HeadlessLoop> make_headless_loop() { return std::make_unique<WindowsHeadlessLoop>(); }

}  // namespace vesko::platform
