/*
 * Serves one client over a Unix stream socket whose descriptors and path are shared by the
 * functions below. listen_pipe must succeed before accept_client, which swaps the listening
 * descriptor for the connection that receive, send_all and close_client use. One thread may block
 * in receive while another sends.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "transport.h"

namespace fake_engine {

namespace {
std::string g_socket_path;
int g_listen = -1;
int g_conn = -1;
// Taken during static initialisation, before main runs, so parent_alive can tell later whether
// this process was handed to another parent.
int g_parent_at_start = ::getppid();
}  // namespace

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

bool listen_pipe(const std::string& name, std::string& error) {
  const char* dir = std::getenv("VESKO_PIPE_DIR");
  if (!dir || !*dir) {
    error = "VESKO_PIPE_DIR is not set";
    return false;
  }
  g_socket_path = std::string(dir) + "/" + name;
  g_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (g_listen < 0) {
    error = "socket failed";
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Rejecting equality leaves room for the ending zero: a 108-byte sun_path takes at most 107
  // characters.
  if (g_socket_path.size() >= sizeof addr.sun_path) {
    error = "socket path too long";
    return false;
  }
  std::memcpy(addr.sun_path, g_socket_path.data(), g_socket_path.size());
  ::unlink(g_socket_path.c_str());
  if (::bind(g_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
    return false;
  }
  ::chmod(g_socket_path.c_str(), 0600);
  if (::listen(g_listen, 1) != 0) {
    error = "listen failed";
    return false;
  }
  return true;
}

bool accept_client(std::string& error) {
  do {
    g_conn = ::accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
  } while (g_conn < 0 && errno == EINTR);
  if (g_conn < 0) {
    error = "accept failed";
    return false;
  }
  ::close(g_listen);
  // The connection outlives its file name, and the cleared path turns later cleanup calls into
  // no-ops.
  cleanup();
  return true;
}

long receive(char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::recv(g_conn, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(g_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Shutdown wakes a recv blocked on another thread, while the descriptor stays open and its number
// cannot be reused.
void close_client() { ::shutdown(g_conn, SHUT_RDWR); }

void cleanup() {
  if (!g_socket_path.empty()) ::unlink(g_socket_path.c_str());
  g_socket_path.clear();
}

bool parent_alive(int pid) {
  const bool direct = g_parent_at_start == pid;
  // Signal 0 only probes, and EPERM still counts as alive. A dead parent not yet reaped also
  // passes the probe, so a direct child checks getppid too.
  return !((::kill(pid, 0) != 0 && errno == ESRCH) || (direct && ::getppid() != pid));
}

}  // namespace fake_engine
