// The page permissions: which of the shell's own operations a page may call. Fixed at
// build time as one grant table and checked on every page call. The system's commands
// are outside this table: each names the windows whose pages may call it where it is
// registered (CommandSpec::windows in common/command_registry.h), and the dispatcher
// refuses a call from any other window.
//
// The Linux shell exposes only three operations to pages: the command call and event
// listen / unlisten. The rest of the table is kept as data and checked, but no page can
// reach those operations.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

// Where the calling page comes from: served by the system itself, or a remote address.
enum class PageOrigin { Local, Remote };

struct PermissionGrant {
  std::vector<std::string> windows;   // window label patterns ("*" matches any run of characters)
  std::vector<std::string> webviews;  // none
  PageOrigin context = PageOrigin::Local;
  bool has_scope = false;  // no grant carries a command scope

  bool operator==(const PermissionGrant&) const = default;
};

// The one global scope of the file-system operations: empty allow and deny lists.
struct FileSystemScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PagePermissions {
  // Operation key ("group:operation") to its grants, in the order they were added.
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> grants;
  std::vector<std::string> denied;  // none
  FileSystemScope fs_scope;
  std::vector<std::string> http_scope;  // no address is granted

  // Allowed when the operation has a grant whose window patterns match `window_label` and
  // whose context matches `origin`. Unknown operations and unknown windows are refused.
  bool allows(std::string_view operation, std::string_view window_label, PageOrigin origin) const;
  // Whether a granted file-system operation may touch `path` (never: no path is in scope).
  bool file_path_in_scope(std::string_view path) const;
  // Whether a granted HTTP operation may reach `url` (never: no address is in scope).
  bool http_url_in_scope(std::string_view url) const;
};

// Operation keys of the three operations a page can reach through the bridge.
inline constexpr std::string_view kOpEventListen = "event:listen";
inline constexpr std::string_view kOpEventUnlisten = "event:unlisten";

// The built-in grant table: 139 operations, each granted to the windows dashboard,
// overlay, splash and updater for local pages only.
PagePermissions build_page_permissions();

// The operation keys of one group of the built-in table ("window", "event", "fs", ...).
std::vector<std::string> permission_group(const PagePermissions& permissions, std::string_view group);

// True for the operations the shell hands to pages at all (listen, unlisten); every
// other granted operation stays unreachable from a page.
bool operation_exposed_to_pages(std::string_view operation);

// Whether a window pattern matches a label; "*" matches any run of characters.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace vesko
