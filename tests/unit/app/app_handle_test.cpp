/*
 * Checks how an AppHandle behaves before, during and after its AppState is registered. Its log can
 * be used from the start and hands entries to the emitter, but keeps them only once a state is
 * registered. Registration succeeds once, with a non-null state, and lookups from other threads
 * may run at the same time.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vesko {
namespace {

struct Recorded {
  std::string event;
  Json payload;
};

TEST(AppHandle, LogBeforeRegistrationIsEmittedButNotKept) {
  AppHandle handle;
  std::vector<Recorded> sent;
  handle.log()->set_emitter([&](std::string_view e, const Json& p) { sent.push_back({std::string(e), p}); });

  app_log(handle, "app", "early", "info");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "log-entry");
  EXPECT_EQ(sent[0].payload["message"], "early");
  EXPECT_TRUE(handle.log()->entries().empty());

  auto state = std::make_shared<AppState>();
  // The state shares the handle's own log, so what is logged through the handle afterwards can be
  // read from state->logs.
  state->logs = handle.log();
  ASSERT_TRUE(handle.register_state(state));
  app_log(handle, "sync", "late", "warn");
  ASSERT_EQ(sent.size(), 2u);
  const auto kept = state->logs->entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].message, "late");
  EXPECT_EQ(kept[0].source, "sync");
  EXPECT_EQ(kept[0].level, "warn");
  // Members in key order, integer timestamp.
  const std::string text = to_json(sent[1].payload);
  EXPECT_EQ(text.rfind("{\"level\":\"warn\",\"message\":\"late\",\"source\":\"sync\",\"timestamp\":", 0), 0u);
  EXPECT_TRUE(sent[1].payload["timestamp"].is_number_integer());
}

TEST(AppHandle, RegisteredOnceAndNeverReplaced) {
  AppHandle handle;
  EXPECT_FALSE(handle.register_state(nullptr));
  auto first = std::make_shared<AppState>();
  auto second = std::make_shared<AppState>();
  EXPECT_TRUE(handle.register_state(first));
  EXPECT_FALSE(handle.register_state(second));
  EXPECT_EQ(handle.state(), first);
}

TEST(AppHandle, ConcurrentLookupsSeeNothingOrTheOneState) {
  AppHandle handle;
  auto state = std::make_shared<AppState>();
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        auto s = handle.state();
        // A null result is fine, since a reader may look before the registration below has
        // happened; only a different state counts as wrong.
        if (s && s != state) ++wrong;
      }
    });
  handle.register_state(state);
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(handle.state(), state);
}

}  // namespace
}  // namespace vesko
