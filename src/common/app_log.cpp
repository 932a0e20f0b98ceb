/*
 * Builds an entry, stores it under one mutex, then hands its JSON to the emitter with no lock
 * held. No method holds both mutexes at once, so they have no order to keep. Storing and sending
 * are independent: an entry can be sent without being kept.
 */
#include "common/app_log.h"

#include "common/time.h"

namespace vesko {

Json LogEntry::to_json() const {
  Json j = Json::object();
  j["level"] = level;
  j["message"] = message;
  j["source"] = source;
  // The clock before 1970 has no millisecond count since the epoch: such entries read 0.
  j["timestamp"] = static_cast<std::uint64_t>(timestamp < 0 ? 0 : timestamp);
  return j;
}

void AppLog::set_emitter(Emitter emitter) {
  std::lock_guard lk(emitter_mu_);
  emitter_ = std::move(emitter);
}

void AppLog::set_keeping(bool keep) {
  std::lock_guard lk(mu_);
  keeping_ = keep;
}

void AppLog::write(std::string_view source, std::string message, std::string_view level) {
  LogEntry e;
  e.timestamp = now_unix_ms();
  e.source = std::string(source);
  e.message = std::move(message);
  e.level = std::string(level);
  // Built before the entry is moved into the deque, which would leave its strings unspecified.
  const Json payload = e.to_json();
  {
    std::lock_guard lk(mu_);
    if (keeping_) {
      entries_.push_back(std::move(e));
      while (entries_.size() > kCapacity) entries_.pop_front();
    }
  }
  // The copy lets the emitter call back into this log, even set_emitter, without deadlock.
  Emitter emit;
  {
    std::lock_guard lk(emitter_mu_);
    emit = emitter_;
  }
  if (emit) {
    try {
      emit("log-entry", payload);
    } catch (...) {
      // A lost event is dropped without notice.
    }
  }
}

std::vector<LogEntry> AppLog::entries() const {
  std::lock_guard lk(mu_);
  return {entries_.begin(), entries_.end()};
}

void AppLog::clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
}

}  // namespace vesko
