// The engine's pipe: connect, authenticate with the one-time password, then relay every
// message as "trade-data" (storing "trade_completed" first) and write engine commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>

#include "common/app_log.h"
#include "common/json.h"
#include "common/runtime.h"
#include "platform/event_sink.h"
#include "platform/pipe.h"
#include "trade/backend.h"
#include "trade/trade_store.h"

namespace vesko {

// A received pipe line longer than this is discarded up to its newline.
inline constexpr std::size_t kMaxPipeLine = 4 * 1024 * 1024;

// What a pipe connection reports to.
struct PipeLinkDeps {
  std::shared_ptr<TradeStore> store;
  std::shared_ptr<Notify> upload_notify;
  std::shared_ptr<AppLog> log;
  std::shared_ptr<platform::EventSink> events;
};

// Frames received bytes into lines at "\n". A line longer than `max_line` is dropped up to
// its newline, with one call of `on_overflow`.
class PipeLineBuffer {
 public:
  explicit PipeLineBuffer(std::size_t max_line = kMaxPipeLine) : max_line_(max_line) {}
  // `on_line` returns false to stop; feed then returns false and keeps nothing.
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line,
            const std::function<void()>& on_overflow);
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::size_t max_line_;
  std::string pending_;
  bool discarding_ = false;
};

// The protocol of one connection after the authentication line was sent.
class PipeSession {
 public:
  explicit PipeSession(PipeLinkDeps deps, std::size_t max_line = kMaxPipeLine)
      : deps_(std::move(deps)), lines_(max_line) {}
  // Handles received bytes; false when the connection must end ("auth_failed").
  bool handle_bytes(std::string_view bytes);
  // One line without its "\n"; false when the connection must end.
  bool handle_line(std::string_view line);
  bool authenticated() const { return authenticated_; }

 private:
  PipeLinkDeps deps_;
  PipeLineBuffer lines_;
  bool authenticated_ = false;
};

// The shared write half: one whole line is written under the lock.
struct PipeWriteHalf {
  std::mutex mu;
  std::shared_ptr<platform::PipeStream> stream;
};

// Compact JSON + "\n" in one locked write.
std::expected<void, std::string> pipe_write_message(PipeWriteHalf& half, const Json& value);

// {"otp": password, "type": "auth"}.
Json pipe_auth_message(std::string_view password);

// Queues an engine command; "channel closed" once the connection has ended.
std::expected<void, std::string> send_backend_command(CommandChannel& channel, Json value);

struct PipeClientParams {
  std::shared_ptr<platform::PipeConnector> connector;
  std::string pipe_name;
  std::string password;
  std::shared_ptr<CommandChannel> channel;  // receiving end
  asio::any_io_executor executor;           // runs the forwarding task
  PipeLinkDeps deps;
  // Drops this connection's sender from the engine handle (only if still its own).
  std::function<void()> on_disconnected;
  int connect_tries = 20;
  std::chrono::milliseconds connect_retry_delay{500};
};

// The whole connection, blocking until it ends: connect (with retries), authenticate, run
// the forwarding task, read and handle lines, then drop the sender and log "Pipe client
// disconnected" once.
void run_pipe_client(PipeClientParams params);

// Runs run_pipe_client on a detached thread of its own. Throws std::system_error when
// the thread cannot be created.
void start_pipe_client(PipeClientParams params);

// How many connections are started and not yet ended (for orderly shutdown in tests).
int active_pipe_clients();

}  // namespace vesko
