/*
 * Runs the pipe client against an engine played by the test over a Unix socket pair, and feeds
 * PipeSession byte strings without any thread or socket. In PipeClientTest the client has its own
 * thread: the test talks to it with send() and read_line(), and sees its work through the shared
 * event sink, log, trade store, command channel and atomic counters. The engine side must answer
 * the client's auth line with "auth_ok" before messages are relayed as "trade-data" events.
 * Changes to deps have to come before start(), which copies them into the client's parameters.
 */
#include "trade/pipe_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/linux/pipe_linux.h"
#include "support/fake_event_sink.h"
#include "support/fake_process.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// Hands out one end of a socket pair; the test plays the engine on the other.
class PairConnector : public platform::PipeConnector {
 public:
  explicit PairConnector(int fd, int failures = 0) : fd_(fd), failures_(failures) {}
  std::expected<std::unique_ptr<platform::PipeStream>, std::string> connect(const std::string& name) override {
    names.push_back(name);
    // The counter drops with each try: with failures = 2 the first two tries see 2 and 1 and fail,
    // and the third sees 0 and gets the socket.
    if (failures_-- > 0) return std::unexpected(std::string("not yet"));
    // From here the stream owns the descriptor and closes it. A test in which no try gets this far
    // must close client_fd itself.
    return platform::make_socket_stream(fd_);
  }
  // Holds one entry per try, failed ones included. The client thread writes it without a lock, so
  // read it only after a join, or after a line from the client shows that connecting is over.
  std::vector<std::string> names;

 private:
  int fd_;
  int failures_;
};

class PipeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_fd = fds[0];
    engine_fd = fds[1];
    deps.store = std::make_shared<TradeStore>(dir.path() / "trade-history.db");
    deps.upload_notify = std::make_shared<Notify>();
    deps.log = log;
    deps.events = events;
    log->set_keeping(true);
  }

  // For a connection, tries must be greater than failures. The retry delay is one millisecond, so
  // failed tries cost next to no time.
  void start(int failures = 0, int tries = 20) {
    connector = std::make_shared<PairConnector>(client_fd, failures);
    PipeClientParams p;
    p.connector = connector;
    p.pipe_name = "\\\\.\\pipe\\pettora-trade-0badf00d";
    p.password = password;
    p.channel = channel;
    p.executor = runtime.executor();
    p.deps = deps;
    // Called from outside the test thread, hence the atomic counter. It counts calls instead of
    // setting a flag, so that a second report would be noticed.
    p.on_disconnected = [this] { ++disconnects; };
    p.connect_tries = tries;
    p.connect_retry_delay = 1ms;
    client = std::thread([p = std::move(p)]() mutable { run_pipe_client(std::move(p)); });
  }

  // The order matters. Closing the engine's end makes the client's read finish, and without that
  // the join could wait forever. The wake counter is stopped while the runtime can still resume
  // its coroutine, and the runtime goes last.
  void TearDown() override {
    if (engine_fd >= 0) ::close(engine_fd);
    if (client.joinable()) client.join();
    stop_wake_counter();
    runtime.stop();
  }

  // Loops because a stream socket may take only part of the bytes. MSG_NOSIGNAL turns a write to a
  // closed peer into an error that fails the assertion, where SIGPIPE would end the whole test
  // program.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(engine_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // One line the client wrote, without its "\n"; nullopt at end of stream or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 3000ms) {
    // One read may bring several lines or part of one. What follows the first "\n" stays in carry:
    // after "a\nb\n" the first call returns "a" and the next returns "b" without touching the
    // socket. The time-out applies to each wait for data, not to the whole line.
    for (;;) {
      if (auto nl = carry.find('\n'); nl != std::string::npos) {
        std::string line = carry.substr(0, nl);
        carry.erase(0, nl + 1);
        return line;
      }
      pollfd p{engine_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::recv(engine_fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      carry.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Does not wait until the client has handled "auth_ok". Nor does it need to: whatever is sent
  // later follows it in the same stream.
  void authenticate() {
    ASSERT_EQ(read_line(), R"({"otp":")" + password + R"(","type":"auth"})");
    send("{\"type\":\"auth_ok\"}\n");
  }

  std::vector<Json> relayed() {
    std::vector<Json> out;
    for (const auto& e : events->named("trade-data")) out.push_back(e.payload);
    return out;
  }

  void start_wake_counter() {
    runtime.spawn([this]() -> Task<void> {
      for (;;) {
        co_await deps.upload_notify->wait();
        // Tested after the wait and before the count, so the notification that ends the loop is
        // not taken for a wake.
        if (stop_counting) break;
        ++wakes;
      }
      counter_done = true;
      co_return;
    });
    counter_started = true;
  }
  void stop_wake_counter() {
    if (!counter_started) return;
    // The flag must be set before the notification. The other way round, the coroutine could count
    // the wake and wait again, with nothing left to end it.
    stop_counting = true;
    deps.upload_notify->notify_one();
    // The coroutine uses members of this fixture, so it has to finish before they go.
    wait_until([&] { return counter_done.load(); });
  }

  test::TempDir dir;
  Runtime runtime{1, 1};
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  std::shared_ptr<test::FakeEventSink> events = std::make_shared<test::FakeEventSink>();
  PipeLinkDeps deps;
  std::string password = std::string(64, 'c');
  std::shared_ptr<CommandChannel> channel = std::make_shared<CommandChannel>();
  std::shared_ptr<PairConnector> connector;
  std::atomic<int> disconnects{0};
  std::thread client;
  // -1 marks an end that is not open; TearDown() closes engine_fd only when it is not negative.
  int client_fd = -1, engine_fd = -1;
  std::string carry;
  std::atomic<int> wakes{0};
  std::atomic<bool> stop_counting{false}, counter_done{false};
  bool counter_started = false;

  std::size_t log_count(std::string_view msg) {
    std::size_t n = 0;
    for (const auto& e : log->entries()) n += e.message == msg;
    return n;
  }
};

TEST_F(PipeClientTest, NothingIsStoredOrRelayedBeforeAuthOk) {
  start();
  ASSERT_EQ(read_line(), R"({"otp":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","type":"auth"})");
  // Two complete messages ahead of "auth_ok": one that would be stored and one that would only be
  // relayed. Both must vanish rather than be kept for later.
  send(R"({"type":"trade_completed","timestamp":1})"
       "\n"
       R"({"type":"trade","n":1})"
       "\n");
  // "auth_ok" and a trade in one read.
  send("{\"type\":\"auth_ok\"}\n{\"type\":\"trade\",\"n\":2}\n");
  ASSERT_TRUE(events->wait_for("trade-data", 1, 3000ms));
  // The wait above ends at the first event. The pause gives a wrongly relayed early message time
  // to show up as a second one.
  std::this_thread::sleep_for(30ms);
  auto got = relayed();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["n"], 2);
  EXPECT_EQ(deps.store->count_trades().value(), 0);
}

TEST_F(PipeClientTest, AuthFailedEndsTheConnectionWithOneDisconnect) {
  start();
  ASSERT_TRUE(read_line().has_value());
  // Before authentication "auth_failed" is final: the "auth_ok" behind it, sent in the same write,
  // must not revive the connection.
  send("{\"type\":\"trade\"}\n{\"type\":\"auth_failed\"}\n{\"type\":\"auth_ok\"}\n");
  EXPECT_EQ(read_line(), std::nullopt) << "the client closes its end";
  // Joining first makes the counts final. TearDown() then finds the thread no longer joinable and
  // skips its own join.
  client.join();
  EXPECT_EQ(disconnects.load(), 1);
  EXPECT_EQ(log_count("Pipe client disconnected"), 1u);
  EXPECT_TRUE(relayed().empty());
  EXPECT_EQ(send_backend_command(*channel, Json{{"type", "rescan"}}).error(), "channel closed");
}

