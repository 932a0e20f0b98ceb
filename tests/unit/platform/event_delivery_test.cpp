// Delivery of events to one page: only what it listens to, a few evaluations in flight,
// and state events replaced by newer ones while the page is behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event_delivery.h"

namespace vesko::platform {
namespace {

PendingEvent ev(const std::string& event, const Json& payload) {
  return PendingEvent{event, to_json(payload), state_kind(event, payload)};
}

Json trade(int seq) { return Json{{"seq", seq}, {"type", "trade"}}; }
Json completed(int seq) { return Json{{"seq", seq}, {"type", "trade_completed"}}; }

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
  EXPECT_FALSE(is_completed_trade("log-entry", completed(1)));
  EXPECT_FALSE(is_completed_trade("trade-data", Json("trade_completed")));
}

TEST(WindowEvents, NothingIsEvaluatedForEventsThePageDoesNotListenTo) {
  WindowEvents w(2);
  EXPECT_FALSE(w.offer(ev("trade-data", trade(1))));
  w.listen("trade-data");
  EXPECT_TRUE(w.offer(ev("trade-data", trade(2))));
  EXPECT_FALSE(w.offer(ev("log-entry", Json{{"message", "m"}})));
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
  auto take = [&](std::optional<PendingEvent> e) {
    if (e) evaluated.push_back(e->payload_json);
  };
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
  EXPECT_EQ(w.stats().coalesced, 42u + 47u);

  // The page catches up.
  for (int guard = 0; guard < 20 && w.in_flight() > 0; ++guard) take(w.finished(w.generation(), false));
  EXPECT_EQ(w.waiting(), 0u);
  EXPECT_EQ(w.in_flight(), 0u);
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
  EXPECT_FALSE(w.offer(ev("trade-data", trade(3))));
  auto next = w.finished(w.generation(), false);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload_json, to_json(trade(3)));
}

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

}  // namespace
}  // namespace vesko::platform
