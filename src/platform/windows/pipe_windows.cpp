/*
 * Connects to a local named pipe as a client and wraps the handle in a stream that one thread may
 * read while another writes. A connection passes three gates in order: the name must have the
 * strict local form, an expected server process id must be available, and the opened pipe must be
 * served by that process before the stream is handed out. Reads and writes share one routine that
 * issues overlapped I/O and waits for it to finish. Shutting the stream down sets a flag tested by
 * both directions and cancels the requests already pending.
 */
#include "platform/windows/pipe_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "common/win_text.h"

namespace vesko::platform {

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

bool valid_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Overlapped I/O, so a read blocked on one thread never holds up a write on another (a
// handle opened for synchronous I/O serialises them).
class NamedPipeStream final : public PipeStream {
 public:
  explicit NamedPipeStream(HANDLE h) : h_(h) {}
  ~NamedPipeStream() override { ::CloseHandle(h_); }

  std::expected<std::size_t, std::string> read(char* buf, std::size_t len) override {
    if (len == 0) return 0;
    // Zero is the end-of-stream answer, so a caller that passes an empty buffer cannot tell the
    // two apart.
    if (closed_) return 0;
    DWORD got = 0;
    // The cap of 1 MiB keeps the cast to DWORD from cutting the length: 4 GiB + 1 would otherwise
    // become 1.
    auto ok = transfer(false, buf, static_cast<DWORD>(std::min<std::size_t>(len, 1u << 20)), &got);
    if (!ok) {
      // The server closing its end, a pipe no longer connected and a request cancelled by
      // shutdown() all count as a normal end of the stream.
      if (ok.error() == ERROR_BROKEN_PIPE || ok.error() == ERROR_PIPE_NOT_CONNECTED ||
          ok.error() == ERROR_OPERATION_ABORTED)
        return 0;
      if (ok.error() == ERROR_MORE_DATA) return got;  // message-mode pipes: the rest follows
      return std::unexpected(win::error_text("read", ok.error()));
    }
    return got;
  }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (closed_) return std::unexpected(std::string("write: the pipe is closed"));
      DWORD put = 0;
      // The cast is needed only because transfer() also serves reads; WriteFile does not change
      // the buffer.
      auto ok = transfer(true, const_cast<char*>(bytes.data()),
                         static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20)), &put);
      if (!ok) return std::unexpected(win::error_text("write", ok.error()));
      // Without progress the loop would repeat the same write forever.
      if (put == 0) return std::unexpected(std::string("write: zero bytes accepted"));
      bytes.remove_prefix(put);
    }
    return {};
  }

  void shutdown() override {
    // Set before the cancel, so that a call beginning after the cancel sees the flag and starts no
    // new request.
    closed_ = true;
    ::CancelIoEx(h_, nullptr);
  }

 private:
  std::expected<void, DWORD> transfer(bool write, char* buf, DWORD len, DWORD* done) {
    // The system writes to this structure until the request ends, so the function must not return
    // before GetOverlappedResult has waited. Each call has its own event, which keeps a read and a
    // write in progress together from waking each other.
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return std::unexpected(::GetLastError());
    BOOL ok = write ? ::WriteFile(h_, buf, len, nullptr, &ov) : ::ReadFile(h_, buf, len, nullptr, &ov);
    DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && err == ERROR_IO_PENDING) err = ERROR_SUCCESS;
    // A pending request and a partly read message both go on to GetOverlappedResult, the only
    // source of the byte count, since the calls above pass null for it.
    if (err == ERROR_SUCCESS || err == ERROR_MORE_DATA) {
      if (!::GetOverlappedResult(h_, &ov, done, TRUE))
        err = ::GetLastError();
      else
        err = ERROR_SUCCESS;
    }
    ::CloseHandle(ov.hEvent);
    if (err != ERROR_SUCCESS) return std::unexpected(err);
    return {};
  }

  HANDLE h_;
  // Atomic because shutdown() is meant to run while another thread is inside read() or
  // write_all().
  std::atomic<bool> closed_{false};
};

}  // namespace

bool valid_pipe_name(const std::string& pipe_name) {
  std::string_view name(pipe_name);
  // Only the local form passes: \\host\pipe\x fails here, and as a backslash is no valid name
  // character, the rest is a single component.
  if (!name.starts_with(kPipePrefix)) return false;
  name.remove_prefix(kPipePrefix.size());
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), valid_name_char);
}

std::unique_ptr<PipeStream> make_named_pipe_stream(void* handle) {
  return std::make_unique<NamedPipeStream>(static_cast<HANDLE>(handle));
}

std::expected<std::unique_ptr<PipeStream>, std::string> NamedPipeConnector::connect(const std::string& name) {
  if (!valid_pipe_name(name)) return std::unexpected("invalid pipe name: " + name);
  // An unset callback and a callback that answers nullopt are treated alike: the pipe is not even
  // opened.
  const auto expected = expected_ ? expected_() : std::nullopt;
  if (!expected) return std::unexpected("no engine process is running to serve " + name);
  const std::wstring wname = win::widen(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  // Only a busy pipe is retried. The result of the wait is not needed, because the next open shows
  // whether an instance came free; with both attempts busy the call can take about four seconds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // SECURITY_IDENTIFICATION: the server may learn who connects, but cannot act as this user.
    h = ::CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (::GetLastError() != ERROR_PIPE_BUSY) return std::unexpected(win::last_error_text("connect " + name));
    ::WaitNamedPipeW(wname.c_str(), 2000);
  }
  if (h == INVALID_HANDLE_VALUE) return std::unexpected("connect " + name + ": every pipe instance is busy");
  auto stream = make_named_pipe_stream(h);  // owns h from here on
  ULONG server = 0;
  // From here each early return closes the pipe through the stream's destructor, after the error
  // text has been built.
  if (!::GetNamedPipeServerProcessId(h, &server))
    return std::unexpected(win::last_error_text("cannot identify the server of " + name));
  if (server != *expected)
    return std::unexpected("the pipe " + name + " is served by process " + std::to_string(server) +
                           ", not by the engine (process " + std::to_string(*expected) + ")");
  return stream;
}

}  // namespace vesko::platform
