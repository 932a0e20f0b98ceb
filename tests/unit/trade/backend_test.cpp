/*
 * Checks the engine handle from its inputs to its end: command line and pipe name, splitting
 * output into log lines, finding the executable and the models folder, then launch, watch and
 * stop. The first groups call plain functions on tables or temporary folders. The launch tests use
 * the shared fixture, whose spawner hands out fake children that the test feeds with output and
 * exits. Readers and a watcher run in the background there, so expected effects are awaited with
 * wait_until, and short sleeps give unwanted ones time to show.
 */
#include "trade/backend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/fake_process.h"
#include "support/trade_world.h"
#include "trade/pipe_client.h"
#include "unit/trade/backend_fixture.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

TEST(BackendArgs, CommandLineTable) {
  // Intervals are written as plain decimals: 2.0 gives "2" and 1e-7 gives "0.0000001". The debug
  // folder comes last, only when set, and stays one argument despite its space.
  struct Case {
    double interval;
    bool debug;
    std::vector<std::string> expected;
  } cases[] = {
      {0.25, false, {"--models", "/m", "--values", "/v.json", "--interval", "0.25", "--parent-pid", "77"}},
      {2.0, false, {"--models", "/m", "--values", "/v.json", "--interval", "2", "--parent-pid", "77"}},
      {1e-7, false, {"--models", "/m", "--values", "/v.json", "--interval", "0.0000001", "--parent-pid", "77"}},
      {0.5,
       true,
       {"--models", "/m", "--values", "/v.json", "--interval", "0.5", "--parent-pid", "77", "--debug", "/d x"}},
      {1.0,
       true,
       {"--models", "/m", "--values", "/v.json", "--interval", "1", "--parent-pid", "77", "--debug", "/d x"}},
  };
  for (const auto& c : cases) {
    BackendLaunchConfig cfg{"/m", "/v.json", c.debug ? std::optional<fs::path>("/d x") : std::nullopt, c.interval};
    EXPECT_EQ(build_backend_args(cfg, 77), c.expected) << c.interval;
  }
  EXPECT_EQ(format_interval(0.1), "0.1");
  // Default stream formatting would give 1.23457e+08 here, losing digits as well as the plain
  // form.
  EXPECT_EQ(format_interval(123456789.0), "123456789");
}

TEST(BackendArgs, PipeNameFromPassword) {
  // The first 8 hex digits of SHA-256 over the password's characters (computed apart).
  EXPECT_EQ(derive_pipe_name("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
            "\\\\.\\pipe\\pettora-trade-a8ae6e6e");
}

// Each chunk stands for one read. finish() then delivers a last line that has no newline, so
// leaving it out would lose that line.
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max_line = kMaxEngineLogLine) {
  LineSplitter s(max_line);
  std::vector<std::string> lines;
  auto on = [&](std::string_view l) { lines.emplace_back(l); };
  for (const auto& c : chunks) s.feed(c, on);
  s.finish(on);
  return lines;
}

TEST(BackendLines, SplitterTable) {
  using V = std::vector<std::string>;
  // A cr is dropped only directly before a newline, even if that newline arrives with the next
  // read, and only one is dropped. A line that is not valid UTF-8 yields nothing, not even an
  // empty line.
  struct Case {
    const char* name;
    V chunks;
    V expected;
    // Counted in bytes. With 8, "0123456789" becomes "01234567" and the rest of the line is
    // dropped, not passed on as another line. With 5, "ab" and one é take 4 bytes; a second é
    // would end at 6, so it is left out whole.
    std::size_t max_line = kMaxEngineLogLine;
  } cases[] = {
      {"crlf", {"a\r\nb\n"}, {"a", "b"}},
      {"last line without newline", {"a\nlast"}, {"a", "last"}},
      {"empty lines", {"\n\nx\n"}, {"", "", "x"}},
      {"nothing after the last newline", {"x\n"}, {"x"}},
      {"only one cr removed", {"a\r\r\n"}, {"a\r"}},
      {"cr alone inside", {"a\rb\n"}, {"a\rb"}},
      {"cr at the end of the stream stays", {"a\r\nb\r"}, {"a", "b\r"}},
      {"cr then newline in the next read", {"a\r", "\n"}, {"a"}},
      {"invalid utf-8 skipped", {"\xff\xfe\n", "ok \xC3\xA9\n"}, {"ok \xC3\xA9"}},
      {"split over reads", {"ab", "c\r", "\nd", "e"}, {"abc", "de"}},
      {"cut at the limit", {"0123456789\nxy\n"}, {"01234567", "xy"}, 8},
      {"cut keeps whole characters", {"ab\xC3\xA9\xC3\xA9\n"}, {"ab\xC3\xA9"}, 5},
      {"no input", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.max_line), c.expected) << c.name;
}

