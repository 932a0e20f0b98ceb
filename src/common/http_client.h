// The HTTP client of the system: an interface over libcurl. One client per user agent;
// each request may set its own time-out, headers, body, size cap and file target.
// TLS peer and host verification are always on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, HEAD, PATCH
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent for every method but GET/HEAD when non-empty or method has a body
  // Total time for the whole request (connect, send, receive); the client's default when unset.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the request also ends at this moment, whatever is left of `timeout`: the
  // deadline of a whole call that spans several requests and a wait for a thread.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // When set, the request fails once less than one byte a second has arrived for this long
  // (a peer that went silent), whatever time is left of `timeout`. Whole seconds.
  std::optional<std::chrono::seconds> stall_timeout;
  // Largest body accepted; a bigger body fails the request. The client's default when unset.
  std::optional<std::uint64_t> max_body_bytes;
  // When set, the body is streamed to this file (created or truncated) instead of memory.
  // The file is left in place on failure; the caller decides what to do with it.
  std::optional<std::filesystem::path> body_file;
  // Called while the body arrives with (received bytes, announced total or 0). Returning
  // false aborts the transfer.
  std::function<bool(std::uint64_t received, std::uint64_t total)> on_progress;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names lower-cased, in arrival order (last response of redirects)
  std::string body;     // empty when the body went to a file
  std::uint64_t body_bytes = 0;
  std::string url;  // the requested URL

  // The last header of that name (case-insensitive), when present.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout{30000};
  HttpHeaders default_headers;
  std::uint64_t max_body_bytes = std::uint64_t{64} << 20;
  bool follow_redirects = true;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request. Any HTTP status is an answer; the error is a readable text for
  // requests that got no (complete) answer: connection failures, time-outs, size cap,
  // a body that could not be read or written.
  virtual std::expected<HttpResponse, std::string> send(const HttpRequest& request) = 0;

  std::expected<HttpResponse, std::string> get(std::string url, HttpHeaders headers = {});
  // Like send, but a status outside 200..299 is an error "HTTP {code} {reason} for {url}".
  std::expected<HttpResponse, std::string> send_ok(const HttpRequest& request);
};

// A libcurl client. Thread-safe: requests may run on several threads at once and share
// one connection cache. Fails only when libcurl cannot be set up.
std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(HttpClientOptions options);

// The time a request may take: its own time-out (else the client's), cut to what is left
// before its deadline; zero or less once the deadline has passed.
std::chrono::milliseconds request_time_limit(const HttpRequest& request, std::chrono::milliseconds client_timeout);

// Standard reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view http_reason_phrase(long status);
// "404 Not Found".
std::string http_status_text(long status);
// "HTTP 404 Not Found for http://host/path".
std::string http_status_error(long status, std::string_view url);

}  // namespace vesko
