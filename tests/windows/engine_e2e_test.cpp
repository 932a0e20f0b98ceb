// The trade link end to end on Windows, composed as the application composes it: the
// factory's engine channel (the real spawner, and the named-pipe connector that accepts
// only a pipe served by the engine this process started), toggle_overlay starting the fake
// engine from the engine bundle's folder, the password, a completed trade stored in
// trade-history.db before it is relayed as trade-data, backend_command reaching the
// engine, and the stop ending it.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "platform/platform_factory.h"
#include "platform/windows/paths_windows.h"
#include "platform/windows/pipe_windows.h"
#include "support/fake_window_host.h"
#include "support/main_pump.h"
#include "support/trade_world.h"
#include "trade/overlay_control.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    ::Sleep(10);
  }
  return cond();
}

bool process_alive(int pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

class EngineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine bundle's folder in the data folder, as the bundle sync leaves it.
    const fs::path engine = world.control.folders.app_data_dir / "native-backend" / "ZavazEdizez.exe";
    fs::create_directories(engine.parent_path());
    fs::copy_file(platform::WindowsPaths().executable_path()->parent_path() / VESKO_FAKE_ENGINE, engine);
  }

  std::expected<bool, std::string> toggle() {
    auto r = test::await_with_main<std::expected<bool, std::string>>(
        world.runtime, windows, [this] { return toggle_overlay(world.control, windows); });
    windows.run_posted();
    return r;
  }

  void start_with(const Json& script) {
    ASSERT_TRUE(write_file_atomic(script_path, to_json(script)));
    auto backend = world.control.backend;
    platform::EngineChannelPlace place{world.dir.path() / "private", "", [backend]() -> std::optional<unsigned long> {
                                         const auto pid = backend->child_pid();
                                         if (!pid || *pid <= 0) return std::nullopt;
                                         return static_cast<unsigned long>(*pid);
                                       }};
    auto channel = platform::make_engine_channel(place);
    ASSERT_TRUE(channel.error.empty()) << channel.error;
    auto s = world.services();
    s.spawner = channel.spawner;
    s.pipes = channel.pipes;
    s.child_env = channel.child_env;
    s.exit_poll_interval = 50ms;
    s.connect_tries = 60;
    s.connect_retry_delay = 50ms;
    s.child_env.push_back({"VESKO_FAKE_ENGINE_SCRIPT", script_path.string()});
    s.child_env.push_back({"VESKO_FAKE_ENGINE_RECORD", record_path.string()});
    s.child_env.push_back({"VESKO_FAKE_ENGINE_LAUNCH", launch_path.string()});
    backend->set_services(std::move(s));
    windows.add_window("overlay");
    auto r = toggle();
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(*r);
    pid = backend->child_pid().value_or(-1);
  }

  std::vector<std::string> relayed_texts() {
    std::vector<std::string> out;
    for (const auto& e : world.events->named("trade-data")) out.push_back(to_json(e.payload));
    return out;
  }

  test::TradeWorld world;
  test::FakeWindowHost windows;
  fs::path script_path = world.dir.path() / "script.json";
  fs::path record_path = world.dir.path() / "received.txt";
  fs::path launch_path = world.dir.path() / "launch.json";
  int pid = -1;
};

TEST_F(EngineE2E, ToggleStartsTheBundledEngineWhoseTradesAreStoredRelayedAndWhichTakesCommands) {
  const Json trade = Json::parse(R"({"type":"trade_completed","timestamp":1700000000000,
                                     "give":[{"value":5,"name":"Dog"}],"get":[],"verdict":"fair"})");
  start_with(Json{
      {"steps", Json::array({Json{{"send", Json::parse(R"({"type":"status","b":2,"a":1})")}}, Json{{"send", trade}},
                             Json{{"wait_commands", 1}}, Json{{"send", Json{{"type", "ack"}}}}})}});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(windows.window("overlay").visible);
  ASSERT_TRUE(world.events->wait_for("trade-data", 2, 20000ms)) << "the pipe did not authenticate";
  auto texts = relayed_texts();
  EXPECT_EQ(texts[0], R"({"a":1,"b":2,"type":"status"})");
  EXPECT_EQ(
      texts[1],
      R"({"get":[],"give":[{"name":"Dog","value":5}],"timestamp":1700000000000,"type":"trade_completed","verdict":"fair"})");
  // The engine's pipe was accepted as the pipe of the process that was started.
  const auto announced = [&] {
    for (const auto& e : world.log->entries())
      if (e.message.starts_with("[pipe] Listening on ")) return e.message.substr(20);
    return std::string();
  }();
  ASSERT_TRUE(platform::valid_pipe_name(announced)) << announced;
  platform::NamedPipeConnector someone_else([] { return std::optional<unsigned long>(::GetCurrentProcessId()); });
  EXPECT_FALSE(someone_else.connect(announced));

  // Stored in trade-history.db before it was relayed.
  TradeStore reader(world.control.folders.app_data_dir / "trade-history.db");
  auto pending = reader.pending_trades(10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].payload, trade);

  auto answer = backend_command(world.control, Json{{"type", "focus_roblox"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(world.events->wait_for("trade-data", 3, 20000ms));
  EXPECT_EQ(read_file(record_path).value_or(""), "{\"type\":\"focus_roblox\"}\n");

  // The command line names this process as the parent; the password came on stdin.
  auto launch = read_json_file(launch_path).value_or(Json());
  std::vector<std::string> args = launch.value("args", std::vector<std::string>{});
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[1], world.control.folders.models_dir.string());
  EXPECT_EQ(args[7], std::to_string(::GetCurrentProcessId()));
  EXPECT_EQ(launch.value("stdin", "").size(), 64u);

  // Stop: the engine ends and the overlay is hidden.
  auto r = toggle();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(windows.window("overlay").visible);
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << "the engine still runs";
  EXPECT_EQ(backend_command(world.control, Json{{"type", "rescan"}}).value(), Json(nullptr)) << "dropped";
}

}  // namespace
}  // namespace vesko
