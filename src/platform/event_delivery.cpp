#include "platform/event_delivery.h"

#include <algorithm>

namespace vesko::platform {

bool is_completed_trade(std::string_view event, const Json& payload) {
  if (event != "trade-data" || !payload.is_object()) return false;
  auto type = payload.find("type");
  return type != payload.end() && type->is_string() && type->get_ref<const std::string&>() == "trade_completed";
}

std::string state_kind(std::string_view event, const Json& payload) {
  if (event == "cursor-forward") return std::string(event);
  if (event == "trade-data" && !is_completed_trade(event, payload)) return std::string(event);
  return {};
}

void WindowEvents::listen(std::string_view event) {
  auto it = listeners_.find(event);
  if (it == listeners_.end())
    listeners_.emplace(std::string(event), 1);
  else
    ++it->second;
}

void WindowEvents::unlisten(std::string_view event) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  if (--it->second <= 0) listeners_.erase(it);
}

bool WindowEvents::listens(std::string_view event) const { return listeners_.find(event) != listeners_.end(); }

void WindowEvents::reset() {
  ++generation_;
  in_flight_ = 0;
  listeners_.clear();
  waiting_.clear();
}

std::optional<PendingEvent> WindowEvents::offer(PendingEvent e) {
  if (!listens(e.event)) {
    ++stats_.not_listened;
    return std::nullopt;
  }
  if (in_flight_ < max_in_flight_ && waiting_.empty()) {
    ++in_flight_;
    return e;
  }
  if (!e.kind.empty()) {
    auto old = std::find_if(waiting_.begin(), waiting_.end(), [&](const PendingEvent& w) { return w.kind == e.kind; });
    if (old != waiting_.end()) {
      waiting_.erase(old);
      ++stats_.coalesced;
    }
  }
  waiting_.push_back(std::move(e));
  return std::nullopt;
}

std::optional<PendingEvent> WindowEvents::finished(std::uint64_t gen, bool was_completed_trade) {
  if (gen != generation_) return std::nullopt;  // of a page that is gone
  if (in_flight_ > 0) --in_flight_;
  ++stats_.run;
  if (was_completed_trade) ++stats_.completed_trades;
  if (waiting_.empty() || in_flight_ >= max_in_flight_) return std::nullopt;
  PendingEvent next = std::move(waiting_.front());
  waiting_.pop_front();
  ++in_flight_;
  return next;
}

}  // namespace vesko::platform
