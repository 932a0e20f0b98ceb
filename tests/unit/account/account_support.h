// Fakes shared by the account tests: a scripted HTTP client, a runner that yields to the
// io_context before each request (so concurrent operations interleave), and a way to run
// one task to its end on a single-threaded io_context.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "account/sync_client.h"
#include "common/http_client.h"

namespace vesko::test {

// Answers each request by calling the handler and keeps a copy of it, so tests can check
// afterwards what was sent and in which order.
class ScriptedHttp final : public HttpClient {
 public:
  using Handler = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;
  explicit ScriptedHttp(Handler h) : handler_(std::move(h)) {}

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    {
      // Released before the handler runs, so a slow handler does not hold up other senders and a
      // handler may itself read requests().
      std::lock_guard lk(mu_);
      requests_.push_back(request);
    }
    return handler_(request);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Counts the requests whose URL contains the text anywhere, not just at its start.
  std::size_t count(std::string_view path_prefix) const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& r : requests_)
      if (r.url.find(path_prefix) != std::string::npos) ++n;
    return n;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
};

inline HttpResponse answer(long status, std::string body = {}) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Compares names with exact case; if a header was given twice, the last value is returned.
inline std::optional<std::string> header_of(const HttpRequest& r, std::string_view name) {
  std::optional<std::string> out;
  for (const auto& [k, v] : r.headers)
    if (k == name) out = v;
  return out;
}

// Both arguments are taken by value because the coroutine uses them after it has been suspended.
inline Task<std::expected<HttpResponse, std::string>> yielding_send(std::shared_ptr<HttpClient> client,
                                                                    HttpRequest request) {
  auto ex = co_await asio::this_coro::executor;
  // Puts this coroutine behind the work already queued, so other operations get their turn before
  // the request is sent.
  co_await asio::post(ex, asio::use_awaitable);
  co_return client->send(request);
}

inline HttpRunner yielding_runner() {
  return [](std::shared_ptr<HttpClient> c, HttpRequest r) { return yielding_send(std::move(c), std::move(r)); };
}

template <class T>
T run_task(Task<T> task) {
  asio::io_context io;
  std::optional<T> out;
  // An exception of the task is thrown again here, leaves io.run() and so fails the calling test.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  io.run();
  // The run ends when no work is left, so the task must finish by then for the result to be set.
  return std::move(*out);
}

}  // namespace vesko::test
