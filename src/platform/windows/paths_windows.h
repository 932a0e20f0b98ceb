// The Windows paths: the roaming application data Known Folder, the user's temporary
// folder, the module file name.
#pragma once

#include "platform/paths.h"

namespace vesko::platform {

class WindowsPaths : public Paths {
 public:
  // <FOLDERID_RoamingAppData>\<identifier>.
  std::expected<std::filesystem::path, std::string> app_data_dir(const std::string& identifier) const override;
  // <the user's temporary folder>\vesko, created when missing (the user's temporary folder
  // is private to the user on Windows).
  std::expected<std::filesystem::path, std::string> private_temp_dir() const override;
  // <local application data>\<identifier>\cache, created; not a link.
  std::expected<std::filesystem::path, std::string> cache_dir(const std::string& identifier) const override;
  std::optional<std::filesystem::path> executable_path() const override;
  std::optional<std::filesystem::path> resource_dir() const override;
};

}  // namespace vesko::platform
