// The trade link end to end: the real spawner starts the fake engine, which serves its
// socket; the system authenticates, stores and relays, and forwards engine commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/fs.h"
#include "platform/linux/pipe_linux.h"
#include "platform/linux/process_linux.h"
#include "support/fake_process.h"
#include "support/fake_window_host.h"
#include "support/main_pump.h"
#include "support/trade_world.h"
#include "trade/overlay_control.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

// Runs the trade link against a real child process and a real Unix socket, with a fake window
// host. In the fixture tests a JSON script tells the fake engine what to send; start_with sets up
// the services, switches the overlay on and keeps the pid, and the tests then wait for relayed
// events and log entries. Script and services must be in place before the toggle, because the
// toggle launches the engine. The FakeEngine tests bypass the backend and spawn the same program
// directly.
class EngineE2E : public ::testing::Test {
 protected:
  void start_with(const Json& script) {
    fs::create_directory(pipe_dir);
    ::chmod(pipe_dir.c_str(), 0700);
    ASSERT_TRUE(write_file_atomic(script_path, to_json(script)));
    auto s = world.services();
    s.spawner = std::make_shared<platform::LinuxProcessSpawner>();
    s.pipes = std::make_shared<platform::UnixSocketPipeConnector>(pipe_dir);
    s.resource_dir = fs::path(VESKO_FAKE_ENGINE_NATIVE_DIR).parent_path();
    s.exit_poll_interval = 50ms;
    // 40 tries with 50 ms between them give the engine about two seconds to open its socket after
    // the spawn.
    s.connect_tries = 40;
    s.connect_retry_delay = 50ms;
    s.child_env = {{"VESKO_PIPE_DIR", pipe_dir.string()},
                   {"VESKO_FAKE_ENGINE_SCRIPT", script_path.string()},
                   {"VESKO_FAKE_ENGINE_RECORD", record_path.string()},
                   {"VESKO_FAKE_ENGINE_LAUNCH", launch_path.string()}};
    world.control.backend->set_services(std::move(s));
    windows.add_window("overlay");
    auto r = test::await_with_main<std::expected<bool, std::string>>(
        world.runtime, windows, [this] { return toggle_overlay(world.control, windows); });
    // A failed ASSERT leaves only this helper, and the test body goes on with pid still at -1.
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(*r);
    windows.run_posted();
    pid = world.control.backend->child_pid().value_or(-1);
  }

  // Gives the payloads in the order they were relayed, as text rather than Json, so that a
  // comparison also covers the key order: a status sent as b, a is expected back as a, b.
  std::vector<std::string> relayed_texts() {
    std::vector<std::string> out;
    for (const auto& e : world.events->named("trade-data")) out.push_back(to_json(e.payload));
    return out;
  }

  // Must stay above the paths: their initialisers read world.dir, and members are initialised in
  // the order of declaration.
  test::TradeWorld world;
  test::FakeWindowHost windows;
  fs::path pipe_dir = world.dir.path() / "run";
  fs::path script_path = world.dir.path() / "script.json";
  fs::path record_path = world.dir.path() / "received.txt";
  fs::path launch_path = world.dir.path() / "launch.json";
  int pid = -1;
};

