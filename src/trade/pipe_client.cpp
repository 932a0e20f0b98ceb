/*
 * Runs one engine connection from connect to disconnect on a blocking thread. Received bytes pass
 * through PipeLineBuffer, which cuts them into lines, to PipeSession, which parses them and holds
 * back messages until the engine accepts the password. Commands travel the other way: a coroutine
 * on the executor takes them from the channel and writes them to the same stream. The two sides
 * share the write half, the channel and a stop flag, and closing the channel is what tells senders
 * that the connection has ended.
 */
#include "trade/pipe_client.h"

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/utf8.h"

namespace vesko {

namespace {

// Length of a Unicode white-space character at `pos` (0 when none).
std::size_t space_at(std::string_view s, std::size_t pos) {
  // `pos` must lie inside `s`. The cast keeps bytes above 0x7F from comparing as negative numbers.
  // The range 0x09 to 0x0D includes the carriage return, so a "\r\n" ending is trimmed too.
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = s.substr(pos);
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : kWide)
    if (rest.starts_with(w)) return w.size();
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    std::size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  for (;;) {
    if (s.empty()) return s;
    // Try the widest candidates ending at the end first.
    bool cut = false;
    for (std::size_t len = 3; len >= 1; --len) {
      // The match must be exactly `len` long to reach the end of the text. For "a" followed by C2
      // A0, length 3 starts at "a" and fails, then length 2 matches and both bytes go.
      if (s.size() >= len && space_at(s, s.size() - len) == len) {
        s.remove_suffix(len);
        cut = true;
        break;
      }
    }
    if (!cut) return s;
  }
}

// The pointer refers into `v` and is valid only while `v` lives unchanged. Null covers a
// non-object, a missing "type" and a "type" that is not text.
const std::string* type_of(const Json& v) {
  if (!v.is_object()) return nullptr;
  auto it = v.find("type");
  if (it == v.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Holds shared pointers by value because it can outlive run_pipe_client.
Task<void> forward_commands(std::shared_ptr<CommandChannel> channel, std::shared_ptr<PipeWriteHalf> half,
                            std::shared_ptr<std::atomic<bool>> stopped) {
  for (;;) {
    auto value = co_await channel->recv();
    // The flag is read after the wait, so a command taken from the channel once the connection has
    // ended is dropped instead of written.
    if (!value || stopped->load()) co_return;
    if (!pipe_write_message(*half, *value)) {
      channel->close();  // later sends answer "channel closed"
      co_return;
    }
  }
}

// The line buffer keeps up to this much room between lines.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

std::atomic<int> g_active_clients{0};

struct ActiveClient {
  ActiveClient() { ++g_active_clients; }
  ~ActiveClient() { --g_active_clients; }
};

}  // namespace

int active_pipe_clients() { return g_active_clients.load(); }

// Fed "ab\ncd" and then "e\n", this hands over "ab" straight from the input, keeps "cd", and later
// hands over "cde".
bool PipeLineBuffer::feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line,
                          const std::function<void()>& on_overflow) {
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    // The rest of an overlong line may span several calls; it is skipped without another overflow
    // report.
    if (discarding_) {
      if (nl == std::string_view::npos) return true;
      discarding_ = false;
      bytes.remove_prefix(nl + 1);
      continue;
    }
    std::string_view part = bytes.substr(0, nl);
    // Tested before appending, so `pending_` never exceeds the limit. The newline is not counted:
    // with a limit of 5, five bytes pass, while 3 pending plus 3 new are dropped.
    if (pending_.size() + part.size() > max_line_) {
      pending_.clear();
      pending_.shrink_to_fit();
      on_overflow();
      // If the newline is already in these bytes, the overlong line ends here and the next one is
      // read normally.
      if (nl == std::string_view::npos) {
        discarding_ = true;
        return true;
      }
      bytes.remove_prefix(nl + 1);
      continue;
    }
    if (nl == std::string_view::npos) {
      pending_.append(part);
      return true;
    }
    bytes.remove_prefix(nl + 1);
    if (pending_.empty()) {
      // A whole line within the bytes read: handed over where it lies.
      if (!on_line(part)) return false;
      continue;
    }
    pending_.append(part);
    // The callback sees a view of `pending_`, so clearing has to wait until it returns. The answer
    // is kept so that the buffer is emptied even when reading stops.
    const bool go_on = on_line(pending_);
    pending_.clear();
    // The room of a long line is given back rather than kept for the short ones.
    if (pending_.capacity() > kKeptLineCapacity) pending_.shrink_to_fit();
    if (!go_on) return false;
  }
  return true;
}

bool PipeSession::handle_bytes(std::string_view bytes) {
  return lines_.feed(
      bytes, [this](std::string_view line) { return handle_line(line); },
      [this] {
        if (deps_.log)
          deps_.log->warn("app", "Engine pipe line longer than " + std::to_string(kMaxPipeLine) + " bytes discarded");
      });
}

