/*
 * Lets one process per socket path act as the running instance and passes the arguments of later
 * launches to it. acquire first tries to connect: if someone answers, it hands the arguments over
 * and returns false; otherwise it binds the socket, watches it on the main loop and returns true.
 * The instance that bound it also tries to own a session bus name, which gives desktop launchers a
 * second way in. Both ways end in deliver, which calls the callback from on_second_launch. That
 * callback should be set before the main loop runs, because arguments that arrive without one are
 * dropped.
 */
#include "platform/linux/single_instance_linux.h"

#include <errno.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/instance_args_linux.h"

namespace vesko::platform {

namespace {

// One mebibyte. read_line tests the size before each read of up to 4096 bytes, so a result can
// exceed this by at most 4095 bytes.
constexpr size_t kMaxInstanceMessage = 1 << 20;

// The kernel supplies these credentials, not the peer. A failed query counts as another user.
bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Reads until a newline or the end, within `timeout_ms` for the whole line: a peer
// that trickles its bytes cannot hold the caller (the main loop) for longer.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.size() < kMaxInstanceMessage) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The time left is computed anew each round: if the first bytes take 1500 of 2000 ms, the next
    // poll waits at most 500.
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A closed connection or a read error ends the line with what has arrived, which may be empty
    // or lack the newline. Judging that text is left to the caller.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.find('\n') != std::string::npos) break;
  }
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end the
    // process. A send may take only part of the data, so the loop continues with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too. sun_path has 108 bytes on Linux, so 107 is the longest
  // path; a longer one is refused, since cutting it would name a different file.
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return true;
}

// GDBus checks incoming argument types against this description and rejects a mismatch itself, so
// InstanceBus::call can unpack Open without checking first.
constexpr const char* kApplicationInterface = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

// "/com/vesko/overlay" for "com.vesko.overlay", the object path the freedesktop desktop-entry rules derive from it.
std::string object_path_of(const std::string& app_id) {
  std::string out = "/";
  // Object paths allow no dashes, hence the underscore: "org.my-app" becomes "/org/my_app".
  for (char c : app_id) out.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return out;
}

}  // namespace

// The GDBus callbacks of the application interface.
struct InstanceBus {
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<LinuxSingleInstance*>(data);
    // Activate adds nothing to this list, so the callback then gets a single empty string; Open
    // appends its URIs after it.
    std::vector<std::string> args{std::string()};  // no program path
    if (std::strcmp(method, "Open") == 0) {
      GVariantIter* uris = nullptr;
      GVariant* platform_data = nullptr;
      g_variant_get(parameters, "(as@a{sv})", &uris, &platform_data);
      const gchar* uri = nullptr;
      while (g_variant_iter_loop(uris, "&s", &uri)) args.emplace_back(uri);
      g_variant_iter_free(uris);
      g_variant_unref(platform_data);
    } else if (std::strcmp(method, "ActivateAction") == 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "no actions");
      return;
    }
    // The reply goes out before the callback runs, so the calling program does not wait for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->deliver(std::move(args));
  }

  static void acquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<LinuxSingleInstance*>(data);
    static const GDBusInterfaceVTable vtable = {&InstanceBus::call, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kApplicationInterface, nullptr);
    if (!node) return;
    self->registration_ = g_dbus_connection_register_object(connection, object_path_of(self->app_id_).c_str(),
                                                            node->interfaces[0], &vtable, self, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The reference is taken only when the registration succeeded, because the destructor needs
    // this same connection to unregister the object.
    if (self->registration_) self->bus_ = g_object_ref(connection);
  }
};

LinuxSingleInstance::LinuxSingleInstance(std::filesystem::path private_dir, std::string name, std::string app_id)
    : dir_(std::move(private_dir)), name_(std::move(name)), app_id_(std::move(app_id)) {}

LinuxSingleInstance::~LinuxSingleInstance() {
  // The object and the socket watch both hold a plain pointer to this instance, so they are
  // removed before its members go away.
  if (registration_ && bus_) g_dbus_connection_unregister_object(static_cast<GDBusConnection*>(bus_), registration_);
  if (bus_) g_object_unref(static_cast<GDBusConnection*>(bus_));
  if (owner_) g_bus_unown_name(owner_);
  if (watch_) g_source_remove(watch_);
  // Only the process that bound the socket has a descriptor here, so a launch that merely handed
  // over its arguments leaves the running instance's socket file in place.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path().c_str());
  }
}

