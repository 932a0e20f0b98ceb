// The update framework: start-up hooks, check, download and apply.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesko::platform {

struct UpdateRelease {
  std::string version;
  std::string notes;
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
  virtual std::expected<std::optional<UpdateRelease>, std::string> check(const std::string& feed_url) = 0;
  virtual std::expected<void, std::string> download(const UpdateRelease& release,
                                                    const std::function<void(int)>& progress) = 0;
  virtual std::expected<void, std::string> apply_and_restart(const UpdateRelease& release) = 0;
};

}  // namespace vesko::platform
