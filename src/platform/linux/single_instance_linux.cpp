#include "platform/linux/single_instance_linux.h"

#include <errno.h>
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

constexpr size_t kMaxInstanceMessage = 1 << 20;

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
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.find('\n') != std::string::npos) break;
  }
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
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
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return true;
}

}  // namespace

LinuxSingleInstance::LinuxSingleInstance(std::filesystem::path private_dir, std::string name)
    : dir_(std::move(private_dir)), name_(std::move(name)) {}

LinuxSingleInstance::~LinuxSingleInstance() {
  if (watch_) g_source_remove(watch_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path().c_str());
  }
}

std::expected<bool, std::string> LinuxSingleInstance::acquire(const std::vector<std::string>& args) {
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected("single instance: " + dir_.string() + " is not a private folder");
  sockaddr_un addr;
  if (!fill_address(addr, socket_path())) return std::unexpected(std::string("single instance: socket path too long"));

  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("single instance: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Another instance listens: hand the arguments over and wait for its answer.
      bool ok = peer_is_same_user(fd) && send_all(fd, encode_instance_args(args));
      ::shutdown(fd, SHUT_WR);
      auto answer = ok ? read_line(fd, 5000) : std::nullopt;
      ::close(fd);
      if (!ok || !answer || answer->rfind("ok", 0) != 0)
        return std::unexpected(std::string("single instance: the running instance did not take the arguments"));
      return false;
    }
    int err = errno;
    ::close(fd);
    if (err != ECONNREFUSED && err != ENOENT)
      return std::unexpected(std::string("single instance: ") + std::strerror(err));
    if (err == ECONNREFUSED) {
      struct stat sst {};
      if (::lstat(socket_path().c_str(), &sst) == 0 && S_ISSOCK(sst.st_mode)) ::unlink(socket_path().c_str());
    }
    int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0) return std::unexpected(std::string("single instance: ") + std::strerror(errno));
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(lfd, 8) == 0) {
      ::chmod(socket_path().c_str(), 0600);
      listen_fd_ = lfd;
      start_watch();
      return true;
    }
    err = errno;
    ::close(lfd);
    if (err != EADDRINUSE) return std::unexpected(std::string("single instance: ") + std::strerror(err));
    // Someone else bound it between our connect and bind: try to reach them.
  }
  return std::unexpected(std::string("single instance: cannot reach or become the running instance"));
}

void LinuxSingleInstance::on_second_launch(std::function<void(std::vector<std::string>)> callback) {
  callback_ = std::move(callback);
}

void LinuxSingleInstance::start_watch() {
  watch_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<LinuxSingleInstance*>(data)->handle_client();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void LinuxSingleInstance::handle_client() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::optional<std::vector<std::string>> args;
  if (peer_is_same_user(fd)) {
    if (auto line = read_line(fd, 2000)) args = decode_instance_args(*line);
  }
  send_all(fd, args ? "ok\n" : "refused\n");
  ::close(fd);
  if (args && callback_) callback_(std::move(*args));
}

}  // namespace vesko::platform
