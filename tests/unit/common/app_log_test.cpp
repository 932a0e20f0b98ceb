/*
 * Checks the two outlets of the log against each other: the list it keeps, capped at 500 entries
 * and filled only after set_keeping(true), and the emitter, which gets each entry as it is logged
 * whether or not it is kept.
 */
#include "common/app_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesko {
namespace {

TEST(AppLog, KeepsNewest500AndEmitsEach) {
  AppLog log;
  std::vector<Json> emitted;
  log.set_emitter([&](std::string_view event, const Json& payload) {
    EXPECT_EQ(event, "log-entry");
    emitted.push_back(payload);
  });
  log.set_keeping(true);
  // One more than the cap: "m1" is pushed out, so the list runs from "m2" to "m501", while the
  // emitter has seen all 501.
  for (int i = 1; i <= 501; ++i) log.info("app", "m" + std::to_string(i));
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().message, "m2");
  EXPECT_EQ(entries.back().message, "m501");
  EXPECT_EQ(emitted.size(), 501u);
  const std::string text = to_json(emitted.back());
  // Only the text before the timestamp's value is compared, since that value differs on each run.
  EXPECT_EQ(text.rfind("{\"level\":\"info\",\"message\":\"m501\",\"source\":\"app\",\"timestamp\":", 0), 0u);
  EXPECT_TRUE(emitted.back()["timestamp"].is_number_unsigned());
}

TEST(AppLog, EntryBeforeRegistrationIsSentButNotKept) {
  AppLog log;
  int sent = 0;
  log.set_emitter([&](std::string_view, const Json&) { ++sent; });
  log.warn("values", "early");
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(log.entries().empty());
  log.set_keeping(true);
  log.error("server", "later");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, "error");
}

TEST(AppLog, FailingEmitterNeverReachesCaller) {
  AppLog log;
  log.set_keeping(true);
  log.set_emitter([](std::string_view, const Json&) { throw std::runtime_error("window gone"); });
  EXPECT_NO_THROW(log.info("app", "x"));
  EXPECT_EQ(log.entries().size(), 1u);
  log.clear();
  EXPECT_TRUE(log.entries().empty());
}

TEST(AppLog, ConcurrentWritersStayBounded) {
  AppLog log;
  log.set_keeping(true);
  std::vector<std::thread> ts;
  // 8 threads with 200 entries each log 1600, so the cap is reached and passed while the threads
  // compete.
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log.info("sync", "x");
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(log.entries().size(), 500u);
}

}  // namespace
}  // namespace vesko
