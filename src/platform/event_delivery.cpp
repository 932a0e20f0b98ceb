/*
 * Decides whether an event bound for a page runs now, waits in line or is dropped because nobody
 * listens. WindowEvents holds the events it hands out against a limit, so the caller must report
 * the end of each one to finished, with the generation it started under, or its place stays taken
 * until reset. LatestEvents stands apart from that line and keeps past state for listeners that
 * come later.
 */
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

std::string replay_key(std::string_view event, const Json& payload) {
  static constexpr std::string_view kStateEvents[] = {
      "values-status", "asset-download-progress", "update-available",    "updater-status",
      "splash-status", "sync-restore-available",  "trade-sync-progress", "app-ready",
  };
  if (event == "asset-sync-progress") {
    // Each bundle gets its own key, such as "asset-sync-progress/x" for bundle "x", so one
    // bundle's progress does not overwrite another's; without a text bundle the bare name serves.
    std::string key(event);
    if (payload.is_object())
      if (auto b = payload.find("bundle"); b != payload.end() && b->is_string()) key += "/" + b->get<std::string>();
    return key;
  }
  for (auto name : kStateEvents)
    if (event == name) return std::string(event);
  // trade-data and cursor-forward end here too: state_kind lets them be replaced while they wait,
  // but they get no replay key.
  return {};
}

void LatestEvents::remember(std::string_view target, std::string_view key, PendingEvent e) {
  if (key.empty()) return;
  kept_.insert_or_assign(std::pair{std::string(key), std::string(target)}, Kept{++sequence_, std::move(e)});
}

void LatestEvents::forget(std::string_view event) {
  // Compares the event's name, not the key, so the payloads of every bundle and every target go at
  // once.
  std::erase_if(kept_, [&](const auto& entry) { return entry.second.event.event == event; });
}

std::vector<PendingEvent> LatestEvents::for_listener(std::string_view label, std::string_view event) const {
  // Per key, the newest of what went to this window alone and what went to every window.
  std::map<std::string_view, const Kept*> newest;
  for (const auto& [where, kept] : kept_) {
    if (kept.event.event != event || (!where.second.empty() && where.second != label)) continue;
    const Kept*& slot = newest[where.first];
    // If a key went to every window as number 3, to this one as 5 and to another as 6, the 6 was
    // skipped above and 5 wins.
    if (!slot || slot->sequence < kept.sequence) slot = &kept;
  }
  std::vector<const Kept*> chosen;
  chosen.reserve(newest.size());
  for (const auto& [key, kept] : newest) chosen.push_back(kept);
  std::sort(chosen.begin(), chosen.end(), [](const Kept* a, const Kept* b) { return a->sequence < b->sequence; });
  std::vector<PendingEvent> out;
  out.reserve(chosen.size());
  for (const Kept* k : chosen) out.push_back(k->event);
  return out;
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
  // With a limit of 4, a fifth unfinished event waits; a newcomer also waits behind any waiting
  // event, so that it cannot overtake it.
  if (in_flight_ < max_in_flight_ && waiting_.empty()) {
    ++in_flight_;
    return e;
  }
  if (!e.kind.empty()) {
    // One match is enough: each arrival removes its predecessor, so a kind waits at most once.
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
  // Must come before the count changes: reset has set it to zero, and a late report from the old
  // page would free a place held by the new page's events.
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
