/*
 * Turns the start at log-in on or off by writing or deleting one desktop entry file, whose
 * presence is the whole state: enabled looks for the file and does not read it. Enabling writes
 * the entry anew, so changed program arguments take effect only with the next set_enabled(true).
 */
#include "platform/linux/autostart_linux.h"

#include <cstdlib>
#include <system_error>

#include "common/fs.h"

namespace vesko {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters the desktop entry
// format reserves escaped; "%" doubled so no field code is read from a path.
std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      // The entry's string escapes are undone before its quoting, so a dollar sign needs two
      // backslashes in the file: the first pass leaves one, the second a plain "$".
      out += "\\\\";
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n' || c == '\r') {
      // A line break would end the Exec value and make the rest another line of the entry.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

LinuxAutostart::LinuxAutostart(fs::path autostart_dir, std::string id, std::vector<std::string> exec_args)
    : dir_(std::move(autostart_dir)), id_(std::move(id)), exec_args_(std::move(exec_args)) {}

fs::path LinuxAutostart::default_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset, so the folder does not depend on the working
  // directory here.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".config" / "autostart";
}

std::string LinuxAutostart::entry_text() const {
  std::string exec;
  for (const auto& a : exec_args_) {
    if (!exec.empty()) exec += ' ';
    exec += exec_quote(a);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=VESKO\n"
         "Comment=Start when you log in\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> LinuxAutostart::set_enabled(bool enabled) {
  const fs::path path = entry_path();
  if (!enabled) {
    std::error_code ec;
    // A file that is already absent sets no error, so disabling twice succeeds.
    fs::remove(path, ec);
    if (ec) return std::unexpected("could not remove " + path.string() + ": " + ec.message());
    return {};
  }
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected("could not create " + dir_.string() + ": " + ec.message());
  return write_file_atomic(path, entry_text());
}

bool LinuxAutostart::enabled() const {
  std::error_code ec;
  return fs::is_regular_file(entry_path(), ec);
}

}  // namespace vesko
