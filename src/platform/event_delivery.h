// Event delivery to one window's page, free of any toolkit: the events the page listens
// to, and a bounded line of events waiting for the page.
//
// The shell evaluates an event in the page only when the page listens to it. It keeps
// a few evaluations in flight; when the page falls behind (that many evaluated and not
// yet run), later events wait here. A waiting event that only carries state (the
// newest one says all: every `trade-data` but a completed trade, `cursor-forward`) is
// replaced by a newer one of its kind, which goes to the end of the line; every other
// event waits in order and none is dropped. The newest payload of each state event is
// kept apart (LatestEvents) and handed to a page when it starts listening. All calls come
// from the shell's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace vesko::platform {

// The kind under which a newer event replaces a waiting one; empty when every event of
// this name and payload must reach the page.
std::string state_kind(std::string_view event, const Json& payload);

// One event on its way to a page: the event's name and its payload as JSON text.
struct PendingEvent {
  std::string event;
  std::string payload_json;
  std::string kind;  // state_kind, empty for events that are all kept
};

struct DeliveryStats {
  std::uint64_t run = 0;               // evaluations the page finished
  std::uint64_t coalesced = 0;         // state events replaced by a newer one while waiting
  std::uint64_t completed_trades = 0;  // of `run`: completed trades
  std::uint64_t not_listened = 0;      // events the page does not listen to (never evaluated)
};

class WindowEvents {
 public:
  explicit WindowEvents(std::size_t max_in_flight = 4) : max_in_flight_(max_in_flight ? max_in_flight : 1) {}

  // The page subscribed to / ended a subscription to `event`. Subscriptions are counted:
  // a page that listens twice and ends one still listens.
  void listen(std::string_view event);
  void unlisten(std::string_view event);
  bool listens(std::string_view event) const;

  // A new page took the window's place (load, reload, crash): no subscriptions, nothing
  // waiting, and evaluations of the old page no longer count (their generation is over).
  void reset();
  std::uint64_t generation() const { return generation_; }

  // Offers an event. Answers it back when it is to be evaluated now (one more is then in
  // flight); otherwise it waits (or is not wanted at all) and nothing comes back.
  std::optional<PendingEvent> offer(PendingEvent e);
  // An evaluation of generation `gen` finished (run, or failed). Answers the next event
  // to evaluate, when one waits and there is room in flight.
  std::optional<PendingEvent> finished(std::uint64_t gen, bool was_completed_trade);

  std::size_t in_flight() const { return in_flight_; }
  std::size_t waiting() const { return waiting_.size(); }
  const DeliveryStats& stats() const { return stats_; }

 private:
  std::size_t max_in_flight_;
  std::size_t in_flight_ = 0;
  std::uint64_t generation_ = 0;
  std::map<std::string, int, std::less<>> listeners_;
  std::deque<PendingEvent> waiting_;
  DeliveryStats stats_;
};

// Whether a payload is a completed trade (`trade-data` of type "trade_completed").
bool is_completed_trade(std::string_view event, const Json& payload);

// The key under which the window host keeps the newest payload of a state event for the
// pages that start listening later: the event's name (for `asset-sync-progress`, with
// the bundle, whose phases are reported side by side); empty for an event that is never
// handed out again (log lines, completed trades, sign-in outcomes, setting changes).
std::string replay_key(std::string_view event, const Json& payload);

// The newest state of each state event as sent, kept for as long as the host runs, so
// that a page that starts listening late, or again after a reload, sees what was sent
// before it listened. All calls come from the shell's main thread.
class LatestEvents {
 public:
  // Keeps `e` as the newest of its key for `target` (a window label; empty: every window).
  void remember(std::string_view target, std::string_view key, PendingEvent e);
  // Forgets every kept payload of `event` (a state that no longer holds).
  void forget(std::string_view event);
  // What a page of window `label` that starts listening to `event` is handed: per key the
  // newest payload sent to it or to every window, in the order they were sent.
  std::vector<PendingEvent> for_listener(std::string_view label, std::string_view event) const;
  std::size_t size() const { return kept_.size(); }

 private:
  struct Kept {
    std::uint64_t sequence = 0;
    PendingEvent event;
  };
  std::uint64_t sequence_ = 0;
  std::map<std::pair<std::string, std::string>, Kept> kept_;  // (key, target)
};

}  // namespace vesko::platform
