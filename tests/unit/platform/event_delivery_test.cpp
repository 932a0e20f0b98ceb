// Delivery of events to one page: only what it listens to, a few evaluations in flight,
// and state events replaced by newer ones while the page is behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event_delivery.h"

namespace vesko::platform {
namespace {

// Derives the kind from the event and payload, so the tests queue events under the same
// replacement rule that state_kind defines.
PendingEvent ev(const std::string& event, const Json& payload) {
  return PendingEvent{event, to_json(payload), state_kind(event, payload)};
}

// The sequence number makes each payload distinct, so a test can tell which of several trades was
// delivered.
Json trade(int seq) { return Json{{"seq", seq}, {"type", "trade"}}; }
Json completed(int seq) { return Json{{"seq", seq}, {"type", "trade_completed"}}; }

// Events that share a non-empty kind may replace each other while they wait; an empty kind means
// the event must be delivered itself. A trade-data event gets its own name as kind unless its type
// is trade_completed, so even an empty object counts as state.
TEST(StateKind, OnlyStateEventsShareAKind) {
  struct Case {
    const char* event;
    Json payload;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"trade-data", trade(1), "trade-data"},
      {"trade-data", Json{{"type", "no_trade"}}, "trade-data"},
      {"trade-data", Json{{"type", "status"}, {"message", "x"}}, "trade-data"},
      {"trade-data", Json::object(), "trade-data"},
      {"trade-data", completed(1), ""},
      {"cursor-forward", Json{{"inside", true}, {"x", 1}, {"y", 2}}, "cursor-forward"},
      {"log-entry", Json{{"message", "m"}}, ""},
      {"setting-changed", Json{{"key", "k"}, {"value", 1}}, ""},
      {"status-changed", Json{{"running", true}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(state_kind(c.event, c.payload), c.kind) << c.event << " " << to_json(c.payload);
  EXPECT_TRUE(is_completed_trade("trade-data", completed(1)));
  // Both the event name and the type member must match. A payload that is just the text
  // "trade_completed" has no such member and does not count.
  EXPECT_FALSE(is_completed_trade("log-entry", completed(1)));
  EXPECT_FALSE(is_completed_trade("trade-data", Json("trade_completed")));
}

TEST(WindowEvents, NothingIsEvaluatedForEventsThePageDoesNotListenTo) {
  // The constructor argument is how many evaluations may be in flight at once.
  WindowEvents w(2);
  EXPECT_FALSE(w.offer(ev("trade-data", trade(1))));
  w.listen("trade-data");
  // offer() returns the event when it should be evaluated now. An empty result means it was either
  // dropped or put in the line, and waiting() tells which.
  EXPECT_TRUE(w.offer(ev("trade-data", trade(2))));
  EXPECT_FALSE(w.offer(ev("log-entry", Json{{"message", "m"}})));
  // The two are the trade offered before listening began and the log entry. Neither was queued, so
  // listening later does not bring them back.
  EXPECT_EQ(w.stats().not_listened, 2u);
  EXPECT_EQ(w.waiting(), 0u);

  // Listening is counted: one of two subscriptions ends, the page still listens.
  w.listen("log-entry");
  w.listen("log-entry");
  w.unlisten("log-entry");
  EXPECT_TRUE(w.listens("log-entry"));
  w.unlisten("log-entry");
  EXPECT_FALSE(w.listens("log-entry"));
  w.unlisten("log-entry");  // one too many changes nothing
  w.listen("log-entry");
  EXPECT_TRUE(w.listens("log-entry"));
}

// finished() frees one place and returns the next waiting event, if there is one. Each evaluation
// ends before the next offer here, so the line stays empty and even state events are not merged.
TEST(WindowEvents, APageThatKeepsUpGetsEveryEventAtOnce) {
  WindowEvents w(2);
  w.listen("trade-data");
  for (int i = 0; i < 100; ++i) {
    auto now = w.offer(ev("trade-data", trade(i)));
    ASSERT_TRUE(now) << i;
    EXPECT_EQ(now->payload_json, to_json(trade(i)));
    EXPECT_FALSE(w.finished(w.generation(), false));
  }
  EXPECT_EQ(w.stats().run, 100u);
  EXPECT_EQ(w.stats().coalesced, 0u);
  EXPECT_EQ(w.in_flight(), 0u);
}

// The page stops answering: at most two in flight, then a line in which state events give
// way to newer ones and every completed trade and every other event keeps its place.
TEST(WindowEvents, ABehindPageGetsTheNewestStateAndEveryOtherEventInOrder) {
  WindowEvents w(2);
  w.listen("trade-data");
  w.listen("log-entry");
  w.listen("cursor-forward");
  std::vector<std::string> evaluated;
  // Gathers what would be evaluated, in order, whether offer() or finished() released it.
  auto take = [&](std::optional<PendingEvent> e) {
    if (e) evaluated.push_back(e->payload_json);
  };
  // These two fill both places. They are already running, so newer trades can no longer replace
  // them.
  take(w.offer(ev("trade-data", trade(0))));
  take(w.offer(ev("trade-data", trade(1))));
  EXPECT_EQ(w.in_flight(), 2u);
  // Behind from here on.
  for (int i = 2; i < 50; ++i) {
    take(w.offer(ev("trade-data", i % 10 == 9 ? completed(i) : trade(i))));
    take(w.offer(ev("cursor-forward", Json{{"inside", i % 2 == 0}, {"x", i}, {"y", 0}})));
  }
  take(w.offer(ev("log-entry", Json{{"message", "kept"}})));
  EXPECT_EQ(evaluated.size(), 2u);
  // Waiting: completed 9, 19, 29, 39, 49 in order, one trade (the newest, 48), one
  // pointer event (the newest) and the log entry.
  EXPECT_EQ(w.waiting(), 8u);
  // Of the 48 trade-data events from 2 to 49, five are completed trades, leaving 43 states of
  // which one survives: 42 replaced. All 48 pointer events are states and one survives: 47
  // replaced.
  EXPECT_EQ(w.stats().coalesced, 42u + 47u);

  // The page catches up.
  for (int guard = 0; guard < 20 && w.in_flight() > 0; ++guard) take(w.finished(w.generation(), false));
  // Ten finishes are needed: eight release the waiting events and two more end the last ones
  // running. The bound of 20 only keeps a faulty line from looping forever.
  EXPECT_EQ(w.waiting(), 0u);
  EXPECT_EQ(w.in_flight(), 0u);
  // A newer state joins the back of the line instead of taking the old one's place. Trade 48
  // therefore comes after completed trade 39 and before completed trade 49, though the first
  // waiting trade was number 2.
  const std::vector<std::string> want = {to_json(trade(0)),
                                         to_json(trade(1)),
                                         to_json(completed(9)),
                                         to_json(completed(19)),
                                         to_json(completed(29)),
                                         to_json(completed(39)),
                                         to_json(trade(48)),
                                         to_json(completed(49)),
                                         to_json(Json{{"inside", false}, {"x", 49}, {"y", 0}}),
                                         to_json(Json{{"message", "kept"}})};
  EXPECT_EQ(evaluated, want);
}

// A reset drops the subscriptions, the waiting events and the count in flight. The generation
// tells the pages apart, so it has to be read before the reset to imitate a late answer from the
// old page.
TEST(WindowEvents, ANewPageStartsAfreshAndTheOldPagesAnswersNoLongerCount) {
  WindowEvents w(1);
  w.listen("trade-data");
  ASSERT_TRUE(w.offer(ev("trade-data", trade(0))));
  EXPECT_FALSE(w.offer(ev("trade-data", completed(1))));
  const auto old = w.generation();
  w.reset();
  EXPECT_FALSE(w.listens("trade-data"));
  EXPECT_EQ(w.waiting(), 0u);
  EXPECT_EQ(w.in_flight(), 0u);
  w.listen("trade-data");
  ASSERT_TRUE(w.offer(ev("trade-data", trade(2))));
  // The old page's evaluation ends late: it frees nothing of the new page's room.
  EXPECT_FALSE(w.finished(old, false));
  EXPECT_EQ(w.in_flight(), 1u);
  // With room for one, this trade must wait. Had the old page's answer freed the place, it would
  // have been released at once and two evaluations would be running.
  EXPECT_FALSE(w.offer(ev("trade-data", trade(3))));
  auto next = w.finished(w.generation(), false);
  ASSERT_TRUE(next);
  // Trade 3 comes next, not completed trade 1, which was waiting when the old page went away.
  EXPECT_EQ(next->payload_json, to_json(trade(3)));
}

// The second argument of finished() is true here for the evaluation that carried a completed
// trade. Both evaluations count as run, but only that one as a completed trade.
TEST(WindowEvents, CompletedTradesThatRanAreCounted) {
  WindowEvents w(1);
  w.listen("trade-data");
  ASSERT_TRUE(w.offer(ev("trade-data", completed(0))));
  EXPECT_FALSE(w.finished(w.generation(), true));
  ASSERT_TRUE(w.offer(ev("trade-data", trade(1))));
  EXPECT_FALSE(w.finished(w.generation(), false));
  EXPECT_EQ(w.stats().run, 2u);
  EXPECT_EQ(w.stats().completed_trades, 1u);
}

// An empty key means the event is not kept for pages that listen later. The key is normally the
// event name; asset-sync-progress adds its bundle, so progress of one bundle does not overwrite
// another's. This differs from state_kind: trade-data and cursor-forward states may replace each
// other in the line, yet are not replayed.
TEST(ReplayKey, StateEventsAreKeptAndOneShotEventsAreNot) {
  struct Case {
    const char* event;
    Json payload;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"values-status", Json{{"ready", true}}, "values-status"},
      {"values-status", Json{{"ready", false}, {"status", "error"}}, "values-status"},
      {"asset-download-progress", Json{{"done", 1}, {"total", 2}}, "asset-download-progress"},
      {"asset-sync-progress", Json{{"bundle", "backend"}, {"phase", "checking"}}, "asset-sync-progress/backend"},
      {"asset-sync-progress", Json{{"bundle", "models"}}, "asset-sync-progress/models"},
      {"asset-sync-progress", Json{{"phase", "checking"}}, "asset-sync-progress"},
      {"update-available", Json{{"available", true}}, "update-available"},
      {"updater-status", Json{{"phase", "checking"}}, "updater-status"},
      {"splash-status", Json("Syncing backend…"), "splash-status"},
      {"sync-restore-available", Json{{"payload", Json::object()}}, "sync-restore-available"},
      {"trade-sync-progress", Json{{"status", "starting"}}, "trade-sync-progress"},
      {"app-ready", Json(nullptr), "app-ready"},
      // Never handed out again.
      {"log-entry", Json{{"message", "m"}}, ""},
      {"trade-data", completed(1), ""},
      {"trade-data", trade(1), ""},
      {"roblox-auth-success", Json{{"username", "Ann"}}, ""},
      {"roblox-auth-error", Json("denied"), ""},
      {"setting-changed", Json{{"key", "k"}, {"value", 1}}, ""},
      {"cursor-forward", Json{{"inside", true}}, ""},
      {"splash-fade-out", Json(nullptr), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replay_key(c.event, c.payload), c.key) << c.event << " " << to_json(c.payload);
}

// Remembers and offers an event as the shell does with what native code sends.
void send(LatestEvents& latest, const std::string& target, const std::string& event, const Json& payload) {
  // An empty target means every window. The event is only remembered here; a test that also wants
  // it delivered offers it to a WindowEvents itself.
  latest.remember(target, replay_key(event, payload), ev(event, payload));
}

std::vector<std::string> payloads(const std::vector<PendingEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.payload_json);
  return out;
}

// Events are stored by target and replay key, and for_listener picks those that fit the asking
// window and event name. The log entry and the completed trade have empty keys, so they leave
// nothing behind.
TEST(LatestEvents, APageThatListensLateGetsTheNewestStateMeantForIt) {
  LatestEvents latest;
  send(latest, "", "values-status", Json{{"ready", false}, {"status", "error"}});
  send(latest, "", "values-status", Json{{"ready", true}});
  send(latest, "dashboard", "sync-restore-available", Json{{"updatedAt", "t"}});
  send(latest, "", "log-entry", Json{{"message", "m"}});
  send(latest, "", "trade-data", completed(1));
  send(latest, "", "asset-sync-progress", Json{{"bundle", "backend"}, {"phase", "ready"}});
  send(latest, "", "asset-sync-progress", Json{{"bundle", "models"}, {"phase", "downloading"}});
  // Replaces the backend entry and moves it behind the one for models, which is why models comes
  // first in the list below.
  send(latest, "", "asset-sync-progress", Json{{"bundle", "backend"}, {"phase", "up-to-date"}});

  // The earlier error state is gone; only the newest one for the key is handed out.
  EXPECT_EQ(payloads(latest.for_listener("dashboard", "values-status")), std::vector<std::string>{R"({"ready":true})"});
  EXPECT_EQ(payloads(latest.for_listener("overlay", "values-status")), std::vector<std::string>{R"({"ready":true})"})
      << "sent to every window, also to one made later";
  EXPECT_EQ(payloads(latest.for_listener("dashboard", "sync-restore-available")),
            std::vector<std::string>{R"({"updatedAt":"t"})"});
  EXPECT_TRUE(latest.for_listener("overlay", "sync-restore-available").empty()) << "meant for the dashboard alone";
  EXPECT_TRUE(latest.for_listener("dashboard", "log-entry").empty());
  EXPECT_TRUE(latest.for_listener("overlay", "trade-data").empty()) << "a completed trade is never replayed";
  // One per bundle, in the order they were last sent.
  EXPECT_EQ(payloads(latest.for_listener("dashboard", "asset-sync-progress")),
            (std::vector<std::string>{R"({"bundle":"models","phase":"downloading"})",
                                      R"({"bundle":"backend","phase":"up-to-date"})"}));
  // What went to one window and what went to every window: the newer wins.
  send(latest, "dashboard", "values-status", Json{{"ready", true}, {"updated", 2}});
  EXPECT_EQ(payloads(latest.for_listener("dashboard", "values-status")),
            std::vector<std::string>{R"({"ready":true,"updated":2})"});
  // The state sent to the dashboard alone does not hide the older general one from other windows.
  EXPECT_EQ(payloads(latest.for_listener("overlay", "values-status")), std::vector<std::string>{R"({"ready":true})"});
  // A newer general state also wins over what was sent to one window, so the dashboard gets this
  // one and not its own earlier one.
  send(latest, "", "values-status", Json{{"ready", true}, {"updated", 3}});
  EXPECT_EQ(payloads(latest.for_listener("dashboard", "values-status")),
            std::vector<std::string>{R"({"ready":true,"updated":3})"});

  // A state that no longer holds is not handed out.
  latest.forget("sync-restore-available");
  EXPECT_TRUE(latest.for_listener("dashboard", "sync-restore-available").empty());
  // Forgetting one event leaves the states of the others in place.
  EXPECT_FALSE(latest.for_listener("dashboard", "values-status").empty());
}

// The replay goes through the page's line like any event: after a reload the new page gets
// it as soon as it listens, and events sent after it follow it.
TEST(LatestEvents, AReloadedPageGetsTheStateAgainThroughItsLine) {
  LatestEvents latest;
  WindowEvents w(1);
  send(latest, "", "values-status", Json{{"ready", true}});
  // Not listening means the event is dropped, not queued, so only the remembered copy can reach
  // the page later.
  EXPECT_FALSE(w.offer(ev("values-status", Json{{"ready", true}}))) << "the first page was not listening yet";
  // The first pass is the page starting to listen, the second is its reload. The store lives
  // outside the loop and is not refilled, so the second pass shows that handing out a state does
  // not use it up.
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    w.reset();
    w.listen("values-status");
    auto replay = latest.for_listener("dashboard", "values-status");
    ASSERT_EQ(replay.size(), 1u);
    // The replay takes the single place in flight. Being under evaluation already, it cannot be
    // replaced by the newer state offered next, which has to follow it.
    auto now = w.offer(std::move(replay[0]));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->payload_json, R"({"ready":true})");
    EXPECT_FALSE(w.offer(ev("values-status", Json{{"ready", true}, {"updated", 1}}))) << "waits behind the replay";
    // The update was offered only to this line and not remembered, so the next pass again replays
    // the state without it.
    auto next = w.finished(w.generation(), false);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload_json, R"({"ready":true,"updated":1})");
  }
}

}  // namespace
}  // namespace vesko::platform
