// The application self-update framework: start-up hooks, and an update manager over a
// release feed that checks, downloads and applies a release.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::platform {

struct UpdateRelease {
  std::string version;
  std::string notes;
};

// One manager per feed. Its calls block (network, disk); callers run them on the pool
// for blocking work.
class UpdateManager {
 public:
  virtual ~UpdateManager() = default;
  // No value: the feed lists nothing newer than the running version.
  virtual std::expected<std::optional<UpdateRelease>, std::string> check() = 0;
  // `progress` gets the bytes received so far and the package's size while it arrives.
  virtual std::expected<void, std::string> download(
      const UpdateRelease& release,
      const std::function<void(std::uint64_t received, std::uint64_t total)>& progress) = 0;
  // Normally does not return: starts the framework's updater for the downloaded package
  // (told to wait for this process) and ends the process with code 0.
  virtual std::expected<void, std::string> apply_and_restart(const UpdateRelease& release) = 0;
};

// What the framework is built with: the running version and the routine that unpacks a
// release package (the safe extractor of the assets module, which this layer cannot name).
struct UpdateFrameworkSetup {
  std::string running_version;
  std::function<std::expected<void, std::string>(std::string_view archive, const std::filesystem::path& dest)> extract;
};

class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;

  enum class HookOutcome { Continue, Exit };
  // Step one of start-up: may end the process (hook arguments, a downloaded release being
  // applied). Calls `on_first_run` with the version on the first run after installation.
  virtual HookOutcome run_startup_hooks(const std::vector<std::string>& args,
                                        const std::function<void(const std::string&)>& on_first_run) = 0;

  virtual bool is_installed() const = 0;
  // An update manager reading the HTTP release feed at `feed_url`, with default options
  // and the installed application found the default way.
  virtual std::expected<std::unique_ptr<UpdateManager>, std::string> create_manager(const std::string& feed_url) = 0;
};

}  // namespace vesko::platform
