/*
 * Decides which shell operations a page may call, from a table built out of fixed groups of names.
 * build_page_permissions() joins group and operation into keys such as "window:close" and stores
 * the grants under them; allows() looks a key up and compares the window label and the page's
 * origin with each grant. Whatever is not listed is refused. File paths and addresses have scope
 * lists of their own, which are checked separately from the operation.
 */
#include "context/permissions.h"

#include <algorithm>
#include <initializer_list>

namespace vesko {

namespace {

// One row of the table below. The name becomes the part of the key before the colon, so it must
// not contain a colon itself, or permission_group() would cut the key too early.
struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> operations;
};

// Operation names by group, as this shell names them.
const Group kGroups[] = {
    {"app", {"bundle-type", "identifier", "name", "version", "shell-version", "register-listener", "remove-listener"}},
    {"event", {"emit", "emit-to", "listen", "unlisten"}},
    {"window",
     {"available-monitors",
      "close",
      "current-monitor",
      "cursor-position",
      "get-all-windows",
      "hide",
      "inner-position",
      "inner-size",
      "internal-toggle-maximize",
      "is-always-on-top",
      "is-closable",
      "is-decorated",
      "is-enabled",
      "is-focused",
      "is-fullscreen",
      "is-maximizable",
      "is-maximized",
      "is-minimizable",
      "is-minimized",
      "is-resizable",
      "is-visible",
      "maximize",
      "minimize",
      "monitor-from-point",
      "outer-position",
      "outer-size",
      "primary-monitor",
      "scale-factor",
      "set-always-on-top",
      "set-focus",
      "set-ignore-cursor-events",
      "set-position",
      "set-size",
      "show",
      "start-dragging",
      "theme",
      "title",
      "toggle-maximize",
      "unmaximize"}},
    {"webview",
     {"create-webview-window", "get-all-webviews", "internal-toggle-devtools", "webview-position", "webview-size"}},
    {"menu",
     {"append",
      "create-default",
      "get",
      "insert",
      "is-checked",
      "is-enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove-at",
      "set-accelerator",
      "set-as-app-menu",
      "set-as-help-menu-for-macos",
      "set-as-window-menu",
      "set-as-windows-menu-for-macos",
      "set-checked",
      "set-enabled",
      "set-icon",
      "set-text",
      "text"}},
    {"tray",
     {"get-by-id", "new", "remove-by-id", "set-icon", "set-icon-as-template", "set-menu", "set-show-menu-on-left-click",
      "set-temp-dir-path", "set-title", "set-tooltip", "set-visible"}},
    {"image", {"from-bytes", "from-path", "new", "rgba", "size"}},
    {"path", {"basename", "dirname", "extname", "is-absolute", "join", "normalize", "resolve", "resolve-directory"}},
    {"resources", {"close"}},
    {"deep-link", {"get-current"}},
    {"dialog", {"message", "open", "save"}},
    {"fs",
     {"exists", "mkdir", "read-dir", "read-file", "read-text-file", "read-text-file-lines", "read-text-file-lines-next",
      "scope-app-index", "scope-app-recursive"}},
    {"http", {"fetch", "fetch-cancel", "fetch-cancel-body", "fetch-read-body", "fetch-send"}},
    {"notification",
     {"batch", "cancel", "check-permissions", "create-channel", "delete-channel", "get-active", "get-pending",
      "is-permission-granted", "list-channels", "notify", "permission-state", "register-action-types",
      "register-listener", "remove-active", "request-permission", "show"}},
    {"process", {"exit", "restart"}},
    {"shell", {"open"}},
};

// Operations listed twice with the same grant; the second grant changes nothing.
constexpr std::string_view kTwiceGranted[] = {"event:emit", "event:emit-to", "event:listen", "event:unlisten",
                                              "window:is-maximized"};

}  // namespace

// Matches the whole label, not a part of it. Only the latest star is remembered, because giving an
// earlier one more characters could not help once the text between them has matched.
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with '*' only.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so a star in the pattern acts as a wildcard even when
    // the label has a star at that place. It starts out matching nothing: `mark` is where the text
    // after it is first tried.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and tries the rest again. With "a*c" and "abcbc" the
      // c at index 2 matches too early; the next mismatch goes back to the star, which then grows
      // to "bcb", and the last c completes the match.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Label characters are used up here, so only trailing stars may remain: "dash*" accepts "dash",
  // while "dash*x" does not.
  return p == pattern.size();
}

// A denied operation is refused whatever its grants say. Otherwise one single grant has to fit
// both the origin and the window; an origin from one grant and a label from another do not add up.
bool PagePermissions::allows(std::string_view operation, std::string_view window_label, PageOrigin origin) const {
  if (std::find(denied.begin(), denied.end(), operation) != denied.end()) return false;
  auto it = grants.find(operation);
  if (it == grants.end()) return false;
  for (const auto& g : it->second) {
    if (g.context != origin) continue;
    for (const auto& pattern : g.windows)
      if (window_pattern_matches(pattern, window_label)) return true;
  }
  return false;
}

// The deny list is read first, so a path on both lists is refused. Paths are compared byte for
// byte, without wildcards or normalising, so the caller must spell them as the lists do.
bool PagePermissions::file_path_in_scope(std::string_view path) const {
  for (const auto& d : fs_scope.deny)
    if (d == path) return false;
  for (const auto& a : fs_scope.allow)
    if (a == path) return true;
  return false;
}

// The whole address has to equal an entry; a listed address does not cover longer ones that start
// with it.
bool PagePermissions::http_url_in_scope(std::string_view url) const {
  return std::find(http_scope.begin(), http_scope.end(), url) != http_scope.end();
}

PagePermissions build_page_permissions() {
  PagePermissions p;
  // The labels are those of window_table(). None has a star, so each matches only itself, and a
  // new window gets no operation until its label is added here.
  const PermissionGrant grant{{"dashboard", "overlay", "splash", "updater"}, {}, PageOrigin::Local, false};
  for (const auto& group : kGroups)
    for (auto op : group.operations) p.grants[std::string(group.name) + ":" + std::string(op)].push_back(grant);
  // Adds an equal second grant to keys that exist already; allows() stops at the first that fits,
  // so the answer stays the same. A name missing from kGroups would become a new permission here.
  for (auto op : kTwiceGranted) p.grants[std::string(op)].push_back(grant);
  return p;
}

// Compares the full text before the first colon, so "app" finds "app:name" but no group that
// merely starts with "app". The keys are copied, and an unknown group gives an empty list.
std::vector<std::string> permission_group(const PagePermissions& permissions, std::string_view group) {
  std::vector<std::string> out;
  for (const auto& [key, grants] : permissions.grants) {
    auto colon = key.find(':');
    if (colon != std::string::npos && std::string_view(key).substr(0, colon) == group) out.push_back(key);
  }
  return out;
}

// Takes no account of grants, origin or window; those are the business of allows().
bool operation_exposed_to_pages(std::string_view operation) {
  return operation == kOpEventListen || operation == kOpEventUnlisten;
}

}  // namespace vesko
