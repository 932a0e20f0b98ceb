// A stand-in for the desktop's tray host, for tests: owns org.kde.StatusNotifierWatcher on
// the session bus (DBUS_SESSION_BUS_ADDRESS), records the items that register, and reads
// and clicks an item's menu over com.canonical.dbusmenu as a panel would.
//
// Standard output gets one JSON object per line:
//   {"event":"ready"}                                   the watcher's name is owned
//   {"event":"registered","service":..,"path":..}       an item registered
//   {"event":"item",...}                                answer to "item"
//   {"event":"menu","entries":[{"id":..,"label":..,"enabled":..,"visible":..}]}
//   {"event":"clicked","id":..,"label":..}              answer to "click <label>"
//   {"event":"error","message":..}                      a command that failed
// Standard input takes one command per line: "item", "menu", "click <label>". The peer
// ends on the end of its input, SIGTERM or SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"

namespace {

using vesko::Json;

// GDBus checks incoming calls against this XML before on_method sees them, so the "(&s)" unpacking
// there relies on the argument types declared here. A new method or property needs an entry here
// as well as a branch in its handler.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The two parts are joined with nothing between them for the signal and the property: ":1.7" and
// "/StatusNotifierItem" give ":1.7/StatusNotifierItem".
struct Item {
  // When the caller registers with a name instead of a path, this holds that name as given, so it
  // may also be a well-known name.
  std::string service;  // the unique bus name of the item's owner
  std::string path;     // the item's object path
};

struct Peer {
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  // In order of registration. Commands address the last entry; entries are never removed, even
  // when their owner leaves the bus.
  std::vector<Item> items;
  // Input read so far that has no newline yet; on_stdin completes it on a later read.
  std::string pending_line;
};

void say(const Json& j) {
  const std::string line = vesko::to_json(j) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // A piped stdout is fully buffered, so without the flush a test waiting for this line could wait
  // until the peer exits.
  std::fflush(stdout);
}

void say_error(const std::string& message) { say(Json{{"event", "error"}, {"message", message}}); }

// Runs from the main loop, on the same thread as the commands, so the item list needs no lock.
// Each branch must answer the invocation exactly once, because answering also gives up the
// reference to it.
void on_method(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = nullptr;
    // The "&" borrows the string from params instead of copying it; the assignments to item below
    // make the copies that outlive the call.
    g_variant_get(params, "(&s)", &arg);
    // An object path names an item on the caller's connection; a bus name, the standard path.
    Item item;
    if (arg && arg[0] == '/') {
      item.service = sender;
      item.path = arg;
    } else {
      // With the argument "org.example.App" the item becomes that name plus the standard path.
      // With "/org/app/Item" the other branch takes the sender's unique name and that path.
      item.service = arg ? arg : sender;
      item.path = "/StatusNotifierItem";
    }
    peer->items.push_back(item);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string full = item.service + item.path;
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
    say(Json{{"event", "registered"}, {"path", item.path}, {"service", item.service}});
    return;
  }
  if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

// The value returned is a new one that GDBus takes over, so nothing is freed here.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& it : peer->items) g_variant_builder_add(&b, "s", (it.service + it.path).c_str());
    return g_variant_builder_end(&b);
  }
  // The peer itself plays the host, so this is true from the start, whether or not
  // RegisterStatusNotifierHost was called.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return nullptr;
}

