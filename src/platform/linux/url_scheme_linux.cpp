/*
 * Registers a URL scheme for the current user by writing plain text files under the data and
 * config folders. `register_scheme` checks the scheme, writes the desktop entry, with an
 * application id also the D-Bus activation file, and last names the entry as default in
 * mimeapps.list. The quoting helpers and `set_default_application` work on strings alone, so file
 * access stays in `register_scheme`. `show_in_menu` and `set_app_id` must be called before it,
 * since the icon and the id decide what is written and under which file name.
 */
#include "platform/linux/url_scheme_linux.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "common/fs.h"

namespace vesko::platform {
namespace {

// Unset, empty and relative values all count as absent, so the caller falls back to its default
// instead of writing below the working directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// The scheme becomes part of a file name, a MIME type and a mimeapps.list key, so `/`, `=`, `;`,
// spaces and line breaks must not get through.
bool valid_scheme(const std::string& scheme) {
  if (scheme.empty()) return false;
  for (char c : scheme) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Desktop entry values may not hold line breaks; anything else is written as it is.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return out;
}

// The bus reads Exec as a shell would: in double quotes, `"`, `` ` ``, `$` and `\` escaped
// (no field codes, so `%` stays).
std::string dbus_exec_quote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string desktop_exec_quote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '%') {
      // A single `%` would start a field code such as `%u`; `/opt/50%/app` becomes
      // `"/opt/50%%/app"`.
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// Copies the text line by line and puts the entry in at one of four places: over an earlier line
// for the type, before the header that ends the group, at the end of the text, or in a new group.
// `written` keeps it to one entry.
std::string set_default_application(const std::string& mimeapps, const std::string& mime,
                                    const std::string& desktop_id) {
  std::vector<std::string> lines;
  std::istringstream in(mimeapps);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  const std::string entry = mime + "=" + desktop_id;
  const std::string group = "[Default Applications]";
  std::vector<std::string> out;
  bool in_group = false, seen_group = false, written = false;
  for (const auto& line : lines) {
    const bool is_header = !line.empty() && line.front() == '[';
    if (is_header) {
      // The next header ends the group, so this is the last chance to add a missing entry inside
      // it.
      if (in_group && !written) {
        out.push_back(entry);
        written = true;
      }
      in_group = line == group;
      seen_group = seen_group || in_group;
      out.push_back(line);
      continue;
    }
    // The `=` is part of the match, so setting `x-scheme-handler/ab` leaves a line for
    // `x-scheme-handler/abc` alone. Further lines for the same type are dropped.
    if (in_group && line.rfind(mime + "=", 0) == 0) {
      if (!written) out.push_back(entry);
      written = true;
      continue;
    }
    out.push_back(line);
  }
  // No header followed the group, so the loop ended without adding the entry.
  if (in_group && !written) {
    out.push_back(entry);
    written = true;
  }
  if (!seen_group) {
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.push_back(group);
    out.push_back(entry);
  }
  std::string text;
  for (const auto& l : out) text += l + "\n";
  return text;
}

LinuxUrlSchemeRegistrar::LinuxUrlSchemeRegistrar(std::filesystem::path data_home, std::filesystem::path config_home,
                                                 std::filesystem::path executable)
    : data_home_(std::move(data_home)), config_home_(std::move(config_home)), executable_(std::move(executable)) {}

std::optional<LinuxUrlSchemeRegistrar> LinuxUrlSchemeRegistrar::from_environment(std::filesystem::path executable) {
  auto home = absolute_env("HOME");
  auto data = absolute_env("XDG_DATA_HOME");
  auto config = absolute_env("XDG_CONFIG_HOME");
  if (!data && home) data = *home / ".local" / "share";
  if (!config && home) config = *home / ".config";
  // Without a usable HOME, both XDG variables must be set.
  if (!data || !config) return std::nullopt;
  return LinuxUrlSchemeRegistrar(*data, *config, std::move(executable));
}

std::filesystem::path LinuxUrlSchemeRegistrar::desktop_file(const std::string& scheme) const {
  if (!app_id_.empty()) return data_home_ / "applications" / (app_id_ + ".desktop");
  return data_home_ / "applications" / (scheme + "-handler.desktop");
}

// Needs a non-empty `app_id_`; `register_scheme` checks that before calling.
std::filesystem::path LinuxUrlSchemeRegistrar::dbus_service_file() const {
  return data_home_ / "dbus-1" / "services" / (app_id_ + ".service");
}

std::expected<void, std::string> LinuxUrlSchemeRegistrar::register_scheme(const std::string& scheme,
                                                                          const std::string& description) {
  if (!valid_scheme(scheme)) return std::unexpected("invalid URL scheme '" + scheme + "'");
  const auto desktop = desktop_file(scheme);
  std::error_code ec;
  std::filesystem::create_directories(desktop.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + desktop.parent_path().string() + ": " + ec.message());

  const std::string mime = "x-scheme-handler/" + scheme;
  std::string entry;
  entry += "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=VESKO\n";
  entry += "Comment=" + one_line(description) + "\n";
  // `%u` stays outside the quoted path, where the launcher replaces it with the URL.
  entry += "Exec=" + desktop_exec_quote(executable_.string()) + " %u\n";
  entry += "MimeType=" + mime + ";\n";
  if (icon_) {
    entry += "Icon=" + one_line(icon_->string()) + "\n";
    entry += "Categories=Game;Utility;\n";
  } else {
    entry += "NoDisplay=true\n";
  }
  entry += "Terminal=false\n";
  if (!app_id_.empty()) entry += "DBusActivatable=true\n";
  if (auto w = write_file_atomic(desktop, entry, 0644); !w) return std::unexpected(w.error());
  if (!app_id_.empty()) {
    // Started by the bus, the program has no arguments: the URLs come as the Open call.
    const auto service = dbus_service_file();
    std::filesystem::create_directories(service.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + service.parent_path().string() + ": " + ec.message());
    const std::string text =
        "[D-BUS Service]\nName=" + app_id_ + "\nExec=" + dbus_exec_quote(executable_.string()) + "\n";
    if (auto w = write_file_atomic(service, text, 0644); !w) return std::unexpected(w.error());
    // The entry of earlier versions would compete for the scheme.
    std::filesystem::remove(data_home_ / "applications" / (scheme + "-handler.desktop"), ec);
  }

  // Whether the removal above worked doesn't matter; this call sets `ec` anew.
  std::filesystem::create_directories(config_home_, ec);
  if (ec) return std::unexpected("cannot create " + config_home_.string() + ": " + ec.message());
  std::string current;
  if (path_exists(mimeapps_file())) {
    auto text = read_file(mimeapps_file());
    if (!text) return std::unexpected(text.error());  // never replace a file we could not read
    current = std::move(*text);
  }
  const std::string updated = set_default_application(current, mime, desktop.filename().string());
  // Registration runs on every start, so an unchanged file is not rewritten.
  if (updated == current) return {};
  if (auto w = write_file_atomic(mimeapps_file(), updated, 0644); !w) return std::unexpected(w.error());
  return {};
}

}  // namespace vesko::platform