void touch(const fs::path& p, fs::file_time_type t = fs::file_time_type::clock::now()) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so its write cannot change the
  // time set on the next line.
  std::ofstream(p) << "x";
  fs::last_write_time(p, t);
}

TEST(BackendLocate, SearchOrder) {
  test::TempDir dir;
  auto app = dir.path() / "appdata";
  auto res = dir.path() / "res";
  auto exe = dir.path() / "repo" / "build" / "out" / "vesko";
  // Lies beside the build folder, so a search that starts at the executable has to climb to reach
  // it.
  auto bin = dir.path() / "repo" / "native-backend" / "bin";
  BackendSearchRoots roots{app, res, exe};

  EXPECT_EQ(locate_backend_exe(roots), std::nullopt);

  auto now = fs::file_time_type::clock::now();
  auto publish = bin / "Release" / "net10.0" / "win-x64" / "publish" / "ZavazEdizez.exe";
  auto debug = bin / "Debug" / "net10.0" / "win-x64" / "ZavazEdizez.exe";
  touch(publish, now - 10s);
  touch(debug, now - 20s);
#if VESKO_DEV_BUILD
  EXPECT_EQ(locate_backend_exe(roots), publish) << "the newest build copy";
  // Reuses the same now, so the two times are exactly equal and only the candidate order can
  // decide.
  fs::last_write_time(debug, now - 10s);
  EXPECT_EQ(locate_backend_exe(roots), debug) << "equal times: the later candidate";
#else
  EXPECT_EQ(locate_backend_exe(roots), std::nullopt) << "release builds never search build folders";
#endif
  // A folder of that name counts as found.
  fs::create_directories(res / "native-backend" / "ZavazEdizez.exe");
  EXPECT_EQ(locate_backend_exe(roots), res / "native-backend" / "ZavazEdizez.exe");
  // Earlier finds stay in place while better ones are added: app data beats resources, which beat
  // build folders. Being 1000 seconds old does not matter, as age is compared among build copies
  // only.
  touch(app / "native-backend" / "ZavazEdizez.exe", now - 1000s);
  EXPECT_EQ(locate_backend_exe(roots), app / "native-backend" / "ZavazEdizez.exe") << "whatever its age";
  EXPECT_EQ(locate_backend_exe(BackendSearchRoots{}), std::nullopt);
}

TEST(BackendLocate, ModelsFolder) {
  test::TempDir dir;
  auto models = dir.path() / "appdata" / "models";
  auto exe = dir.path() / "a" / "b" / "c" / "vesko";
  fs::create_directories(models);
  EXPECT_EQ(find_models_dir(models, exe), models) << "nothing found anywhere";
  fs::create_directories(dir.path() / "a" / "data" / "models");
#if VESKO_DEV_BUILD
  EXPECT_EQ(find_models_dir(models, exe), dir.path() / "a" / "data" / "models");
  // In development builds, candidates are added from least to most preferred. On one level the
  // VESKO subfolder wins over data/models directly, and the next step shows that a level closer to
  // the executable wins over both.
  fs::create_directories(dir.path() / "a" / "VESKO" / "data" / "models");
  EXPECT_EQ(find_models_dir(models, exe), dir.path() / "a" / "VESKO" / "data" / "models");
  fs::create_directories(dir.path() / "a" / "b" / "data" / "models");
  EXPECT_EQ(find_models_dir(models, exe), dir.path() / "a" / "b" / "data" / "models") << "nearest first";
#else
  EXPECT_EQ(find_models_dir(models, exe), models);
#endif
  // The given folder needs at least one entry to be taken at once, while the folders found by
  // climbing were accepted empty.
  touch(models / "model.onnx");
  EXPECT_EQ(find_models_dir(models, exe), models) << "a folder with entries is used as it is";
}