bool PipeSession::handle_line(std::string_view raw) {
  // Ill-formed bytes become U+FFFD; a well-formed line is read where it lies.
  std::string decoded;
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) {
    decoded = utf8_lossy(raw);
    text = decoded;
  }
  text = trim_unicode_space(text);
  if (text.empty()) return true;
  auto value = parse_json(text);
  // Text that is not JSON is skipped and the connection goes on, as with a blank line.
  if (!value) return true;

  const std::string* type = type_of(*value);
  if (!authenticated_) {
    // This message ends the connection only before authentication; afterwards it is relayed like
    // other messages. The "auth_ok" line itself is not relayed.
    if (type && *type == "auth_failed") return false;
    if (type && *type == "auth_ok") authenticated_ = true;
    return true;  // nothing before "auth_ok" is stored or relayed
  }

  if (type && *type == "trade_completed") {
    if (!deps_.store) {
      if (deps_.log) deps_.log->warn("sync", "Failed to persist trade locally: trade store unavailable");
    } else {
      // Stored before the event goes out, so a listener that reads the store on "trade-data" can
      // find the trade. A failed store is logged and the message is still relayed.
      auto r = deps_.store->record_completed_trade(*value);
      if (!r) {
        if (deps_.log) deps_.log->warn("sync", "Failed to persist trade locally: " + r.error());
      } else if (*r == RecordOutcome::NewRow && deps_.upload_notify) {
        deps_.upload_notify->notify_one();
      }
    }
  }
  if (deps_.events) deps_.events->emit_all("trade-data", *value);
  return true;
}

Json pipe_auth_message(std::string_view password) { return Json{{"otp", std::string(password)}, {"type", "auth"}}; }

std::expected<void, std::string> pipe_write_message(PipeWriteHalf& half, const Json& value) {
  std::string line;
  line.reserve(128);
  line = to_json(value);
  line.push_back('\n');
  // The line is complete before the lock is taken, so the lock covers just the stream check and
  // the write, and two messages cannot interleave.
  std::lock_guard lk(half.mu);
  if (!half.stream) return std::unexpected(std::string("pipe is closed"));
  return half.stream->write_all(line);
}

std::expected<void, std::string> send_backend_command(CommandChannel& channel, Json value) {
  if (!channel.send(std::move(value))) return std::unexpected(std::string("channel closed"));
  return {};
}

void start_pipe_client(PipeClientParams params) {
  // Counted before the thread exists, so active_pipe_clients includes it as soon as this returns.
  // If creating the thread throws, the guard's destructor takes the count back.
  auto active = std::make_shared<ActiveClient>();
  std::thread([params = std::move(params), active]() mutable { run_pipe_client(std::move(params)); }).detach();
}

void run_pipe_client(PipeClientParams p) {
  // Runs once on each way out: no connection, failed authentication write, or end of reading.
  // Closing the channel also wakes a forwarding task that waits on it.
  auto disconnected = [&] {
    if (p.channel) p.channel->close();
    if (p.on_disconnected) p.on_disconnected();
    if (p.deps.log) p.deps.log->warn("app", "Pipe client disconnected");
  };

  std::shared_ptr<platform::PipeStream> stream;
  for (int attempt = 0; attempt < p.connect_tries && p.connector; ++attempt) {
    auto r = p.connector->connect(p.pipe_name);
    if (r) {
      stream = std::move(*r);
      break;
    }
    // Also waits after the last failure: the default 20 tries at 500 ms add up to 10 seconds of
    // sleeping. Without a connector the loop is skipped.
    std::this_thread::sleep_for(p.connect_retry_delay);
  }
  if (!stream) {
    disconnected();
    return;
  }

  auto half = std::make_shared<PipeWriteHalf>();
  half->stream = stream;
  // Written before the forwarding task starts, so no queued command can precede the password.
  if (!pipe_write_message(*half, pipe_auth_message(p.password))) {
    stream->shutdown();
    disconnected();
    return;
  }

  auto stopped = std::make_shared<std::atomic<bool>>(false);
  if (p.executor && p.channel) asio::co_spawn(p.executor, forward_commands(p.channel, half, stopped), asio::detached);

  PipeSession session(p.deps);
  char buf[4096];
  for (;;) {
    auto n = stream->read(buf, sizeof buf);
    // A read error and a read of zero bytes both count as the end of the connection.
    if (!n || *n == 0) break;
    if (!session.handle_bytes(std::string_view(buf, *n))) break;
  }

  // Set before the channel closes, so a forwarding task woken by the close finds the flag and ends
  // without writing.
  stopped->store(true);
  stream->shutdown();
  disconnected();
}

}  // namespace vesko
