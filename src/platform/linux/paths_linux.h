// The Linux paths: XDG data folder, a private per-user temporary folder, /proc/self/exe.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace vesko::platform {

class LinuxPaths : public Paths {
 public:
  // Reads the environment through `getenv` (tests pass their own lookup).
  using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
  LinuxPaths();
  explicit LinuxPaths(EnvLookup env);

  // $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the identifier.
  std::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier) const override;
  // $XDG_RUNTIME_DIR when it is a directory owned by this user with no access for others;
  // otherwise <system temp>/vesko-<uid>, created 0700 and checked: a real directory (not a
  // link), owned by this user, no access for group or others.
  std::expected<std::filesystem::path, std::string> private_temp_dir() const override;
  // $XDG_CACHE_HOME (when absolute) or ~/.cache, joined with the identifier; created and
  // checked like the private temporary folder (0700, owned by this user, not a link).
  std::expected<std::filesystem::path, std::string> cache_dir(const std::string& identifier) const override;
  std::optional<std::filesystem::path> executable_path() const override;
  std::optional<std::filesystem::path> resource_dir() const override;

 private:
  std::optional<std::string> env(const char* name) const;
  EnvLookup env_;
};

// Makes sure `dir` is a private directory of the current user (creating it 0700 when it
// is missing, tightening its mode when it is ours). Refuses links, other owners and
// non-directories.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vesko::platform
