/*
 * Lets a user's first process claim a named mutex and listen on a named pipe, while a later one
 * finds the mutex taken, writes its arguments into that pipe and gets false. The listener thread
 * decodes one message per connection and passes it to deliver(), which queues it until a callback
 * is set. cb_mu_ guards the callback and the queue, both shared with the registering thread. The
 * stop event has to exist before the thread starts and outlive it.
 */
#include "platform/windows/single_instance_windows.h"

#include <windows.h>

#include <sddl.h>

#include <optional>

#include "common/win_text.h"

namespace vesko::platform {

namespace {

constexpr DWORD kMaxMessage = 1u << 20;
constexpr int kConnectTries = 40;  // a first instance may still be setting its pipe up

// A security descriptor granting everything to the current user and nothing to anyone else.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  explicit OwnerOnly(const std::wstring& sid) {
    // The P blocks inherited entries, so the one allow entry, full access for this SID, is the
    // whole list; whoever matches no entry gets nothing.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
      sa.lpSecurityDescriptor = sd;
  }
  ~OwnerOnly() {
    if (sd) ::LocalFree(sd);
  }
  bool ok() const { return sd != nullptr; }
};

// Waits for an overlapped operation, giving up when `stop` is set or after `timeout_ms`.
bool wait_overlapped(HANDLE h, OVERLAPPED& ov, HANDLE stop, DWORD timeout_ms, DWORD* done) {
  // The operation's event comes first because the lowest signalled index wins: a finished
  // operation counts even if the stop is set too.
  HANDLE events[2] = {ov.hEvent, stop};
  const DWORD w = ::WaitForMultipleObjects(2, events, FALSE, timeout_ms);
  if (w != WAIT_OBJECT_0) {
    ::CancelIoEx(h, &ov);
    // The cancelled operation has to end before returning, since until then the system may still
    // write to ov and the read buffer, which live on the caller's stack.
    DWORD ignored = 0;
    ::GetOverlappedResult(h, &ov, &ignored, TRUE);
    return false;
  }
  return ::GetOverlappedResult(h, &ov, done, FALSE) != 0;
}

}  // namespace

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::wstring out;
  if (size && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = text;
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return out;
}

// The argument "ab" becomes the bytes 2 0 0 0 'a' 'b'; an empty argument is four zero bytes, and
// no arguments give an empty message.
std::string encode_instance_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    const auto n = static_cast<std::uint32_t>(a.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += a;
  }
  return out;
}

std::optional<std::vector<std::string>> decode_instance_args(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    if (bytes.size() < 4) return std::nullopt;
    std::uint32_t n = 0;
    // Going through unsigned char stops sign extension: byte 0xC8 must add 200, not 0xFFFFFFC8.
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    bytes.remove_prefix(4);
    // A length of 5 with 3 bytes left is refused here, as substr would quietly return the shorter
    // piece.
    if (n > bytes.size()) return std::nullopt;
    out.emplace_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return out;
}

WindowsSingleInstance::WindowsSingleInstance(std::string name, Post post)
    : name_(std::move(name)), sid_(current_user_sid()), post_(std::move(post)) {}

WindowsSingleInstance::~WindowsSingleInstance() {
  // The listener waits on the stop event, so the event is signalled, the thread joined and only
  // then the handle closed.
  if (stop_event_) ::SetEvent(stop_event_);
  if (listener_.joinable()) listener_.join();
  if (stop_event_) ::CloseHandle(stop_event_);
  if (mutex_) ::CloseHandle(mutex_);
}

std::wstring WindowsSingleInstance::mutex_name() const { return L"Local\\" + win::widen(name_) + L"-" + sid_; }
std::wstring WindowsSingleInstance::pipe_name() const { return L"\\\\.\\pipe\\" + win::widen(name_) + L"-" + sid_; }

