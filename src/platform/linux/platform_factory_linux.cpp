// The Linux platform services.
#include "platform/platform_factory.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/autostart_linux.h"
#include "platform/linux/headless_loop_linux.h"
#include "platform/linux/installer_launcher_linux.h"
#include "platform/linux/paths_linux.h"
#include "platform/linux/pipe_linux.h"
#include "platform/linux/process_linux.h"
#include "platform/linux/process_probe_linux.h"
#include "platform/linux/restart_linux.h"
#include "platform/linux/secret_protector_linux.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/update_framework_linux.h"
#include "platform/linux/url_scheme_linux.h"

namespace vesko::platform {

namespace {

// A sign-in result URL carries the tokens, and a process's arguments are readable by every
// local user (/proc/<pid>/cmdline). A launch that is handed one takes a copy and overwrites
// it in its argument memory before anything else of the program runs: from the table of
// functions the loader calls before every constructor and main. process_arguments, which
// main calls first, links this in and gives the copies back.
char** g_auth_args = nullptr;  // g_auth_args[i]: the copy of argv[i], or null
int g_auth_argc = 0;

void hide_auth_args(int argc, char** argv, char** /*envp*/) {
  constexpr std::string_view prefix = "vesko-auth://";
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || std::strncmp(argv[i], prefix.data(), prefix.size()) != 0) continue;
    if (!g_auth_args) {
      g_auth_args = static_cast<char**>(std::calloc(static_cast<std::size_t>(argc), sizeof(char*)));
      if (!g_auth_args) return;
      g_auth_argc = argc;
    }
    g_auth_args[i] = ::strdup(argv[i]);
    if (g_auth_args[i]) std::memset(argv[i], 0, std::strlen(argv[i]));  // without a copy, keep the sign-in
  }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const hide_auth_args_first)(int, char**, char**) = &hide_auth_args;

}  // namespace

void prepare_process() { ignore_sigpipe(); }

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> out(argv, argv + argc);
  for (int i = 0; g_auth_args && i < argc && i < g_auth_argc; ++i)
    if (g_auth_args[i]) out[static_cast<std::size_t>(i)] = g_auth_args[i];
  return out;
}

std::unique_ptr<Paths> make_paths() { return std::make_unique<LinuxPaths>(); }

std::unique_ptr<ProcessProbe> make_process_probe() { return std::make_unique<LinuxProcessProbe>(); }

std::unique_ptr<UpdateFramework> make_update_framework(UpdateFrameworkSetup setup) {
  LinuxUpdateOptions options;
  options.running_version = std::move(setup.running_version);
  options.extract = std::move(setup.extract);
  return std::make_unique<LinuxUpdateFramework>(std::move(options));
}

// The installer is never started on Linux (there is no self-update), so nothing asks to end.
std::unique_ptr<InstallerLauncher> make_installer_launcher(std::function<bool()> /*request_exit*/) {
  return std::make_unique<LinuxInstallerLauncher>();
}

std::shared_ptr<SecretProtector> make_secret_protector(const std::filesystem::path& app_data_dir) {
  return std::make_shared<LinuxSecretProtector>(app_data_dir);
}

EngineChannel make_engine_channel(const EngineChannelPlace& place) {
  EngineChannel channel;
  channel.spawner = std::make_shared<LinuxProcessSpawner>();
  // The pipe lives only in the private per-user folder (the connector refuses any other);
  // without one the engine can start but its pipe is never connected.
  if (place.private_dir) {
    channel.pipes = std::make_shared<UnixSocketPipeConnector>(*place.private_dir);
    channel.child_env.emplace_back("VESKO_PIPE_DIR", place.private_dir->string());
  } else {
    channel.error = "no private folder for the engine pipe: " + place.private_dir_error;
  }
  return channel;
}

std::expected<void, std::string> register_url_scheme(const std::filesystem::path& executable, const std::string& scheme,
                                                     const std::string& app_name) {
  return register_scheme_entry(executable, scheme, app_name);
}

std::unique_ptr<Restarter> make_restarter(std::filesystem::path executable, std::vector<std::string> args,
                                          std::function<void()> quit) {
  return std::make_unique<LinuxRestarter>(std::move(executable), std::move(args), std::move(quit));
}

std::unique_ptr<Autostart> make_autostart(const std::string& identifier, const std::filesystem::path& executable) {
  return std::make_unique<LinuxAutostart>(LinuxAutostart::default_dir(), identifier,
                                          std::vector<std::string>{executable.string()});
}

// The window shell opens and copies on Linux.
std::unique_ptr<Opener> make_opener() { return nullptr; }
std::unique_ptr<Clipboard> make_clipboard() { return nullptr; }

namespace {

// The socket "<identifier>.instance" in the private per-user folder. A process started by
// a restart first waits for the instance that is going away to let the socket go.
class PrivateFolderInstance final : public SingleInstance {
 public:
  explicit PrivateFolderInstance(const std::string& identifier) {
    auto dir = LinuxPaths().private_temp_dir();
    if (dir)
      instance_.emplace(*dir, identifier + ".instance", identifier);
    else
      error_ = "single instance: " + dir.error();
  }
  std::expected<bool, std::string> acquire(const std::vector<std::string>& args) override {
    if (!instance_) return std::unexpected(error_);
    wait_for_previous_instance(instance_->socket_path());
    return instance_->acquire(args);
  }
  void on_second_launch(std::function<void(std::vector<std::string>)> callback) override {
    if (instance_) instance_->on_second_launch(std::move(callback));
  }

 private:
  std::optional<LinuxSingleInstance> instance_;
  std::string error_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier) {
  return std::make_unique<PrivateFolderInstance>(identifier);
}

std::unique_ptr<HeadlessLoop> make_headless_loop() { return std::make_unique<LinuxHeadlessLoop>(); }

}  // namespace vesko::platform
