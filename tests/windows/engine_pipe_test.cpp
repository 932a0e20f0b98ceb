// The engine link over a real named pipe: the fake engine, started from a folder of its
// own, announces its pipe, which is accepted only as the pipe of that process; the
// password authenticates, and the trade it reports is stored in trade-history.db.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/json.h"
#include "platform/windows/pipe_windows.h"
#include "trade/trade_store.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

// Bytes read past a newline stay in carry, so each stream needs one carry kept across calls: a
// read that yields "a\nb\n" returns "a" now and "b" on the next call without touching the pipe. A
// failed or empty read gives "<end>", which is not valid JSON, so callers fail on it instead of
// looping.
std::string read_pipe_line(PipeStream& s, std::string& carry) {
  for (;;) {
    if (auto nl = carry.find('\n'); nl != std::string::npos) {
      std::string line = carry.substr(0, nl);
      carry.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    auto n = s.read(buf, sizeof(buf));
    if (!n || *n == 0) return "<end>";
    carry.append(buf, *n);
  }
}

TEST(EngineOverNamedPipe, AuthenticatesAndTheCompletedTradeIsStored) {
  test::TempDir dir;
  const auto engine = dir.path() / "native-backend" / "ZavazEdizez.exe";
  std::filesystem::create_directories(engine.parent_path());
  std::filesystem::copy_file(test::helper_path().parent_path() / VESKO_FAKE_ENGINE, engine);
  const auto script = dir.path() / "script.json";
  const Json trade = Json::parse(R"({"type":"trade_completed","timestamp":1700000000000,
                                     "give":[{"value":5,"name":"Dog"}],"get":[],"verdict":"fair"})");
  // The steps run in order: the trade goes out, then the engine waits for one command and exits.
  // The ping at the end of the test is that command.
  ASSERT_TRUE(write_file_atomic(
      script,
      to_json(Json{{"steps", Json::array({Json{{"send", trade}}, Json{{"wait_commands", 1}}})}, {"after", "exit"}})));

  WindowsProcessSpawner spawner;
  SpawnOptions o;
  o.program = engine;
  o.working_dir = engine.parent_path();
  o.args = {"--models",   "m", "--values",     "v",
            "--interval", "1", "--parent-pid", std::to_string(::GetCurrentProcessId())};
  o.extra_env = {{"VESKO_FAKE_ENGINE_SCRIPT", script.string()}};
  auto child = spawner.spawn(o);
  ASSERT_TRUE(child) << child.error();
  const std::string password = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE((*child)->write_stdin(password + "\n"));

  std::string announced;
  // Up to five lines are read, so other output may come before the announcement. The prefix is 20
  // characters long, which is why substr(20) leaves just the pipe name.
  for (int i = 0; i < 5 && announced.empty(); ++i) {
    const std::string line = test::read_line(**child);
    if (line.starts_with("[pipe] Listening on ")) announced = line.substr(20);
  }
  ASSERT_TRUE(valid_pipe_name(announced)) << announced;

  // Not the engine's pipe for a connector that expects another process.
  NamedPipeConnector wrong([] { return std::optional<unsigned long>(::GetCurrentProcessId()); });
  ASSERT_FALSE(wrong.connect(announced));
  (*child)->terminate();

  // Again, and this time the pipe is the engine's own.
  child = spawner.spawn(o);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->write_stdin(password + "\n"));
  // Only the announcement is waited for here. The connection below reuses the name from the first
  // run, so both runs must announce the same one.
  for (int i = 0; i < 5; ++i)
    if (test::read_line(**child).starts_with("[pipe] Listening on ")) break;
  const unsigned long pid = static_cast<unsigned long>((*child)->pid());
  NamedPipeConnector connector([pid] { return std::optional<unsigned long>(pid); });
  std::unique_ptr<PipeStream> stream;
  // A connection may not succeed at once: 40 attempts with 50 ms after each failure give it about
  // two seconds.
  for (int attempt = 0; attempt < 40 && !stream; ++attempt) {
    if (auto s = connector.connect(announced))
      stream = std::move(*s);
    else
      ::Sleep(50);
  }
  ASSERT_TRUE(stream);
  // The otp must equal the password written to the child's standard input, and the newline ends
  // the message.
  ASSERT_TRUE(stream->write_all(to_json(Json{{"otp", password}, {"type", "auth"}}) + "\n"));
  std::string carry;
  // The reply is compared as exact text. Both reads share carry because the reply and the trade
  // may arrive in one chunk.
  EXPECT_EQ(read_pipe_line(*stream, carry), R"({"type":"auth_ok"})");
  const auto message = parse_json(read_pipe_line(*stream, carry));
  ASSERT_TRUE(message && message->value("type", "") == "trade_completed");

  TradeStore store(dir.path() / "trade-history.db");
  auto recorded = store.record_completed_trade(*message);
  ASSERT_TRUE(recorded) << recorded.error();
  // The database is new in this temporary folder, so one trade means exactly one row; a failed
  // count becomes 0 and fails too.
  EXPECT_EQ(store.count_trades().value_or(0), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "trade-history.db"));

  ASSERT_TRUE(stream->write_all("{\"type\":\"ping\"}\n"));
  EXPECT_EQ(test::wait_exit(**child), 0) << "the script ends the engine once a command arrived";
}

}  // namespace
}  // namespace vesko::platform