TEST_F(EngineE2E, TradesAreStoredAndRelayedAndCommandsReachTheEngine) {
  Json trade = Json::parse(R"({"type":"trade_completed","timestamp":1700000000000,
                               "give":[{"value":5,"name":"Dog"}],"get":[],"verdict":"fair"})");
  // The ack stands behind wait_commands, so the engine holds it back until one command has
  // arrived. The first two messages can be checked before the test sends anything.
  start_with(Json{
      {"steps", Json::array({Json{{"send", Json::parse(R"({"type":"status","b":2,"a":1})")}}, Json{{"send", trade}},
                             Json{{"wait_commands", 1}}, Json{{"send", Json{{"type", "ack"}}}}})}});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(windows.window("overlay").visible, true);
  ASSERT_TRUE(world.events->wait_for("trade-data", 2, 15000ms));
  auto texts = relayed_texts();
  EXPECT_EQ(texts[0], R"({"a":1,"b":2,"type":"status"})");
  EXPECT_EQ(
      texts[1],
      R"({"get":[],"give":[{"name":"Dog","value":5}],"timestamp":1700000000000,"type":"trade_completed","verdict":"fair"})");

  // Stored in trade-history.db before it was relayed.
  TradeStore reader(world.control.folders.app_data_dir / "trade-history.db");
  // Up to 10 rows are asked for and one must come back: the trade is stored, the status message is
  // only relayed.
  auto pending = reader.pending_trades(10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].client_trade_id, client_trade_id(1700000000000, trade));
  EXPECT_EQ(pending[0].payload, trade);

  // The answer is null here and also for the dropped command at the end, so the record file, not
  // the answer, proves delivery.
  auto answer = backend_command(world.control, Json{{"type", "focus_roblox"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  // The third event is the ack, which follows the command in the script. Reading the record file
  // before it arrived would race with the engine.
  ASSERT_TRUE(world.events->wait_for("trade-data", 3, 15000ms));
  EXPECT_EQ(read_file(record_path).value_or(""), "{\"type\":\"focus_roblox\"}\n");

  // The engine's command line and standard input.
  auto launch = read_json_file(launch_path).value_or(Json());
  std::vector<std::string> args = launch.value("args", std::vector<std::string>{});
  // Four pairs of flag and value: flags stand at even indexes and values at odd ones, so args[5]
  // is the interval and args[7] the pid of this test process, given as the parent.
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[0], "--models");
  EXPECT_EQ(args[1], world.control.folders.models_dir.string());
  EXPECT_EQ(args[3], world.control.folders.live_values_path.string());
  EXPECT_EQ(args[5], "0.25");
  EXPECT_EQ(args[7], std::to_string(::getpid()));
  std::string otp = launch.value("stdin", "");
  EXPECT_EQ(otp.size(), 64u);

  // Stop: the engine ends and the stop is not logged as an exit.
  auto r = test::await_with_main<std::expected<bool, std::string>>(
      world.runtime, windows, [this] { return toggle_overlay(world.control, windows); });
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  windows.run_posted();
  EXPECT_FALSE(windows.window("overlay").visible);
  // Signal 0 only asks whether the pid exists. A process that had ended without being waited for
  // would still be found, so the failure shows that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0) << "ended and reaped";
  ASSERT_TRUE(wait_until([&] { return world.log_count("Pipe client disconnected") == 1; }, 10000ms));
  // Four exit polls of 50 ms fit in here, so a watcher that took the stop for an exit would have
  // had time to log it.
  std::this_thread::sleep_for(200ms);
  for (const auto& e : world.log->entries()) EXPECT_FALSE(e.message.starts_with("Native backend exited")) << e.message;
  EXPECT_EQ(backend_command(world.control, Json{{"type", "rescan"}}).value(), Json(nullptr)) << "dropped";
}

TEST_F(EngineE2E, AnEngineThatEndsByItselfIsLoggedWithItsCode) {
  start_with(Json{{"steps", Json::array({Json{{"stderr", "giving up"}}, Json{{"exit", 3}}})}});
  ASSERT_TRUE(wait_until([&] { return world.has_log("app", "info", "Native backend exited with code 3"); }, 15000ms));
  EXPECT_FALSE(world.control.backend->is_running());
  EXPECT_FALSE(overlay_running(world.control));
  EXPECT_EQ(world.control.backend->child_pid(), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return world.control.backend->pipe_writer() == nullptr; }));
  EXPECT_TRUE(world.has_log("server", "error", "giving up"));
  // The announcement names the pipe derived from the password on standard input.
  std::string otp = read_json_file(launch_path).value_or(Json()).value("stdin", "");
  EXPECT_TRUE(world.has_log("server", "info", "[pipe] Listening on " + derive_pipe_name(otp)));
}

// The engine leaves with 1, the code the table further down expects for a refusal, and its answer
// must not turn up as trade data.
TEST_F(EngineE2E, RefusedPasswordEndsTheConnection) {
  start_with(Json{{"auth", "fail"}});
  ASSERT_TRUE(wait_until([&] { return world.has_log("app", "info", "Native backend exited with code 1"); }, 15000ms));
  EXPECT_TRUE(wait_until([&] { return world.log_count("Pipe client disconnected") == 1; }, 10000ms));
  EXPECT_TRUE(relayed_texts().empty());
}

