// The app log: the newest 500 entries in memory, each also sent to the pages as the
// event "log-entry". Callable from any thread; never fails for its caller.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace vesko {

struct LogEntry {
  std::int64_t timestamp = 0;  // Unix milliseconds
  std::string source;          // "app", "sync", "assets", "values", "server"
  std::string message;
  std::string level;  // "info", "warn", "error"

  // {"level", "message", "source", "timestamp"} with an integer timestamp.
  Json to_json() const;
};

class AppLog {
 public:
  static constexpr std::size_t kCapacity = 500;
  // Sends one event payload; failures are the emitter's to ignore.
  using Emitter = std::function<void(std::string_view event, const Json& payload)>;

  void set_emitter(Emitter emitter);
  // Entries are kept only once the application state is registered; before that they
  // are sent but not kept.
  void set_keeping(bool keep);

  void write(std::string_view source, std::string message, std::string_view level);
  void info(std::string_view source, std::string message) { write(source, std::move(message), "info"); }
  void warn(std::string_view source, std::string message) { write(source, std::move(message), "warn"); }
  void error(std::string_view source, std::string message) { write(source, std::move(message), "error"); }

  std::vector<LogEntry> entries() const;
  void clear();

 private:
  mutable std::mutex mu_;
  bool keeping_ = false;
  std::deque<LogEntry> entries_;
  std::mutex emitter_mu_;
  Emitter emitter_;
};

}  // namespace vesko