// One property of the newest item, or nullptr.
GVariant* item_property(Peer& peer, const char* name) {
  if (peer.items.empty()) return nullptr;
  const Item& it = peer.items.back();
  GError* err = nullptr;
  // Blocks for up to 5000 ms. The main loop does not dispatch meanwhile, so no registration can
  // change the item list during the wait. Requiring "(v)" turns a reply of another shape into an
  // error instead of a bad unpack below.
  GVariant* r =
      g_dbus_connection_call_sync(peer.bus, it.service.c_str(), it.path.c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!r) {
    if (err) g_error_free(err);
    return nullptr;
  }
  GVariant* v = nullptr;
  // Takes the value out of its variant box with a reference of its own, so it survives the release
  // of r; the caller must unref it.
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

// Returns an empty string when there is no item, the call fails or the value is not text, so
// callers cannot tell these apart from a property that is really empty.
std::string string_property(Peer& peer, const char* name) {
  GVariant* v = item_property(peer, name);
  if (!v) return {};
  std::string out;
  // Both types are accepted because Menu is an object path while Id, Status and Title are plain
  // strings.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

// The defaults stand for properties the menu leaves out: dbusmenu omits values that equal their
// default, so an entry without "enabled" is enabled.
struct Entry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string type;
};

// The top level of the item's menu, read as a host does: AboutToShow, then GetLayout.
bool read_menu(Peer& peer, std::vector<Entry>& out, std::string& error) {
  const std::string menu_path = string_property(peer, "Menu");
  // An empty path has two causes; the item list tells which message fits. This check also makes
  // the back() below valid.
  if (menu_path.empty()) {
    error = peer.items.empty() ? "no item has registered" : "the item has no menu";
    return false;
  }
  // The reference stays valid across the blocking calls because on_method, which could grow the
  // vector, runs only from the main loop.
  const std::string& service = peer.items.back().service;
  GError* err = nullptr;
  GVariant* about =
      g_dbus_connection_call_sync(peer.bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "AboutToShow",
                                  g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  // The answer is dropped and a failure is tolerated, since the layout can be read without it. The
  // error is still cleared, because err must be null before it is passed to the next call.
  if (about) g_variant_unref(about);
  if (err) g_clear_error(&err);
  // "^as" expects a null-terminated array; an empty list asks GetLayout for all properties.
  const gchar* no_props[] = {nullptr};
  // Parent 0 is the menu's root and depth -1 asks for all levels, though only the root's direct
  // children are used below.
  GVariant* r =
      g_dbus_connection_call_sync(peer.bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, no_props), G_VARIANT_TYPE("(u(ia{sv}av))"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!r) {
    error = std::string("GetLayout failed: ") + (err ? err->message : "no answer");
    if (err) g_error_free(err);
    return false;
  }
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
  // The root is (id, properties, children), so index 2 is the array of children.
  GVariant* children = g_variant_get_child_value(root, 2);
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child travels as a variant inside the "av" array and has to be unboxed before its
    // fields can be read.
    GVariant* child = g_variant_get_variant(boxed);
    Entry e;
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* sub = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &sub);
    e.id = id;
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const gchar* label = nullptr;
    // The "&s" lookups borrow text owned by props, so the copy into the entry must come before
    // props is released. A missing key leaves the entry's default in place.
    if (g_variant_dict_lookup(&dict, "label", "&s", &label)) e.label = label;
    gboolean flag = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) e.enabled = flag;
    flag = TRUE;
    if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) e.visible = flag;
    const gchar* type = nullptr;
    if (g_variant_dict_lookup(&dict, "type", "&s", &type)) e.type = type;
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(sub);
    g_variant_unref(child);
    g_variant_unref(boxed);
    out.push_back(std::move(e));
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(r);
  return true;
}

