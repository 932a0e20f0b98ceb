// The sign-in URL scheme on Linux: a desktop entry that opens the scheme's URLs with this
// executable, made the default handler of "x-scheme-handler/<scheme>" for the current user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace vesko::platform {

class LinuxUrlSchemeRegistrar : public UrlSchemeRegistrar {
 public:
  // `data_home` and `config_home` are $XDG_DATA_HOME and $XDG_CONFIG_HOME (or their
  // defaults); `executable` is the program the URLs are handed to.
  LinuxUrlSchemeRegistrar(std::filesystem::path data_home, std::filesystem::path config_home,
                          std::filesystem::path executable);
  // From the environment: $XDG_DATA_HOME / $XDG_CONFIG_HOME when absolute, else under $HOME.
  static std::optional<LinuxUrlSchemeRegistrar> from_environment(std::filesystem::path executable);

  // Writes (again, on every start) "<data>/applications/<scheme>-handler.desktop" and the
  // default-application line in "<config>/mimeapps.list"; other lines are kept. With an
  // application id the entry is "<data>/applications/<app id>.desktop", D-Bus activatable,
  // with its activation file "<data>/dbus-1/services/<app id>.service": a desktop that
  // opens a URL this way calls the running instance's Open (or starts the program without
  // arguments first), so the URL with its tokens is never a process argument.
  std::expected<void, std::string> register_scheme(const std::string& scheme, const std::string& description) override;

  // The entry is then also the application's menu entry, with this icon (installed copies).
  void show_in_menu(std::filesystem::path icon) { icon_ = std::move(icon); }
  // The D-Bus name the running instance owns ("com.vesko.overlay"); empty: none.
  void set_app_id(std::string app_id) { app_id_ = std::move(app_id); }

  std::filesystem::path desktop_file(const std::string& scheme) const;
  std::filesystem::path dbus_service_file() const;
  std::filesystem::path mimeapps_file() const { return config_home_ / "mimeapps.list"; }

 private:
  std::filesystem::path data_home_;
  std::filesystem::path config_home_;
  std::filesystem::path executable_;
  std::optional<std::filesystem::path> icon_;
  std::string app_id_;
};

// A path as one argument of a desktop entry's Exec key: in double quotes, with `"`, `` ` ``,
// `$` and `\` escaped by a backslash and `%` doubled.
std::string desktop_exec_quote(const std::string& path);

// `mimeapps` with "<mime>=<desktop_id>" set in its [Default Applications] group (the group
// is added when missing; an earlier line for the same type is replaced).
std::string set_default_application(const std::string& mimeapps, const std::string& mime,
                                    const std::string& desktop_id);

}  // namespace vesko::platform
