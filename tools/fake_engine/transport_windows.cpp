/*
 * Serves one client over a named pipe opened for overlapped I/O. Connects, reads and writes each
 * start with their own event and then block in wait_io, so callers see plain blocking calls while
 * a reader and a writer can overlap. listen_pipe must come first, because the rest share its
 * handle; g_closed tells later reads and writes that the connection was ended here.
 */
#include <windows.h>

#include <atomic>

#include "transport.h"

namespace fake_engine {

namespace {
HANDLE g_pipe = INVALID_HANDLE_VALUE;
std::atomic<bool> g_closed{false};
}  // namespace

void ignore_broken_pipe() {}

bool listen_pipe(const std::string& name, std::string& error) {
  const std::wstring wname = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  // Overlapped, so a read waiting on one thread does not hold up writes from another.
  g_pipe = ::CreateNamedPipeW(wname.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                              65536, 0, nullptr);
  if (g_pipe == INVALID_HANDLE_VALUE) {
    error = "CreateNamedPipe failed: " + std::to_string(::GetLastError());
    return false;
  }
  return true;
}

namespace {
// Must directly follow the call that started the I/O, as it reads that call's last error. An
// operation that finished at once also passes through GetOverlappedResult, which supplies the byte
// count.
bool wait_io(BOOL started, OVERLAPPED& ov, DWORD* done) {
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  return ::GetOverlappedResult(g_pipe, &ov, done, TRUE) != 0;
}
}  // namespace

bool accept_client(std::string& error) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD ignored = 0;
  BOOL ok = ::ConnectNamedPipe(g_pipe, &ov);
  // A client that connected before this call gives ERROR_PIPE_CONNECTED with nothing pending, so
  // waiting is skipped; otherwise FALSE sends wait_io to the pending check.
  const bool connected = ok || ::GetLastError() == ERROR_PIPE_CONNECTED || wait_io(FALSE, ov, &ignored);
  ::CloseHandle(ov.hEvent);
  if (!connected) error = "ConnectNamedPipe failed: " + std::to_string(::GetLastError());
  return connected;
}

long receive(char* buf, std::size_t len) {
  if (g_closed) return 0;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  const bool ok = wait_io(::ReadFile(g_pipe, buf, static_cast<DWORD>(len), nullptr, &ov), ov, &got);
  ::CloseHandle(ov.hEvent);
  return ok ? static_cast<long>(got) : -1;
}

bool send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (g_closed) return false;
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD put = 0;
    const bool ok =
        wait_io(::WriteFile(g_pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov), ov, &put);
    ::CloseHandle(ov.hEvent);
    if (!ok || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

void close_client() {
  // Set before the cancel, so calls that begin later return without touching the pipe; CancelIoEx
  // then ends I/O pending on other threads, such as a blocked receive.
  g_closed = true;
  ::CancelIoEx(g_pipe, nullptr);
  ::DisconnectNamedPipe(g_pipe);
}

void cleanup() {}

bool parent_alive(int pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Access denied proves that the process exists, so it counts as alive.
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signalled on exit, so a zero-length wait that times out means it still
  // runs.
  const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

}  // namespace fake_engine
