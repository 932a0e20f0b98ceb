/*
 * Sends requests through the client to servers on the loopback address, so time-outs, decoding and
 * reconnecting are tried on real sockets. A LocalServer serves the cases a normal HTTP server can
 * play; raw asio sockets stand in where a port must refuse or a connection must drop at a chosen
 * moment. Failures come back as an error text in the result, and the tests compare that text or
 * its telling part. The timing tests set a short limit against a slower server and measure that
 * the client gave up before the server would have answered.
 */
#include "common/http_client.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/temp_dir.h"

namespace vesko {
namespace {

// A cpp-httplib server on 127.0.0.1 with a free port, serving on a thread.
class LocalServer {
 public:
  // The port is bound before the thread starts, so url() is right from the beginning. Waiting for
  // is_running() means the first request finds a serving server and stop() has one to end.
  LocalServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, which lets join finish; a thread destroyed without
  // being joined would end the whole test program.
  ~LocalServer() {
    server.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Tests add their routes here while the server is already running, so a route has to be in place
  // before the first request goes out.
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Each call makes a new client with nothing shared, so a test about connection reuse or sharing
// has to hold on to one.
std::shared_ptr<HttpClient> client(HttpClientOptions opts = {}) {
  if (opts.user_agent.empty()) opts.user_agent = "Pettora-Overlay";
  auto c = make_http_client(std::move(opts));
  EXPECT_TRUE(c.has_value());
  return *c;
}

TEST(HttpStatusText, StandardPhrasesAndUnknownCodes) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {503, "503 Service Unavailable"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text) << code;
  // This is also the error text that send_ok gives for a 503, as the test further down shows.
  EXPECT_EQ(http_status_error(503, "http://h/api/data/sources"),
            "HTTP 503 Service Unavailable for http://h/api/data/sources");
}

TEST(HttpClient, GetSendsUserAgentAndHeadersAndReturnsResponseHeaders) {
  LocalServer srv;
  // The server copies what it received into its own answer, so one exchange checks the headers in
  // both directions.
  srv.server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
    res.set_header("X-Seen-Token", req.get_header_value("X-Token"));
    res.set_content("hello", "text/plain");
  });
  auto resp = client()->get(srv.url("/echo"), {{"X-Token", "abc"}});
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "hello");
  // The names are asked for in another case than the server set them, since header lookup ignores
  // case; an absent header gives no value instead of an empty text.
  EXPECT_EQ(resp->header("x-seen-agent"), "Pettora-Overlay");
  EXPECT_EQ(resp->header("X-SEEN-TOKEN"), "abc");
  EXPECT_EQ(resp->header("content-type"), "text/plain");
  EXPECT_FALSE(resp->header("x-missing"));
}

TEST(HttpClient, CompressedAnswersArriveDecoded) {
  LocalServer srv;
  std::string json = "[";
  for (int i = 0; i < 2000; ++i) json += (i ? ",\"item-" : "\"item-") + std::to_string(i) + "\"";
  json += "]";
  srv.server.Get("/json",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_content(json, "application/json"); });
  auto resp = client()->get(srv.url("/json"));
  ASSERT_TRUE(resp) << resp.error();
  // Shows that the answer really travelled compressed; without this the body comparison would also
  // pass for a plain one.
  EXPECT_TRUE(resp->header("content-encoding").has_value());
  EXPECT_EQ(resp->body, json);
}

TEST(HttpClient, MethodsWithBodies) {
  LocalServer srv;
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    // For POST the answer reads POST:{"a":1}:application/json, so a lost body, a wrong method or a
    // replaced content type each shows up.
    res.set_content(req.method + ":" + req.body + ":" + req.get_header_value("Content-Type"), "text/plain");
  };
  srv.server.Post("/m", echo);
  srv.server.Put("/m", echo);
  srv.server.Delete("/m", echo);
  for (const std::string method : {"POST", "PUT", "DELETE"}) {
    HttpRequest req;
    req.method = method;
    req.url = srv.url("/m");
    req.body = R"({"a":1})";
    req.headers = {{"Content-Type", "application/json"}};
    auto resp = client()->send(req);
    ASSERT_TRUE(resp) << resp.error();
    EXPECT_EQ(resp->body, method + R"(:{"a":1}:application/json)");
  }
}

TEST(HttpClient, SendOkTurnsStatusesIntoTheErrorText) {
  LocalServer srv;
  srv.server.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // 299 has no standard phrase but still lies in the 2xx range, so it tells a check by range from
  // one by known codes.
  srv.server.Get("/odd", [](const httplib::Request&, httplib::Response& res) { res.status = 299; });
  HttpRequest req;
  req.url = srv.url("/gone");
  auto plain = client()->send(req);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 503);  // send answers any status
  auto checked = client()->send_ok(req);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "HTTP 503 Service Unavailable for " + srv.url("/gone"));
  req.url = srv.url("/odd");
  EXPECT_TRUE(client()->send_ok(req)) << "299 is a success";
}

