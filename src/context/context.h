// The built-in application configuration: identity, the windows the shell creates at
// start-up, and the plug-in settings. Fixed at build time; nothing changes it at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "context/semver.h"
#include "platform/window_config.h"

namespace vesko {

struct PackageInfo {
  std::string name;  // the product name
  SemVer version;
  std::string authors;  // empty
};

// Filled by the desktop shell's parts of the configuration (the generated page table, the
// page permissions, the decoded window icon); declared here so the Context can carry them.
struct EmbeddedPages;
struct PagePermissions;
struct WindowIcon;

struct Context {
  std::string identifier;    // "com.vesko.overlay"
  std::string product_name;  // "VESKO"
  PackageInfo package;
  std::string frontend_dist;          // "src-ui"
  std::vector<WindowConfig> windows;  // in creation order
  Json deep_link;                     // the deep-link plug-in setting {"desktop": {"schemes": [...]}}
  bool with_global_shell_api = true;

  std::shared_ptr<const EmbeddedPages> pages;
  std::shared_ptr<const PagePermissions> permissions;
  std::shared_ptr<const WindowIcon> default_window_icon;

  // The window with this label, when the table has one.
  const WindowConfig* window(std::string_view label) const;
  // The URL schemes listed for the desktop by the deep-link setting.
  std::vector<std::string> deep_link_schemes() const;
};

// The window table: splash, dashboard, overlay, updater, in creation order.
const std::vector<WindowConfig>& window_table();

// The built-in version (app.config.json, or the build's override), as text.
const char* configured_version();

// Builds the configuration; fails when the built-in version is not a semantic version.
std::expected<Context, std::string> build_app_context(std::string_view version_text);
std::expected<Context, std::string> build_app_context();

// Builds the configuration or ends the process at once with the failure's message.
Context generate_app_context();

}  // namespace vesko