std::expected<bool, std::string> WindowsSingleInstance::acquire(const std::vector<std::string>& args) {
  if (mutex_) return true;
  if (sid_.empty()) return std::unexpected(win::last_error_text("cannot read the current user"));
  OwnerOnly owner(sid_);
  if (!owner.ok()) return std::unexpected(win::last_error_text("cannot build the instance lock's access list"));
  HANDLE m = ::CreateMutexW(&owner.sa, FALSE, mutex_name().c_str());
  // Read at once, because an existing mutex also gives a valid handle and only this code tells the
  // two cases apart. The mutex is created unowned: the existence of its name is the lock.
  const DWORD err = ::GetLastError();
  if (!m) return std::unexpected(win::error_text("cannot create the instance lock", err));
  if (err != ERROR_ALREADY_EXISTS) {
    mutex_ = m;
    stop_event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_event_) return std::unexpected(win::last_error_text("cannot start the instance listener"));
    listener_ = std::thread([this] { listen(); });
    return true;
  }
  ::CloseHandle(m);

  // Another instance runs: hand it the arguments.
  const std::wstring pipe = pipe_name();
  const std::string message = encode_instance_args(args);
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    HANDLE h = ::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      // A busy pipe is awaited for up to 500 ms and any other failure sleeps 50 ms, so 40 tries
      // last about 2 seconds when no pipe appears.
      if (e == ERROR_PIPE_BUSY)
        ::WaitNamedPipeW(pipe.c_str(), 500);
      else
        ::Sleep(50);
      continue;
    }
    // Closing the handle marks the end of the message, which carries no total length; the flush
    // before it waits until the listener has read the bytes.
    DWORD put = 0;
    const BOOL ok = ::WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &put, nullptr);
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
    if (!ok || put != message.size()) return std::unexpected(win::last_error_text("cannot reach the running instance"));
    return false;
  }
  return std::unexpected("the running instance does not answer");
}

void WindowsSingleInstance::on_second_launch(std::function<void(std::vector<std::string>)> callback) {
  // deliver() locks cb_mu_ itself, so the queue is swapped out under the lock and replayed after
  // its release. An empty callback puts the launches back in the queue.
  std::vector<std::vector<std::string>> early;
  {
    std::lock_guard lk(cb_mu_);
    callback_ = std::move(callback);
    early.swap(pending_);
  }
  for (auto& a : early) deliver(std::move(a));
}

void WindowsSingleInstance::deliver(std::vector<std::string> args) {
  std::function<void(std::vector<std::string>)> cb;
  {
    std::lock_guard lk(cb_mu_);
    if (!callback_) {
      pending_.push_back(std::move(args));
      return;
    }
    // The copy lets the callback run without the lock, so it may register another callback.
    cb = callback_;
  }
  if (post_)
    post_([cb, a = std::move(args)]() mutable { cb(std::move(a)); });
  else
    cb(std::move(args));
}

void WindowsSingleInstance::listen() {
  OwnerOnly owner(sid_);
  const std::wstring pipe = pipe_name();
  bool first = true;
  while (::WaitForSingleObject(stop_event_, 0) != WAIT_OBJECT_0) {
    HANDLE h = ::CreateNamedPipeW(
        pipe.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 0,
        kMaxMessage, 0, owner.ok() ? &owner.sa : nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Someone else holds the name: never listen on a pipe this process did not create.
      if (first) return;
      if (::WaitForSingleObject(stop_event_, 200) == WAIT_OBJECT_0) return;
      continue;
    }
    first = false;
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = ::ConnectNamedPipe(h, &ov) != 0;
    if (!connected) {
      const DWORD e = ::GetLastError();
      DWORD ignored = 0;
      // A client that connected between the creation of the pipe and the connect call is reported
      // as an error, yet it is connected.
      if (e == ERROR_PIPE_CONNECTED)
        connected = true;
      else if (e == ERROR_IO_PENDING)
        connected = wait_overlapped(h, ov, stop_event_, INFINITE, &ignored);
    }
    if (connected) {
      // One message per connection, read until the client closes (bounded in size and time).
      std::string message;
      char buf[4096];
      for (;;) {
        ::ResetEvent(ov.hEvent);
        DWORD got = 0;
        BOOL ok = ::ReadFile(h, buf, sizeof(buf), nullptr, &ov);
        // The client closing its end normally shows up as a failed read, which ends the loop and
        // leaves the collected bytes to be decoded.
        if (!ok && ::GetLastError() != ERROR_IO_PENDING) break;
        if (!wait_overlapped(h, ov, stop_event_, 5000, &got) || got == 0) break;
        message.append(buf, got);
        if (message.size() > kMaxMessage) break;
      }
      // Exactly 1,048,576 bytes still pass; a longer or damaged message is dropped.
      if (message.size() <= kMaxMessage)
        if (auto args = decode_instance_args(message)) deliver(std::move(*args));
      ::DisconnectNamedPipe(h);
    }
    ::CloseHandle(ov.hEvent);
    ::CloseHandle(h);
  }
}

}  // namespace vesko::platform