TEST(HttpClient, TimeOutPerRequestGivesAReadableText) {
  LocalServer srv;
  srv.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("late", "text/plain");
  });
  HttpRequest req;
  req.url = srv.url("/slow");
  req.timeout = std::chrono::milliseconds(150);
  const auto t0 = std::chrono::steady_clock::now();
  auto resp = client()->send(req);
  ASSERT_FALSE(resp);
  // The server answers after 800 ms, so ending below 700 ms proves that the 150 ms limit cut the
  // wait; the gap between leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
  EXPECT_NE(resp.error().find("timed out"), std::string::npos) << resp.error();
  EXPECT_NE(resp.error().find(srv.url("/slow")), std::string::npos);
}

// A deadline ends a request before its time-out does, and a request whose deadline has
// passed is not sent at all.
TEST(HttpClient, ADeadlineCutsTheTimeOutShort) {
  LocalServer srv;
  std::atomic<int> reached{0};
  srv.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("late", "text/plain");
  });
  HttpRequest req;
  req.url = srv.url("/slow");
  req.timeout = std::chrono::seconds(10);
  // The deadline is a point in time, the time-out a duration; here the deadline falls after 150
  // ms, long before the 10 s are over, and has to win.
  req.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  const auto t0 = std::chrono::steady_clock::now();
  auto resp = client()->send(req);
  ASSERT_FALSE(resp);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
  EXPECT_NE(resp.error().find("timed out"), std::string::npos) << resp.error();

  const int before = reached;
  // Already 1 ms in the past: the error has its own wording, and the unchanged counter shows that
  // no request reached the server.
  req.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  resp = client()->send(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error(), "the request to " + srv.url("/slow") + " ran out of time before it was sent");
  EXPECT_EQ(reached, before);

  HttpRequest plain;
  // Without a time-out of its own a request gets the given default of 30000 ms; with one, its own
  // 500 ms apply.
  EXPECT_EQ(request_time_limit(plain, std::chrono::milliseconds(30000)), std::chrono::milliseconds(30000));
  plain.timeout = std::chrono::milliseconds(500);
  EXPECT_EQ(request_time_limit(plain, std::chrono::milliseconds(30000)), std::chrono::milliseconds(500));
}

TEST(HttpClient, APeerThatGoesSilentFailsAfterTheStallLimitNotTheWholeTimeOut) {
  LocalServer srv;
  // Silent before the answer, and silent in the middle of the body.
  srv.server.Get("/no-answer", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    res.set_content("late", "text/plain");
  });
  srv.server.Get("/half", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(2048, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      // The first 1024 of the 2048 bytes go out at once; the call at offset 1024 then sleeps, so
      // the client is left waiting with half a body.
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      return sink.write(std::string(1024, 'h').data(), 1024);
    });
  });
  srv.server.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(4096, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      // Four pieces at 300 ms each take about 1.2 s, longer than the stall limit of 1 s, yet no
      // single gap reaches it. The request passes only if the limit counts silence and not total
      // time.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return sink.write(std::string(1024, 's').data(), 1024);
    });
  });
  for (const char* path : {"/no-answer", "/half"}) {
    SCOPED_TRACE(path);
    HttpRequest req;
    req.url = srv.url(path);
    req.timeout = std::chrono::seconds(30);
    req.stall_timeout = std::chrono::seconds(1);
    const auto t0 = std::chrono::steady_clock::now();
    auto resp = client()->send(req);
    ASSERT_FALSE(resp);
    // The server stays silent for 3.5 s and the time-out is 30 s, so an end within 3 s can only
    // come from the stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
    EXPECT_EQ(resp.error(), "the answer from " + req.url + " stalled: nothing arrived for 1 s");
  }
  // Slow but moving is not a stall.
  HttpRequest req;
  req.url = srv.url("/steady");
  req.stall_timeout = std::chrono::seconds(1);
  auto resp = client()->send(req);
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_EQ(resp->body, std::string(4096, 's'));
}

TEST(HttpClient, SizeCapRejectsLargerBodiesWithAndWithoutLength) {
  LocalServer srv;
  srv.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(10000, 'x'), "text/plain");
  });
  srv.server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    // A chunked answer announces no length, so the client can notice the excess only while
    // reading: with parts of 1000 bytes, the sixth goes over the limit of 5000.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 10000) {
        sink.done();
        return true;
      }
      std::string part(1000, 'y');
      sink.write(part.data(), part.size());
      return true;
    });
  });
  for (const char* path : {"/big", "/chunked"}) {
    HttpRequest req;
    req.url = srv.url(path);
    req.max_body_bytes = 5000;
    auto resp = client()->send(req);
    ASSERT_FALSE(resp) << path;
    EXPECT_NE(resp.error().find("larger than the limit of 5000 bytes"), std::string::npos) << resp.error();
    // The limit is inclusive: a body of exactly 10000 bytes passes a limit of 10000.
    req.max_body_bytes = 10000;
    auto ok = client()->send(req);
    ASSERT_TRUE(ok) << path << ": " << ok.error();
    EXPECT_EQ(ok->body.size(), 10000u);
  }
}

