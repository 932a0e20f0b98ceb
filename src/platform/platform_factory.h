// The platform services of the running OS, built by one set of functions implemented once
// per OS (platform/<os>/platform_factory_<os>.cpp). The composition root builds every
// platform service through these and names no OS class.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/headless_loop.h"
#include "platform/installer_launcher.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/restarter.h"
#include "platform/secret_protector.h"
#include "platform/update_framework.h"

namespace vesko::platform {

// Where the engine's pipe may live and which process may serve it.
struct EngineChannelPlace {
  // The private per-user folder (absent: `private_dir_error` says why).
  std::optional<std::filesystem::path> private_dir;
  std::string private_dir_error;
  // The process id of the engine this process started, when one runs.
  std::function<std::optional<unsigned long>()> engine_pid;
};

// The engine's process spawner, its pipe connector and what its environment gains.
struct EngineChannel {
  std::shared_ptr<ProcessSpawner> spawner;
  // Null when no pipe can be connected; `error` says why.
  std::shared_ptr<PipeConnector> pipes;
  std::vector<std::pair<std::string, std::string>> child_env;
  std::string error;
};

// Process-wide settings made first on every start (a write to a closed pipe answers an
// error instead of ending the process).
void prepare_process();

// The command line as UTF-8, the program path first. On Windows it is read from the system
// in UTF-16 (`argv` holds it in the ANSI code page there, which loses characters).
std::vector<std::string> process_arguments(int argc, char** argv);

std::unique_ptr<Paths> make_paths();
std::unique_ptr<ProcessProbe> make_process_probe();
std::unique_ptr<UpdateFramework> make_update_framework(UpdateFrameworkSetup setup);
// `request_exit` asks the application to end once the installer runs; it answers whether
// the request was taken.
std::unique_ptr<InstallerLauncher> make_installer_launcher(std::function<bool()> request_exit);
std::shared_ptr<SecretProtector> make_secret_protector(const std::filesystem::path& app_data_dir);
EngineChannel make_engine_channel(const EngineChannelPlace& place);

// Registers the sign-in URL scheme for the current user, naming the application `app_name`.
std::expected<void, std::string> register_url_scheme(const std::filesystem::path& executable, const std::string& scheme,
                                                     const std::string& app_name);

// Starts the application again with `args`; `quit` ends this one. Null where this OS has
// no restart.
std::unique_ptr<Restarter> make_restarter(std::filesystem::path executable, std::vector<std::string> args,
                                          std::function<void()> quit);
// The user's start-at-login entry. Null where this OS has none.
std::unique_ptr<Autostart> make_autostart(const std::string& identifier, const std::filesystem::path& executable);

// The desktop services of a process without the window shell. Null where only the window
// shell provides them.
std::unique_ptr<Opener> make_opener();
std::unique_ptr<Clipboard> make_clipboard();
// One running process per user, named by `identifier`.
std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier);
// The wait of a process without windows (platform/headless_loop.h); the system's requests
// to end the process are held for it from here on.
std::unique_ptr<HeadlessLoop> make_headless_loop();

}  // namespace vesko::platform
