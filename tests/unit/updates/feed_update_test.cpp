// The self-update path's phases over the scripted framework.
#include "updates_fixture.h"

namespace vesko::updates::test {
namespace {

using FeedUpdate = UpdaterFixture;
using vesko::test::Script;

// An answer of true means the update was applied, false that nothing newer was found. A thrown
// exception has to look just like a returned error: same answer, same events. A failure to create
// the framework object comes before the first event, so the page hears nothing of it.
TEST_F(FeedUpdate, PhaseSequenceOfEachOutcome) {
  const Json checking{{"phase", "checking"}};
  const Json downloading{{"phase", "downloading"}, {"version", "3.8.0"}};
  const Json installing{{"phase", "installing"}, {"version", "3.8.0"}};
  // The error event carries only the message, without the version, even when an offer was already
  // known.
  auto error = [](const char* text) { return Json{{"message", text}, {"phase", "error"}}; };
  struct Case {
    const char* name;
    vesko::test::FrameworkScript script;
    std::expected<bool, std::string> answer;
    std::vector<Json> events;
  };
  const Case cases[] = {
      {"nothing newer", {}, false, {checking, Json{{"phase", "up-to-date"}}}},
      {"applied and returned", Script().offer("3.8.0"), true, {checking, downloading, installing}},
      {"create fails", Script().fail("create", "no feed"), std::unexpected(std::string("no feed")), {}},
      {"check fails",
       Script().fail("check", "bad feed"),
       std::unexpected(std::string("bad feed")),
       {checking, error("bad feed")}},
      {"download fails",
       Script().offer("3.8.0").fail("download", "disk full"),
       std::unexpected(std::string("disk full")),
       {checking, downloading, error("disk full")}},
      {"apply fails",
       Script().offer("3.8.0").fail("apply", "locked"),
       std::unexpected(std::string("locked")),
       {checking, downloading, installing, error("locked")}},
      {"download throws",
       Script().offer("3.8.0").throw_at("download", "worker died"),
       std::unexpected(std::string("worker died")),
       {checking, downloading, error("worker died")}},
      {"create throws", Script().throw_at("create", "worker died"), std::unexpected(std::string("worker died")), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded events outlive a case, so they are cleared to compare each case with its own
    // list alone.
    events_.clear();
    framework_.set_script(c.script);
    const auto r = run_task(runtime_, updater().velopack_update(runtime_));
    EXPECT_EQ(r, c.answer);
    EXPECT_EQ(statuses(), c.events);
    // This path reports through phases only; the separate event stays unsent even when 3.8.0 is
    // offered.
    EXPECT_EQ(events_.count(kUpdateAvailableEvent), 0u);
  }
}

TEST_F(FeedUpdate, DownloadProgressIsForwardedAtMostTenTimesASecond) {
  // The clock moves 60 ms whenever it is read: once at the start of the download and once
  // per report, so every second report is 120 ms after the last one sent.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  UpdaterDeps d = deps();
  d.now = [&now] { return now += std::chrono::milliseconds(60); };
  Updater u(std::move(d));
  // The clock reads 60 at the start, then 120 to 420 for the six reports. Those at 180, 300 and
  // 420 are sent, each 120 ms after the last mark, so 20, 40 and 250 get through.
  framework_.set_script(Script().offer("3.8.0").report({10, 20, 30, 40, 50, 250}));
  ASSERT_TRUE(run_task(runtime_, u.velopack_update(runtime_)).has_value());
  std::vector<Json> percents;
  // The phase events without a percentage are left out.
  for (const auto& st : statuses())
    if (st.contains("percent")) percents.push_back(st);
  auto at = [](int percent, int received) {
    return Json{{"percent", percent},
                {"phase", "downloading"},
                {"receivedBytes", received},
                {"totalBytes", 100},
                {"version", "3.8.0"}};
  };
  // A report of 250 out of 100 is shown as 100 percent, while receivedBytes keeps the raw 250.
  EXPECT_EQ(percents, (std::vector<Json>{at(20, 20), at(40, 40), at(100, 250)}));
}

}  // namespace
}  // namespace vesko::updates::test