// ---- launch, watch, stop ----

TEST_F(BackendLaunchTest, LaunchWritesPasswordOnceAndASecondLaunchDoesNothing) {
  ASSERT_TRUE(launch());
  EXPECT_TRUE(backend()->is_running());
  ASSERT_EQ(spawner->spawn_count(), 1u);
  auto opts = spawner->spawns()[0];
  EXPECT_EQ(opts.program, "/engine/ZavazEdizez.exe");
  EXPECT_EQ(opts.args, (std::vector<std::string>{"--models", "/models", "--values", "/values.json", "--interval",
                                                 "0.25", "--parent-pid", "31337"}));
  auto child = spawner->child(0);
  std::string in = child->stdin_data();
  ASSERT_EQ(in.size(), 65u);
  EXPECT_EQ(in.back(), '\n');
  // 64 hex digits and a newline: the first character outside the hex set is the newline at index
  // 64.
  EXPECT_EQ(in.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_TRUE(child->stdin_closed());

  // Success here means that an engine is running, not that this call started one.
  ASSERT_TRUE(launch());
  EXPECT_EQ(spawner->spawn_count(), 1u);
}

TEST_F(BackendLaunchTest, SpawnFailureIsReturnedAndNothingRuns) {
  spawner->fail_with("spawn: No such file or directory (os error 2)");
  auto r = launch();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "spawn: No such file or directory (os error 2)");
  EXPECT_FALSE(backend()->is_running());
  // A failed spawn must leave no half-set state behind.
  EXPECT_EQ(backend()->child_pid(), std::nullopt);
}

TEST_F(BackendLaunchTest, OutputIsLoggedAndAnExitByItselfClearsTheState) {
  ASSERT_TRUE(launch());
  auto child = spawner->child(0);
  // "second" has no newline, so it stays pending until the child's output ends.
  child->push_stdout("hello\r\nsecond");
  child->push_stderr("oops\n");
  // stderr is logged as error and stdout as info. The two are awaited separately because nothing
  // fixes their order.
  ASSERT_TRUE(wait_until([&] { return world.has_log("server", "error", "oops"); }));
  ASSERT_TRUE(wait_until([&] { return world.has_log("server", "info", "hello"); }));
  child->exit(3);
  ASSERT_TRUE(wait_until([&] { return !backend()->is_running(); }));
  // Awaited on its own, as the entry may appear after is_running() has turned false.
  EXPECT_TRUE(wait_until([&] { return world.has_log("app", "info", "Native backend exited with code 3"); }));
  // Checked without waiting, so the remaining output has to be logged before the exit entry.
  EXPECT_TRUE(world.has_log("server", "info", "second")) << "the last line without a newline";
  EXPECT_EQ(backend()->child_pid(), std::nullopt);
  EXPECT_EQ(backend()->pipe_writer(), nullptr);
  // A new start works after the exit.
  ASSERT_TRUE(launch());
  EXPECT_EQ(spawner->spawn_count(), 2u);
}

