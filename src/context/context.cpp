/*
 * Assembles the Context from build-time constants, the fixed window table and a version text. The
 * version is the one input that can be refused: build_app_context() hands its error back, while
 * generate_app_context() ends the process with it. The page table, permissions and window icon
 * stay null here and are set afterwards by attach_shell_parts().
 */
#include "context/context.h"

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "context/app_config.h"
#include "context/auth_scheme.h"

namespace vesko {

namespace {

WindowConfig make_window(std::string label, std::string url, std::string title, double w, double h) {
  WindowConfig c;
  c.label = std::move(label);
  c.url = std::move(url);
  c.title = std::move(title);
  c.width = w;
  c.height = h;
  return c;
}

// The order of the push_back calls is the creation order that window_table() promises.
std::vector<WindowConfig> make_window_table() {
  std::vector<WindowConfig> t;

  auto splash = make_window("splash", "splash.html", "VESKO", 480, 560);
  splash.center = true;
  splash.focus = true;
  splash.visible = true;
  splash.background = "#0c0c10";
  t.push_back(std::move(splash));

  auto dashboard = make_window("dashboard", "dashboard/index.html", "VESKO", 1200, 780);
  dashboard.min_width = 900;
  dashboard.min_height = 600;
  dashboard.center = true;
  dashboard.resizable = true;
  dashboard.background = "#16161a";
  t.push_back(std::move(dashboard));

  auto overlay = make_window("overlay", "index.html", "VESKO", 720, 900);
  overlay.x = 800;
  overlay.y = 10;
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.shadow = false;
  t.push_back(std::move(overlay));

  auto updater = make_window("updater", "updater/index.html", "VESKO Updater", 480, 520);
  updater.center = true;
  updater.background = "#111113";
  updater.create = false;  // made by the updater module on the first download
  t.push_back(std::move(updater));

  return t;
}

}  // namespace

// Built on the first call, which the language makes safe across threads, and shared by reference
// from then on.
const std::vector<WindowConfig>& window_table() {
  static const std::vector<WindowConfig> table = make_window_table();
  return table;
}

// The first match wins. The pointer refers into `windows`, so it is valid only while that vector
// is not changed and the Context lives.
const WindowConfig* Context::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

// Each level is checked before it is entered, so a setting of another shape gives an empty list
// instead of an exception, and entries that are not strings are skipped.
std::vector<std::string> Context::deep_link_schemes() const {
  std::vector<std::string> out;
  if (!deep_link.is_object()) return out;
  auto desktop = deep_link.find("desktop");
  if (desktop == deep_link.end() || !desktop->is_object()) return out;
  auto schemes = desktop->find("schemes");
  if (schemes == desktop->end() || !schemes->is_array()) return out;
  for (const auto& s : *schemes)
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

std::expected<Context, std::string> build_app_context(std::string_view version_text) {
  auto version = SemVer::parse(version_text);
  // Leaves before anything is filled in, so a caller never receives a partly built Context.
  if (!version) return std::unexpected(version.error());
  Context c;
  c.identifier = VESKO_CONFIG_IDENTIFIER;
  c.product_name = VESKO_CONFIG_PRODUCT_NAME;
  // Copies product_name, which therefore has to be set first.
  c.package = PackageInfo{c.product_name, std::move(*version), ""};
  c.frontend_dist = "src-ui";
  // A copy: changing this Context's windows leaves the shared table as it is.
  c.windows = window_table();
  c.deep_link = Json{{"desktop", Json{{"schemes", Json::array({std::string(kAuthScheme)})}}}};
  c.with_global_shell_api = true;
  return c;
}

std::expected<Context, std::string> build_app_context() { return build_app_context(configured_version()); }

Context generate_app_context() {
  auto c = build_app_context();
  // The dereference below relies on end_process() not returning.
  if (!c) end_process(c.error());
  return std::move(*c);
}

}  // namespace vesko