TEST_F(PipeClientTest, MessagesAreFramedParsedAndRelayedInOrder) {
  start();
  authenticate();
  // One message in three writes. The pauses make it likely that the client reads them separately
  // and has to join the pieces.
  send(R"({"type":"tr)");
  std::this_thread::sleep_for(10ms);
  send(R"(ade","b":1,)");
  std::this_thread::sleep_for(10ms);
  // The third piece ends the message with "\r\n". The lines after it that hold only spaces, a tab
  // or a no-break space are skipped, and the two that are not JSON are dropped. The array, both
  // numbers and the text are relayed, which makes five messages so far.
  send("\"a\":[1.0,2]}\r\n\r\n   \n\t\xC2\xA0\nnot json\n{\"type\":\n[1,\"x\"]\n42\n-0.5\n\"text\"\n");
  send(
      "\xff{\"type\":\"status\"}\n{\"type\":\"auth_failed\"}\n{\"type\":\"auth_ok\"}\n "
      "\xE2\x80\x83{\"type\":\"no_trade\"}\xE2\x80\x83 \n");
  ASSERT_TRUE(events->wait_for("trade-data", 8, 3000ms));
  auto got = relayed();
  std::vector<std::string> texts;
  for (const auto& v : got) texts.push_back(to_json(v));
  // An invalid byte becomes U+FFFD, so that line is no JSON and is dropped.
  EXPECT_EQ(texts,
            (std::vector<std::string>{R"({"a":[1.0,2],"b":1,"type":"trade"})", R"([1,"x"])", "42", "-0.5", R"("text")",
                                      R"({"type":"auth_failed"})", R"({"type":"auth_ok"})", R"({"type":"no_trade"})"}));
  // Numbers keep their kind on the way through: 1.0 stays a float and 2 an integer.
  EXPECT_TRUE(got[0]["a"][1].is_number_integer());
  EXPECT_TRUE(got[0]["a"][0].is_number_float());
  EXPECT_EQ(disconnects.load(), 0) << "auth_failed after auth_ok is an ordinary message";
}

TEST_F(PipeClientTest, DuplicateTradeIsStoredOnceRelayedTwiceAndWakesOnce) {
  start_wake_counter();
  start();
  authenticate();
  send(R"({"type":"trade_completed","timestamp":1700000000000,"give":[{"name":"A","value":3}],"b":1})"
       "\n");
  ASSERT_TRUE(events->wait_for("trade-data", 1, 3000ms));
  ASSERT_TRUE(wait_until([&] { return wakes.load() == 1; }));
  // Checked as soon as the event has arrived, with no wait for the store, which is what proves the
  // order.
  EXPECT_EQ(deps.store->count_trades().value(), 1) << "stored before it is relayed";
  // The same trade with its keys in another order. It counts as a duplicate, so it is neither
  // stored nor a reason to wake the uploader, but the listeners still get it.
  send(R"({"b":1,"give":[{"value":3,"name":"A"}],"timestamp":1700000000000,"type":"trade_completed"})"
       "\n");
  ASSERT_TRUE(events->wait_for("trade-data", 2, 3000ms));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(deps.store->count_trades().value(), 1);
  // A timestamp one higher makes it a different trade.
  send(R"({"type":"trade_completed","timestamp":1700000000001})"
       "\n");
  ASSERT_TRUE(wait_until([&] { return wakes.load() == 2; })) << "a new trade wakes again";
  auto got = relayed();
  EXPECT_EQ(got[0], got[1]);
}

TEST_F(PipeClientTest, CommandsAreWrittenAfterTheAuthLineInKeyOrder) {
  // Queued before the connection exists and before "auth_ok".
  ASSERT_TRUE(send_backend_command(*channel, Json{{"type", "focus_roblox"}}));
  start(/*failures=*/2);
  ASSERT_TRUE(read_line().has_value());
  // The test has not sent "auth_ok" and never does: commands wait only for the auth line to be
  // written. The queued one also outlasts the two failed connection tries.
  EXPECT_EQ(read_line(), R"({"type":"focus_roblox"})");
  ASSERT_TRUE(send_backend_command(*channel, parse_json(R"({"type":"rescan","side":"left","scroll":1})").value()));
  // Keys come out sorted, whatever order the command was built in.
  EXPECT_EQ(read_line(), R"({"scroll":1,"side":"left","type":"rescan"})");
  EXPECT_EQ(connector->names.size(), 3u);
}