TEST_F(BackendLaunchTest, StopEndsTheEngineWithoutAnExitEntry) {
  ASSERT_TRUE(launch());
  auto child = spawner->child(0);
  stop_backend(*backend());
  EXPECT_TRUE(child->terminated());
  EXPECT_FALSE(backend()->is_running());
  std::this_thread::sleep_for(120ms);  // several watcher ticks
  // An exit caused by stop_backend() must not be reported like one the engine made by itself.
  EXPECT_EQ(world.log_count("Native backend exited with code 137"), 0u);
  stop_backend(*backend());  // nothing runs: no error
}

// Counts connections; fails every try.
class CountingConnector : public platform::PipeConnector {
 public:
  // Locked because the connection is tried in the background while the test reads the names.
  std::expected<std::unique_ptr<platform::PipeStream>, std::string> connect(const std::string& name) override {
    std::lock_guard lk(mu);
    names.push_back(name);
    return std::unexpected(std::string("nobody listens"));
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return names;
  }
  std::mutex mu;
  std::vector<std::string> names;
};

TEST_F(BackendLaunchTest, OnlyTheFirstAnnouncementStartsAConnection) {
  auto pipes = std::make_shared<CountingConnector>();
  // Replaces the services from SetUp, so it has to come before launch().
  configure(pipes);
  ASSERT_TRUE(launch());
  auto child = spawner->child(0);
  // Cuts off the newline that ends the password on stdin.
  std::string password = child->stdin_data().substr(0, 64);
  // The announcement counts even in the middle of a line. The name it gives is ignored: the one to
  // connect to is derived from the password.
  child->push_stdout("booting\nxx [pipe] Listening on \\\\.\\pipe\\whatever\n[pipe] Listening on again\n");
  ASSERT_TRUE(wait_until([&] { return world.log_count("Pipe client disconnected") == 1; }));
  auto names = pipes->seen();
  ASSERT_EQ(names.size(), 3u) << "three tries, one connection";
  for (const auto& n : names) EXPECT_EQ(n, derive_pipe_name(password));
  EXPECT_TRUE(world.has_log("server", "info", "[pipe] Listening on again"));
  // Time for a wrongly started second connection to show up in the count below.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pipes->seen().size(), 3u);
  EXPECT_EQ(backend()->pipe_writer(), nullptr);
  EXPECT_TRUE(backend()->is_running()) << "a lost pipe does not stop the engine";
}

TEST_F(BackendLaunchTest, StopThenImmediateStartKeepsTheNewEngine) {
  // Repeated because the order in which the old launch's tasks end varies from run to run.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(launch());
    auto old_child = spawner->child(spawner->spawn_count() - 1);
    stop_backend(*backend());
    ASSERT_TRUE(launch());
    auto new_child = spawner->child(spawner->spawn_count() - 1);
    ASSERT_NE(old_child, new_child);
    // Let the old launch's watcher and readers run their course.
    std::this_thread::sleep_for(50ms);
    // What the old launch does late must not clear the new state, swap its pid or end its child.
    EXPECT_TRUE(backend()->is_running()) << round;
    EXPECT_EQ(backend()->child_pid(), new_child->pid()) << round;
    EXPECT_FALSE(new_child->terminated());
    stop_backend(*backend());
  }
  EXPECT_EQ(world.log_count("Native backend exited with code 137"), 0u);
}

TEST_F(BackendLaunchTest, ConcurrentStartsGiveOneEngine) {
  // Slow spawns widen the window in which the four starts overlap.
  spawner->set_delay(30ms);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        if (launch()) ++ok;
      });
    for (auto& t : threads) t.join();
    // All four callers get success although only one of them spawned.
    EXPECT_EQ(ok.load(), 4);
    // Each round adds one spawn, since the stop below makes the next round start afresh: 1 after
    // the first, 5 after the last.
    EXPECT_EQ(spawner->spawn_count(), static_cast<std::size_t>(round + 1));
    stop_backend(*backend());
  }
  // Starts are serialised: no two spawn calls ever overlapped.
  EXPECT_EQ(spawner->max_concurrent_spawns(), 1);
}

}  // namespace
}  // namespace vesko