std::expected<bool, std::string> LinuxSingleInstance::acquire(const std::vector<std::string>& args) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder is refused. The mask covers all
  // group and other permissions: 0700 passes, while 0750 leaves 050 and fails.
  if (::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected("single instance: " + dir_.string() + " is not a private folder");
  sockaddr_un addr;
  if (!fill_address(addr, socket_path())) return std::unexpected(std::string("single instance: socket path too long"));

  // A round ends without a result only when another process takes the address between connect and
  // bind. The next round then tries to connect to it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("single instance: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Another instance listens: hand the arguments over and wait for its answer.
      bool ok = peer_is_same_user(fd) && send_all(fd, encode_instance_args(args));
      ::shutdown(fd, SHUT_WR);
      // The shutdown above marks the end of the message for the reader. Five seconds leaves room
      // for the two that handle_client may spend reading, plus its reply.
      auto answer = ok ? read_line(fd, 5000) : std::nullopt;
      ::close(fd);
      if (!ok || !answer || answer->rfind("ok", 0) != 0)
        return std::unexpected(std::string("single instance: the running instance did not take the arguments"));
      return false;
    }
    // Saved at once, because close may change errno.
    int err = errno;
    ::close(fd);
    // ENOENT means that there is no socket file, ECONNREFUSED that nobody listens behind the path.
    // Only these two let this process try to take over.
    if (err != ECONNREFUSED && err != ENOENT)
      return std::unexpected(std::string("single instance: ") + std::strerror(err));
    if (err == ECONNREFUSED) {
      struct stat sst {};
      // Only a socket is deleted. Another kind of file stays, bind then fails with EADDRINUSE, and
      // the loop gives up after its three rounds.
      if (::lstat(socket_path().c_str(), &sst) == 0 && S_ISSOCK(sst.st_mode)) ::unlink(socket_path().c_str());
    }
    // Non-blocking, so accept in handle_client returns at once if the waiting client has already
    // gone.
    int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0) return std::unexpected(std::string("single instance: ") + std::strerror(errno));
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(lfd, 8) == 0) {
      ::chmod(socket_path().c_str(), 0600);
      listen_fd_ = lfd;
      start_watch();
      own_bus_name();
      return true;
    }
    err = errno;
    ::close(lfd);
    if (err != EADDRINUSE) return std::unexpected(std::string("single instance: ") + std::strerror(err));
    // Someone else bound it between our connect and bind: try to reach them.
  }
  return std::unexpected(std::string("single instance: cannot reach or become the running instance"));
}

// Each early return leaves the instance working with the socket alone. Owning the name completes
// later on the main loop, so acquire does not wait for it.
void LinuxSingleInstance::own_bus_name() {
  // The object is exported as soon as the bus connection is there, before the name is
  // owned, so no call that finds the name finds no object. Without a session bus the
  // socket is the only way in.
  if (app_id_.empty() || !g_dbus_is_name(app_id_.c_str()) || g_dbus_is_unique_name(app_id_.c_str())) return;
  // Only a bus that is there: GLib would otherwise try to launch one for the display.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    const char* runtime = g_get_user_runtime_dir();
    std::error_code ec;
    // The error_code overload keeps exists from throwing; a failed check counts as no bus.
    if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return;
  }
  // Queued, not refused: after a restart the instance that is going away may hold the
  // name for a moment longer than the socket.
  owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, app_id_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &InstanceBus::acquired,
                          nullptr, nullptr, this, nullptr);
}

void LinuxSingleInstance::deliver(std::vector<std::string> args) {
  if (callback_) callback_(std::move(args));
}

void LinuxSingleInstance::on_second_launch(std::function<void(std::vector<std::string>)> callback) {
  callback_ = std::move(callback);
}

void LinuxSingleInstance::start_watch() {
  watch_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<LinuxSingleInstance*>(data)->handle_client();
        // The source has to stay for further launches; the destructor removes it.
        return G_SOURCE_CONTINUE;
      },
      this);
}

void LinuxSingleInstance::handle_client() {
  // One client is taken per wake-up. Others still in the queue keep the descriptor readable and
  // trigger the watch again.
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::optional<std::vector<std::string>> args;
  if (peer_is_same_user(fd)) {
    // This runs on the main loop, so a slow client can hold up the windows for at most two seconds
    // here. A foreign user, a timeout or a line that does not decode leaves `args` empty and is
    // answered with "refused".
    if (auto line = read_line(fd, 2000)) args = decode_instance_args(*line);
  }
  // The answer precedes deliver, so the launching process can finish without waiting for the
  // callback.
  send_all(fd, args ? "ok\n" : "refused\n");
  ::close(fd);
  if (args) deliver(std::move(*args));
}

}  // namespace vesko::platform
