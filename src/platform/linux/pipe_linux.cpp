/*
 * Turns a Windows-style pipe name into a socket path inside one private folder and connects to it
 * as a byte stream. The connector works in a fixed order: check the folder, build the path,
 * connect, then compare the peer's user id with its own, and it hands out the stream only when all
 * of that succeeded. Failures travel back as text in the expected value. The stream object owns
 * the descriptor from the moment the socket exists, so an early return closes it.
 */
#include "platform/linux/pipe_linux.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vesko::platform {

namespace {

constexpr std::string_view kWindowsPipePrefix = "\\\\.\\pipe\\";

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

class SocketStream : public PipeStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { ::close(fd_); }

  // Returns as soon as some bytes are there, so a result shorter than `len` is normal. With a
  // non-zero `len`, 0 means the peer closed its side or shutdown() was called.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t len) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, len, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("read", errno));
    }
  }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text("write", errno));
      }
      if (n == 0) return std::unexpected(std::string("write: zero bytes accepted"));
      // The socket may take fewer bytes than offered: if 4 of 10 are accepted, the loop goes round
      // again with the remaining 6.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Wakes a thread blocked in read(), which then gets 0. The descriptor stays open until the
  // destructor, so its number can't be reused under that thread.
  void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

bool valid_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test below instead of
  // being followed.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(errno_text(("pipe folder " + dir.string()).c_str(), errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected("pipe folder " + dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected("pipe folder " + dir.string() + " is owned by another user");
  // Mode 0700 gives 0 here and passes; 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) return std::unexpected("pipe folder " + dir.string() + " is open to other users");
  return {};
}

std::expected<std::filesystem::path, std::string> pipe_socket_path(const std::filesystem::path& dir,
                                                                   const std::string& pipe_name) {
  std::string_view name(pipe_name);
  if (!name.starts_with(kWindowsPipePrefix)) return std::unexpected("not a pipe name: " + pipe_name);
  name.remove_prefix(kWindowsPipePrefix.size());
  // "." and ".." consist of permitted characters, so the loop below would let them through, and
  // they would name a folder.
  if (name.empty() || name.size() > 64 || name == "." || name == "..")
    return std::unexpected("invalid pipe name: " + pipe_name);
  for (char c : name)
    if (!valid_name_char(c)) return std::unexpected("invalid pipe name: " + pipe_name);
  auto path = dir / std::string(name);
  // An equal length is refused too, because sun_path needs one more byte for the terminating zero,
  // which the zeroed address in connect() supplies.
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return std::unexpected("pipe path too long: " + path.string());
  return path;
}

std::unique_ptr<PipeStream> make_socket_stream(int fd) { return std::make_unique<SocketStream>(fd); }

std::expected<std::unique_ptr<PipeStream>, std::string> UnixSocketPipeConnector::connect(const std::string& name) {
  if (auto ok = check_private_dir(dir_); !ok) return std::unexpected(ok.error());
  auto path = pipe_socket_path(dir_, name);
  if (!path) return std::unexpected(path.error());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket", errno));
  auto stream = make_socket_stream(fd);  // owns fd from here on

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path->native();
  std::memcpy(addr.sun_path, p.data(), p.size());  // sun_path[0] != 0: never the abstract namespace
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno_text(("connect " + p).c_str(), errno));

  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(errno_text("peer credentials", errno));
  // Checked before the stream is returned, so no byte is exchanged with a process of another user.
  if (cred.uid != ::geteuid()) return std::unexpected(std::string("pipe peer runs as another user"));
  return stream;
}

}  // namespace vesko::platform
