// The tray icon of the Linux shell: an indicator (spoken to over D-Bus) with a menu of
// entries. Main thread only.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko::platform {

class LinuxTray {
 public:
  LinuxTray() = default;
  ~LinuxTray();
  LinuxTray(const LinuxTray&) = delete;
  LinuxTray& operator=(const LinuxTray&) = delete;

  // The icon with its menu entries (id, text) in order, showing `icon_pixbuf` (a
  // GdkPixbuf*, may be null: the generic icon). Clicks on an entry reach `on_menu`. The
  // indicator reports no clicks on the icon itself.
  std::expected<void, std::string> create(const std::vector<std::pair<std::string, std::string>>& entries,
                                          std::string_view tooltip, std::function<void(std::string_view id)> on_menu,
                                          void* icon_pixbuf);

  void* menu() const { return menu_; }  // GtkMenu*, once created
  // Takes the icon off the tray (the menu stays).
  void remove();

 private:
  static void on_item(void* item, void* data);

  void* indicator_ = nullptr;  // AppIndicator*
  void* menu_ = nullptr;       // GtkMenu*
  std::function<void(std::string_view)> handler_;
  std::vector<std::string> ids_;
};

// Whether a session bus can be reached without starting one (GLib would otherwise
// launch a bus daemon for an X11 session that has none).
bool session_bus_reachable();

}  // namespace vesko::platform