// Runs one complete line, without its newline, and prints one JSON object for it, an answer or an
// error.
void command(Peer& peer, const std::string& line) {
  if (line == "item") {
    if (peer.items.empty()) return say_error("no item has registered");
    say(Json{{"event", "item"},
             {"id", string_property(peer, "Id")},
             {"menu", string_property(peer, "Menu")},
             {"status", string_property(peer, "Status")},
             {"title", string_property(peer, "Title")}});
    return;
  }
  // rfind with position 0 can match only at the start, so this is a prefix test. Both commands
  // read the menu afresh, so a click uses the ids of the current layout.
  if (line == "menu" || line.rfind("click ", 0) == 0) {
    std::vector<Entry> entries;
    std::string error;
    if (!read_menu(peer, entries, error)) return say_error(error);
    if (line == "menu") {
      Json list = Json::array();
      for (const auto& e : entries) {
        // Separators are left out of the listing only; they remain in entries.
        if (e.type == "separator") continue;
        list.push_back(Json{{"enabled", e.enabled}, {"id", e.id}, {"label", e.label}, {"visible", e.visible}});
      }
      say(Json{{"entries", list}, {"event", "menu"}});
      return;
    }
    // Skips the 6 characters of "click "; the rest is kept whole, so "click Open File" looks for
    // "Open File".
    const std::string label = line.substr(6);
    for (const auto& e : entries) {
      // The comparison is exact and the first match wins when labels repeat. Only the top level is
      // searched, and the enabled and visible flags are not consulted.
      if (e.label != label) continue;
      const std::string menu_path = string_property(peer, "Menu");
      GError* err = nullptr;
      GVariant* r = g_dbus_connection_call_sync(peer.bus, peer.items.back().service.c_str(), menu_path.c_str(),
                                                "com.canonical.dbusmenu", "Event",
                                                g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      // An entry that ends the item's program ("Quit") may take its answer along: the
      // click was delivered all the same.
      const bool gone = !r && err && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
      if (!r && !gone) {
        say_error(std::string("Event failed: ") + (err ? err->message : "no answer"));
        if (err) g_error_free(err);
        return;
      }
      if (r) g_variant_unref(r);
      if (err) g_error_free(err);
      // "answered" is false when the program left without replying, which lets a test tell the two
      // outcomes apart.
      say(Json{{"answered", !gone}, {"event", "clicked"}, {"id", e.id}, {"label", e.label}});
      return;
    }
    return say_error("no menu entry \"" + label + "\"");
  }
  say_error("unknown command: " + line);
}

// Collects input and runs the complete lines. Reads may split lines anywhere: "menu\ncli" runs
// "menu" and keeps "cli", and a following "ck Quit\n" then completes "click Quit".
gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  char buf[512];
  gsize got = 0;
  GIOStatus st = G_IO_STATUS_NORMAL;
  if (cond & G_IO_IN) st = g_io_channel_read_chars(ch, buf, sizeof buf, &got, nullptr);
  if (got > 0) {
    peer->pending_line.append(buf, got);
    for (auto nl = peer->pending_line.find('\n'); nl != std::string::npos; nl = peer->pending_line.find('\n')) {
      std::string line = peer->pending_line.substr(0, nl);
      // The line is removed before it runs, so the next find starts at the text after it.
      peer->pending_line.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) command(*peer, line);
    }
    return TRUE;
  }
  // Nothing was there to read after all; the watch stays. Whatever else arrives here with no
  // bytes, such as end of file, a read error or a hang-up without data, ends the loop.
  if (st == G_IO_STATUS_AGAIN) return TRUE;
  g_main_loop_quit(peer->loop);  // end of input
  return FALSE;
}

// g_unix_signal_add calls this from the main loop and not inside the signal handler, so ordinary
// GLib calls are allowed here.
gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<Peer*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  Peer peer;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::fprintf(stderr, "tray_peer: DBUS_SESSION_BUS_ADDRESS is not set\n");
    return 2;
  }
  GError* err = nullptr;
  // Opens a private connection to the given address. The message bus flag makes GLib perform the
  // Hello handshake, which gives the peer its unique name.
  peer.bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!peer.bus) {
    std::fprintf(stderr, "tray_peer: %s\n", err ? err->message : "cannot connect");
    return 2;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &err);
  static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
  // The object is exported before the name is requested, so a program that sees the name appear
  // finds the watcher behind it. GDBus keeps the pointer to peer, which must outlive the
  // connection's use of it.
  if (!info || g_dbus_connection_register_object(peer.bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                 &peer, nullptr, &err) == 0) {
    std::fprintf(stderr, "tray_peer: %s\n", err ? err->message : "cannot export the watcher");
    return 2;
  }
  GVariant* r = g_dbus_connection_call_sync(
      peer.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  // Stays 0 when the call fails, so a failed call and a refused name take the same exit below; 1
  // means the peer is now the primary owner.
  guint32 code = 0;
  if (r) {
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
  }
  if (code != 1) {
    std::fprintf(stderr, "tray_peer: cannot own org.kde.StatusNotifierWatcher\n");
    return 2;
  }

  // Must be set before the loop runs, since on_stdin and on_signal quit through it.
  peer.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  // No encoding means raw bytes, so a UTF-8 character cut by the 512-byte buffer is passed on and
  // rejoined in pending_line.
  g_io_channel_set_encoding(in, nullptr, nullptr);
  // A read with nothing waiting then returns at once instead of stalling the loop, which also has
  // to serve bus calls.
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &peer);
  g_unix_signal_add(SIGTERM, on_signal, &peer);
  g_unix_signal_add(SIGINT, on_signal, &peer);
  // Printed only once the name is owned and the input and signal watches are in place, so a test
  // may start its program on this line.
  say(Json{{"event", "ready"}});
  g_main_loop_run(peer.loop);

  g_io_channel_unref(in);
  g_dbus_node_info_unref(info);
  g_dbus_connection_close_sync(peer.bus, nullptr, nullptr);
  g_object_unref(peer.bus);
  g_main_loop_unref(peer.loop);
  return 0;
}