TEST(HttpClient, StreamsTheBodyToAFile) {
  LocalServer srv;
  std::string payload;
  // The pattern runs through 251 byte values, zero and line breaks among them, so any text
  // handling on the way to the file would change it.
  for (int i = 0; i < 50000; ++i) payload += static_cast<char>(i % 251);
  srv.server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  test::TempDir dir;
  HttpRequest req;
  req.url = srv.url("/file");
  req.body_file = dir.path() / "out.bin";
  std::uint64_t last_progress = 0;
  req.on_progress = [&](std::uint64_t got, std::uint64_t) {
    last_progress = got;
    return true;
  };
  auto resp = client()->send(req);
  ASSERT_TRUE(resp) << resp.error();
  // With body_file set the bytes go to the file only; body stays empty and body_bytes carries the
  // length.
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(resp->body_bytes, payload.size());
  EXPECT_EQ(last_progress, payload.size());
  std::ifstream in(*req.body_file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), payload);
}

TEST(HttpClient, TruncatedTransferIsAnErrorNotAShortBody) {
  LocalServer srv;
  srv.server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // The answer announces 1000 bytes, but the provider gives up after 500. Only the announced
    // length lets the client tell this from a complete short body.
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) {
        std::string half(500, 'z');
        sink.write(half.data(), half.size());
        return true;
      }
      return false;
    });
  });
  auto resp = client()->get(srv.url("/cut"));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().find(srv.url("/cut")), std::string::npos) << resp.error();
}

TEST(HttpClient, NoAnswerGivesTheClientsOwnText) {
  // A port that is bound but not listening refuses connections.
  asio::io_context io;
  asio::ip::tcp::acceptor bound(io);
  bound.open(asio::ip::tcp::v4());
  // Port 0 lets the system pick a free one, and keeping it bound stops another program from
  // listening there during the test.
  bound.bind({asio::ip::address_v4::loopback(), 0});
  const int port = bound.local_endpoint().port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto resp = client()->get(url);
  ASSERT_FALSE(resp);
  // Only the beginning is fixed; the reason after it is left open.
  EXPECT_EQ(resp.error().rfind("cannot send the request to " + url + ": ", 0), 0u) << resp.error();
  bound.close();

  auto bad = client()->get("ftp://127.0.0.1/file");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("ftp://127.0.0.1/file"), std::string::npos);
}

// The server drops a kept-alive connection just as the next request goes out on it (it
// had closed it for being idle): that request is sent again on a new connection instead
// of failing.
TEST(HttpClient, AKeptAliveConnectionDroppedUnderARequestIsReplaced) {
  asio::io_context io;
  // This constructor also starts listening, so the client can connect before the thread has
  // reached accept.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  const int port = acceptor.local_endpoint().port();
  std::atomic<int> connections{0};
  std::thread server([&] {
    const auto read_request = [](asio::ip::tcp::socket& s) {
      std::string got;
      char buf[1024];
      asio::error_code ec;
      // A blank line ends the request headers, and a GET has no body after it. False means the
      // connection ended or failed first.
      while (got.find("\r\n\r\n") == std::string::npos) {
        const std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) return false;
        got.append(buf, n);
      }
      return true;
    };
    asio::error_code ec;
    asio::ip::tcp::socket first(io);
    acceptor.accept(first, ec);
    if (ec) return;
    ++connections;
    if (!read_request(first)) return;
    // The length of 5 lets the client finish reading "first" while the connection stays open, so
    // it can be reused for the next request.
    const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nfirst";
    asio::write(first, asio::buffer(kept), ec);
    (void)read_request(first);  // the next request on the same connection, never answered
    // Closed after the second request has been read but before any byte of an answer, which is the
    // case where the client is expected to send again.
    first.close(ec);
    asio::ip::tcp::socket second(io);
    acceptor.accept(second, ec);
    if (ec) return;
    ++connections;
    if (!read_request(second)) return;
    const std::string fresh = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond";
    asio::write(second, asio::buffer(fresh), ec);
    second.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  });
  // Both requests must go through this one client, since a new one would hold no kept connection
  // to lose.
  auto c = client();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page";
  auto one = c->get(url);
  auto two = c->get(url);
  acceptor.close();
  server.join();
  // The checks wait until the thread is joined: a failed ASSERT leaves the test at once, and
  // destroying a running thread would end the program.
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->body, "first");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->body, "second");
  // One connection for the first answer and one for the repeated request; more would mean needless
  // reconnects.
  EXPECT_EQ(connections.load(), 2);
}

TEST(HttpClient, ConcurrentRequestsShareOneClient) {
  LocalServer srv;
  srv.server.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  auto c = client();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Each request has its own number (thread 2 asks for 200 to 209), so an answer handed to
        // the wrong caller fails the comparison and the total stays below 4 x 10 = 40.
        const std::string n = std::to_string(t * 100 + i);
        auto r = c->get(srv.url("/n/" + n));
        if (r && r->body == n) ++ok;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace vesko
