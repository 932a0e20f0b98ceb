// Engine faults: the fake engine is started through the overlay's toggle 100 times and
// kills itself at a random point: before it announces its pipe, during authentication,
// in the middle of a line, or right after a completed trade. After each crash the engine
// process is reaped (no orphan), the state reads stopped, every completed trade it sent
// is stored, and the next start works.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "common/fs.h"
#include "platform/linux/pipe_linux.h"
#include "platform/linux/process_linux.h"
#include "support/fake_process.h"
#include "support/fake_window_host.h"
#include "support/main_pump.h"
#include "support/trade_world.h"
#include "trade/overlay_control.h"
#include "trade/pipe_client.h"
#include "trade/trade_store.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

constexpr int kCycles = 100;
const char* const kPoints[] = {"before the announcement", "during auth", "mid-line", "after a completed trade"};

Json script_for(int point, std::int64_t cycle) {
  switch (point) {
    case 0:
      return Json{{"crash", "before_announce"}};
    case 1:
      return Json{{"crash", "during_auth"}};
    case 2:
      return Json{{"steps", Json::array({Json{{"send", Json{{"type", "status"}}}},
                                         Json{{"raw", "{\"type\":\"trade_sta"}}, Json{{"crash", true}}})}};
    default:
      return Json{{"steps", Json::array({Json{{"send", Json{{"cycle", cycle},
                                                            {"timestamp", 1700000000000 + cycle},
                                                            {"type", "trade_completed"}}}},
                                         Json{{"crash", true}}})}};
  }
}

TEST(EngineFaults, CrashesLeaveNoOrphanNoLostTradeAndAStoppedState) {
  test::TradeWorld world;
  test::FakeWindowHost windows;
  windows.add_window("overlay");
  const fs::path pipe_dir = world.dir.path() / "run";
  const fs::path script_path = world.dir.path() / "script.json";
  fs::create_directory(pipe_dir);
  ::chmod(pipe_dir.c_str(), 0700);
  auto s = world.services();
  s.spawner = std::make_shared<platform::LinuxProcessSpawner>();
  s.pipes = std::make_shared<platform::UnixSocketPipeConnector>(pipe_dir);
  s.resource_dir = fs::path(VESKO_FAKE_ENGINE_NATIVE_DIR).parent_path();
  s.exit_poll_interval = 20ms;
  s.connect_tries = 40;
  s.connect_retry_delay = 20ms;
  s.child_env = {{"VESKO_PIPE_DIR", pipe_dir.string()}, {"VESKO_FAKE_ENGINE_SCRIPT", script_path.string()}};
  world.control.backend->set_services(std::move(s));

  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937 rng(seed);
  int per_point[4] = {0, 0, 0, 0};
  int orphans = 0, stuck = 0, failed_starts = 0;
  std::int64_t trades_sent = 0;
  auto toggle = [&] {
    return test::await_with_main<std::expected<bool, std::string>>(
        world.runtime, windows, [&] { return toggle_overlay(world.control, windows); });
  };
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const int point = static_cast<int>(rng() % 4);
    ++per_point[point];
    ASSERT_TRUE(write_file_atomic(script_path, to_json(script_for(point, cycle))));
    auto started = toggle();
    if (!started || !*started) {
      ++failed_starts;
      ADD_FAILURE() << "cycle " << cycle << ": the start failed: " << (started ? "stopped" : started.error());
      continue;
    }
    const int pid = world.control.backend->child_pid().value_or(-1);
    if (point == 3) ++trades_sent;
    // The crash is noticed: the state reads stopped and the process is reaped.
    if (!wait_until([&] { return !overlay_running(world.control); }, 10000ms)) {
      ++stuck;
      ADD_FAILURE() << "cycle " << cycle << " (" << kPoints[point] << "): still running";
      (void)toggle();  // stop it for the next cycle
    }
    if (pid > 0 && !wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5000ms)) {
      ++orphans;
      ADD_FAILURE() << "cycle " << cycle << ": engine " << pid << " was not reaped";
    }
    // The connection (if any) is gone before the next start.
    wait_until([] { return active_pipe_clients() == 0; }, 5000ms);
  }

  // Every completed trade the engine sent before it died is stored.
  TradeStore store(world.control.folders.app_data_dir / "trade-history.db");
  wait_until([&] { return store.count_trades().value_or(0) >= trades_sent; }, 5000ms);
  const std::int64_t stored = store.count_trades().value_or(-1);

  // A new start after all of that works end to end.
  ASSERT_TRUE(write_file_atomic(script_path,
                                to_json(Json{{"steps", Json::array({Json{{"send", Json{{"type", "status"}}}}})}})));
  world.events->clear();
  auto last = toggle();
  ASSERT_TRUE(last && *last) << (last ? "stopped" : last.error());
  EXPECT_TRUE(world.events->wait_for("trade-data", 1, 15000ms)) << "the last start relays nothing";
  auto stop = toggle();
  EXPECT_TRUE(stop && !*stop);

  std::printf(
      "engine faults: %d cycles (seed %u; %d before the announcement, %d during auth, %d mid-line, "
      "%d after a trade), %lld of %lld completed trades stored, %d orphans, %d stuck running, "
      "%d failed starts\n",
      kCycles, seed, per_point[0], per_point[1], per_point[2], per_point[3], static_cast<long long>(stored),
      static_cast<long long>(trades_sent), orphans, stuck, failed_starts);
  EXPECT_EQ(stored, trades_sent);
  EXPECT_EQ(orphans, 0);
  EXPECT_EQ(stuck, 0);
  EXPECT_EQ(failed_starts, 0);
}

}  // namespace
}  // namespace vesko