TEST_F(PipeClientTest, ACommandThatCannotBeWrittenClosesTheChannelWhileReadingGoesOn) {
  start();
  authenticate();
  // The engine stops reading: every write to it fails from now on (and raises no SIGPIPE).
  ASSERT_EQ(::shutdown(engine_fd, SHUT_RD), 0);
  // Sending succeeds, since it only queues the command. The failure shows when the client tries to
  // write it, so the closed channel has to be waited for.
  ASSERT_TRUE(send_backend_command(*channel, Json{{"type", "rescan"}}));
  ASSERT_TRUE(wait_until([&] { return channel->closed(); }));
  EXPECT_EQ(send_backend_command(*channel, Json{{"type", "focus_roblox"}}).error(), "channel closed");
  // The connection itself stays: messages are still relayed.
  send("{\"type\":\"status\"}\n");
  ASSERT_TRUE(events->wait_for("trade-data", 1, 3000ms));
  EXPECT_EQ(disconnects.load(), 0);
  EXPECT_EQ(log_count("Pipe client disconnected"), 0u);
}

TEST_F(PipeClientTest, EngineClosingThePipeEndsItOnce) {
  start();
  authenticate();
  ::close(engine_fd);
  // Keeps TearDown() from closing the same number again, which by then could belong to another
  // descriptor.
  engine_fd = -1;
  client.join();
  EXPECT_EQ(disconnects.load(), 1);
  EXPECT_EQ(log_count("Pipe client disconnected"), 1u);
  EXPECT_EQ(send_backend_command(*channel, Json{{"type", "rescan"}}).error(), "channel closed");
}

TEST_F(PipeClientTest, NoConnectionAfterAllTries) {
  // Far more failures than tries, so the client gives up after the fourth. That is reported like a
  // lost connection, with one callback and one log entry.
  start(/*failures=*/100, /*tries=*/4);
  client.join();
  EXPECT_EQ(connector->names.size(), 4u);
  EXPECT_EQ(disconnects.load(), 1);
  EXPECT_EQ(log_count("Pipe client disconnected"), 1u);
  ::close(client_fd);  // never handed out
}

TEST_F(PipeClientTest, TradeThatCannotBeStoredIsStillRelayed) {
  // The store's folder is a file: every opening fails.
  { std::ofstream(dir.path() / "blocked") << "x"; }
  // Replaced before start(), because the client works with the copy of deps made there.
  deps.store = std::make_shared<TradeStore>(dir.path() / "blocked" / "trade-history.db");
  start();
  authenticate();
  send(R"({"type":"trade_completed","timestamp":5})"
       "\n");
  ASSERT_TRUE(events->wait_for("trade-data", 1, 3000ms));
  bool warned = false;
  // The fixed part of the message is 33 characters long, so a size above 33 means that a reason
  // follows it.
  for (const auto& e : log->entries())
    warned |= e.source == "sync" && e.level == "warn" && e.message.starts_with("Failed to persist trade locally: ") &&
              e.message.size() > 33;
  EXPECT_TRUE(warned);
}

std::vector<std::string> relayed_texts(test::FakeEventSink& events) {
  std::vector<std::string> texts;
  for (const auto& e : events.named("trade-data")) texts.push_back(to_json(e.payload));
  return texts;
}