TEST_F(EngineE2E, FramingOverTheRealSocket) {
  // The raw step holds three lines: one that is not JSON, one with only a carriage return and one
  // of blanks; none is relayed. The chunks come 20 ms apart and must be joined into one message.
  // The long line is set to 4194305, one above the limit of 4194304, and the message after it
  // shows that reading resumes.
  start_with(Json{
      {"steps", Json::array({Json{{"raw", "not json\n\r\n  \n"}},
                             Json{{"chunks", {"{\"type\":", "\"trade\",", "\"n\":1}\r\n"}}, {"gap_ms", 20}},
                             Json{{"long_line", 4 * 1024 * 1024 + 1}}, Json{{"send", Json{{"type", "after"}}}}})}});
  ASSERT_TRUE(world.events->wait_for("trade-data", 2, 20000ms));
  EXPECT_EQ(relayed_texts(), (std::vector<std::string>{R"({"n":1,"type":"trade"})", R"({"type":"after"})"}));
  EXPECT_EQ(world.log_count("Engine pipe line longer than 4194304 bytes discarded"), 1u);
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

TEST(FakeEngine, EndsWhenItsParentIsGone) {
  test::TempDir dir;
  auto pipe_dir = dir.path() / "run";
  fs::create_directory(pipe_dir);
  ::chmod(pipe_dir.c_str(), 0700);
  platform::LinuxProcessSpawner spawner;
  platform::SpawnOptions stand_in;
  stand_in.program = "/bin/sleep";
  stand_in.args = {"30"};
  auto parent = spawner.spawn(stand_in);
  ASSERT_TRUE(parent.has_value());

  platform::SpawnOptions o;
  o.program = fs::path(VESKO_FAKE_ENGINE_NATIVE_DIR) / "ZavazEdizez.exe";
  o.args = {"--models", "/m", "--values", "/v", "--interval", "0.25", "--parent-pid", std::to_string((*parent)->pid())};
  o.extra_env = {{"VESKO_PIPE_DIR", pipe_dir.string()}};
  auto engine = spawner.spawn(o);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  ASSERT_TRUE((*engine)->write_stdin(std::string(64, 'e') + "\n"));
  (*engine)->close_stdin();
  // It serves its socket while the parent lives.
  auto socket = pipe_dir / ("pettora-trade-" + derive_pipe_name(std::string(64, 'e')).substr(23));
  // The 23 characters cut from the pipe name above are the 9 of its pipe prefix and the 14 of
  // "pettora-trade-", which leaves the part that varies with the password.
  ASSERT_TRUE(wait_until([&] { return fs::exists(socket); }, 10000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ((*engine)->try_wait(), std::nullopt);

  // terminate also reaps, so the pid is gone rather than left as a zombie that would still look
  // alive to a pid check.
  ASSERT_TRUE((*parent)->terminate());
  std::optional<int> code;
  EXPECT_TRUE(wait_until([&] { return (code = (*engine)->try_wait()).has_value(); }, 10000ms));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(socket)) << "the socket is removed on the way out";
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

// The fake engine itself: it accepts only the authentication line that carries the
// password it read from standard input.
TEST(FakeEngine, ChecksThePasswordOfTheAuthenticationLine) {
  const std::string password(64, 'a');
  // The last three rows each spoil one thing: the password, the type or the JSON form. The "not
  // json" row still contains the right password, so its mere presence in the line is not enough.
  struct Case {
    const char* name;
    std::string line;
    std::string answer;
    int exit_code;
  } cases[] = {
      {"right password", R"({"otp":")" + password + R"(","type":"auth"})", R"({"type":"auth_ok"})", 0},
      {"wrong password", R"({"otp":")" + std::string(64, 'b') + R"(","type":"auth"})", R"({"type":"auth_failed"})", 1},
      {"wrong type", R"({"otp":")" + password + R"(","type":"hello"})", R"({"type":"auth_failed"})", 1},
      {"not json", "auth " + password, R"({"type":"auth_failed"})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since the password, and with it the socket name, is the same in
    // all of them.
    test::TempDir dir;
    auto pipe_dir = dir.path() / "run";
    fs::create_directory(pipe_dir);
    ::chmod(pipe_dir.c_str(), 0700);
    platform::LinuxProcessSpawner spawner;
    platform::SpawnOptions o;
    o.program = fs::path(VESKO_FAKE_ENGINE_NATIVE_DIR) / "ZavazEdizez.exe";
    o.args = {"--models", "/m", "--values", "/v", "--interval", "0.25", "--parent-pid", std::to_string(::getpid())};
    o.extra_env = {{"VESKO_PIPE_DIR", pipe_dir.string()}};
    auto engine = spawner.spawn(o);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    ASSERT_TRUE((*engine)->write_stdin(password + "\n"));
    (*engine)->close_stdin();

    platform::UnixSocketPipeConnector pipes(pipe_dir);
    std::unique_ptr<platform::PipeStream> stream;
    ASSERT_TRUE(wait_until(
        [&] {
          auto r = pipes.connect(derive_pipe_name(password));
          if (r) stream = std::move(*r);
          return stream != nullptr;
        },
        10000ms));
    ASSERT_TRUE(stream->write_all(c.line + "\n"));
    std::string got;
    char buf[256];
    while (got.find('\n') == std::string::npos) {
      auto n = stream->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, c.answer + "\n");
    stream->shutdown();
    std::optional<int> code;
    EXPECT_TRUE(wait_until([&] { return (code = (*engine)->try_wait()).has_value(); }, 10000ms));
    EXPECT_EQ(code, c.exit_code);
    if (!code) (void)(*engine)->terminate();
  }
}

}  // namespace
}  // namespace vesko
