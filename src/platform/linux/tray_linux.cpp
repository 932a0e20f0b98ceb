#include "platform/linux/tray_linux.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>

#include "platform/linux/paths_linux.h"

namespace vesko::platform {

namespace {

constexpr std::string_view kTrayIndicatorId = "vesko-tray";

void log_line(const std::string& text) {
  std::fprintf(stderr, "shell: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

bool session_bus_reachable() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    const char* runtime = g_get_user_runtime_dir();
    std::error_code ec;
    if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return false;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (err) g_error_free(err);
  if (!bus) return false;
  g_object_unref(bus);
  return true;
}

LinuxTray::~LinuxTray() { remove(); }

void LinuxTray::remove() {
  if (indicator_) g_object_unref(G_OBJECT(indicator_));
  indicator_ = nullptr;
}

void LinuxTray::on_item(void* item, void* data) {
  auto* tray = static_cast<LinuxTray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vesko-id"));
  if (tray && id && tray->handler_) tray->handler_(id);
}

std::expected<void, std::string> LinuxTray::create(const std::vector<std::pair<std::string, std::string>>& entries,
                                                   std::string_view tooltip,
                                                   std::function<void(std::string_view id)> on_menu,
                                                   void* icon_pixbuf) {
  handler_ = std::move(on_menu);
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::unexpected(std::string("tray: cannot create the menu"));
  ids_.clear();
  for (const auto& [id, text] : entries) ids_.push_back(id);
  for (size_t i = 0; i < entries.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(entries[i].second.c_str());
    if (!item) return std::unexpected("tray: cannot create the entry " + entries[i].first);
    g_object_set_data(G_OBJECT(item), "vesko-id", const_cast<char*>(ids_[i].c_str()));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) { on_item(it, data); }), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  // The indicator takes its picture from a file: the built-in icon in the private per-user
  // folder, named by its absolute path (an icon theme path makes the indicator library
  // crash). Without that folder the generic icon is shown.
  std::string icon_name = "application-x-executable";
  auto private_dir = LinuxPaths().private_temp_dir();
  if (icon_pixbuf && private_dir) {
    const std::filesystem::path dir = *private_dir / "vesko-icons";
    if (ensure_private_dir(dir)) {
      GError* err = nullptr;
      if (gdk_pixbuf_save(GDK_PIXBUF(icon_pixbuf), (dir / "vesko-tray.png").c_str(), "png", &err, nullptr))
        icon_name = (dir / "vesko-tray.png").string();
      if (err) g_error_free(err);
    }
  }
  g_object_ref_sink(menu);  // held for as long as the shell runs
  menu_ = menu;
  if (!session_bus_reachable()) {
    // The indicator speaks D-Bus; without a session bus no tray can show it (and the
    // indicator library is not safe to run without one). The menu model stays.
    log_line("tray: no session bus, the tray icon is not shown");
    return {};
  }
  AppIndicator* ind = app_indicator_new(std::string(kTrayIndicatorId).c_str(), icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) return std::unexpected(std::string("tray: cannot create the icon"));
  app_indicator_set_title(ind, std::string(tooltip).c_str());
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  if (indicator_) g_object_unref(G_OBJECT(indicator_));
  indicator_ = ind;
  return {};
}

}  // namespace vesko::platform