// Lines read where they lie and lines put together from several reads give the same
// messages: the stream is cut at every place, and fed a byte at a time.
TEST(PipeSessionTest, LinesAreTheSameWhereverTheBytesAreCut) {
  // Holds what a cut could damage: characters of two and three bytes, a "\r\n" pair, an empty
  // line, an invalid byte, and a last line without its "\n".
  const std::string stream =
      "{\"type\":\"auth_ok\"}\n{\"type\":\"trade\",\"n\":\"caf\xC3\xA9\"}\r\n\n\xff[1]\n"
      "\xE2\x80\x83[2,\"\xE2\x82\xAC\"]\xE2\x80\x83\n{\"type\":\"status\"}\n[3]";
  const std::vector<std::string> expected = {R"({"n":"caf\u00e9","type":"trade"})", "[2,\"\xE2\x82\xAC\"]",
                                             R"({"type":"status"})"};
  std::vector<std::string> want;
  for (const auto& e : expected) want.push_back(to_json(Json::parse(e)));
  // Both ends are included, so the session is also given an empty piece, first at cut 0 and then
  // at the full length.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    auto events = std::make_shared<test::FakeEventSink>();
    PipeSession session(PipeLinkDeps{nullptr, nullptr, nullptr, events});
    ASSERT_TRUE(session.handle_bytes(std::string_view(stream).substr(0, cut)));
    ASSERT_TRUE(session.handle_bytes(std::string_view(stream).substr(cut)));
    EXPECT_EQ(relayed_texts(*events), want) << "cut at " << cut;
  }
  auto events = std::make_shared<test::FakeEventSink>();
  PipeSession session(PipeLinkDeps{nullptr, nullptr, nullptr, events});
  // The view points at c, which changes with the next pass, so the session must hold its own copy
  // of an unfinished line.
  for (char c : stream) ASSERT_TRUE(session.handle_bytes(std::string_view(&c, 1)));
  EXPECT_EQ(relayed_texts(*events), want) << "a byte at a time";
  // The unfinished last line is held, and finished by the next read.
  ASSERT_TRUE(session.handle_bytes("\n"));
  EXPECT_EQ(relayed_texts(*events).back(), "[3]");
}

// A long line put together from many reads, then short lines in one read.
TEST(PipeSessionTest, ShortLinesAfterALongOne) {
  auto events = std::make_shared<test::FakeEventSink>();
  PipeSession session(PipeLinkDeps{nullptr, nullptr, nullptr, events});
  ASSERT_TRUE(session.handle_bytes("{\"type\":\"auth_ok\"}\n"));
  // With the brackets, quotes and "\n" the line is 307205 bytes. That takes 76 pieces of at most
  // 4096, the last with only 5 bytes. Bytes of it left in the session's buffer would spoil the
  // short lines that follow.
  const std::string long_text(300 * 1024, 'x');
  const std::string line = "[\"" + long_text + "\"]\n";
  for (std::size_t at = 0; at < line.size(); at += 4096)
    ASSERT_TRUE(session.handle_bytes(std::string_view(line).substr(at, 4096)));
  ASSERT_TRUE(session.handle_bytes("[1]\n[2]\n"));
  auto got = events->named("trade-data");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].payload, Json::array({long_text}));
  EXPECT_EQ(got[1].payload, Json::array({1}));
  EXPECT_EQ(got[2].payload, Json::array({2}));
}

TEST(PipeSessionTest, OverlongLineIsDroppedWithOneWarning) {
  auto log = std::make_shared<AppLog>();
  log->set_keeping(true);
  auto events = std::make_shared<test::FakeEventSink>();
  // The limit of 24 still lets the 18 bytes of the "auth_ok" line through.
  PipeSession session(PipeLinkDeps{nullptr, nullptr, log, events}, /*max_line=*/24);
  ASSERT_TRUE(session.handle_bytes("{\"type\":\"auth_ok\"}\n"));
  // 15 bytes here and 13 in the next piece make 28, over the limit before any "\n" has come. The
  // "[13]" after them still belongs to the discarded line, whose "\n" ends the skipping, so
  // "[1,2]" is the first message.
  ASSERT_TRUE(session.handle_bytes("[1,2,3,4,5,6,7,"));
  ASSERT_TRUE(session.handle_bytes("8,9,10,11,12]"));
  ASSERT_TRUE(session.handle_bytes("[13]\n[1,2]\n"));
  // 25 bytes, one too many, and complete in a single read: the limit holds for lines that never
  // had to be put together as well.
  ASSERT_TRUE(session.handle_bytes("[1,2,3,4,5,6,7,8,9,10,11]\n{\"n\":1}\n"));
  auto got = events->named("trade-data");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, Json::parse("[1,2]"));
  EXPECT_EQ(got[1].payload, Json::parse(R"({"n":1})"));
  std::size_t warnings = 0;
  for (const auto& e : log->entries()) warnings += e.level == "warn";
  EXPECT_EQ(warnings, 2u) << "one per discarded line";
}

}  // namespace
}  // namespace vesko
