// The HTTP client on Windows: WinHTTP, with the system's TLS and certificate checks.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <zlib.h>

#include "common/http_client.h"
#include "common/text.h"
#include "common/win_text.h"

namespace vesko {

namespace {

using platform::win::narrow;
using platform::win::widen;

std::string winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server (os error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve the host name (os error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset (os error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server's certificate was refused (os error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not HTTP (os error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "a redirect could not be followed (os error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "not an http or https address (os error " + std::to_string(code) + ")";
    default: {
      std::string t = platform::win::error_text("", code);
      return t.size() > 2 ? t.substr(2) : t;
    }
  }
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(nullptr); }
  void reset(HINTERNET handle) {
    if (h) ::WinHttpCloseHandle(h);
    h = handle;
  }
};

// Decodes a gzip or zlib ("deflate") body as it arrives.
class BodyDecoder {
 public:
  explicit BodyDecoder(bool active) : active_(active) {
    if (active_) ok_ = inflateInit2(&z_, 15 + 32) == Z_OK;
  }
  ~BodyDecoder() {
    if (active_ && ok_) inflateEnd(&z_);
  }
  // Appends the decoded bytes to `out`; false for a damaged stream.
  bool feed(const char* data, std::size_t len, std::string& out) {
    if (!active_) {
      out.append(data, len);
      return true;
    }
    if (!ok_ || finished_) return ok_ && len == 0;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(len);
    char buf[64 * 1024];
    while (z_.avail_in > 0) {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof(buf);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      out.append(buf, sizeof(buf) - z_.avail_out);
      if (rc == Z_STREAM_END) {
        finished_ = true;
        return true;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return ok_ = false;
      if (rc == Z_BUF_ERROR && z_.avail_out != 0) break;
    }
    return true;
  }
  bool complete() const { return !active_ || finished_; }

 private:
  bool active_;
  bool ok_ = true;
  bool finished_ = false;
  z_stream z_{};
};

// One request in flight. WinHTTP's own time-outs apply per phase and not every phase
// honours them, so each request runs on a thread of its own and the caller stops waiting
// at the deadline; a request given up on then only finishes quietly (it calls no progress
// callback and writes no more of its file). The caller also cancels it by closing its
// request handle and, when the answer goes to a file, waits for the file to be closed:
// Windows cannot remove a file that is still open, so the caller's clean-up would leave it.
struct Job {
  std::mutex mu;
  std::condition_variable cv;
  bool abandoned = false;
  // The request handle while the worker uses it; closed by whoever comes first (the worker
  // when it is done, the caller when it gives up), under `mu`.
  HINTERNET request = nullptr;
  // How many WinHTTP calls of the worker are running on `request` right now.
  int calls_running = 0;
  std::optional<std::expected<HttpResponse, std::string>> result;
  // When the peer last sent anything (the answer's headers or a piece of the body).
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  bool is_abandoned() {
    std::lock_guard lk(mu);
    return abandoned;
  }
  // The worker hands its request handle over; false when the caller has given up already
  // (the handle is then closed here).
  bool publish(HINTERNET h) {
    std::lock_guard lk(mu);
    if (abandoned) {
      ::WinHttpCloseHandle(h);
      return false;
    }
    request = h;
    return true;
  }
  // Runs one WinHTTP call `f(handle)` on the published request handle. The handle is read
  // afresh for every call, so once the caller has closed it no later call can reach a
  // handle value that WinHTTP may have handed to another request since; false without a
  // call when the caller has given up.
  template <class F>
  bool on_request(F&& f) {
    HINTERNET h = nullptr;
    {
      std::lock_guard lk(mu);
      if (abandoned || !request) {
        ::SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
        return false;
      }
      h = request;
      ++calls_running;
    }
    const BOOL ok = f(h);
    const DWORD err = ok ? 0 : ::GetLastError();
    {
      std::lock_guard lk(mu);
      --calls_running;
    }
    if (!ok) ::SetLastError(err);
    return ok != FALSE;
  }
  // Closes the published handle, if it is still open: a call blocked on it returns with
  // an error.
  void close_request() {
    std::lock_guard lk(mu);
    if (request) ::WinHttpCloseHandle(request);
    request = nullptr;
  }
  void arrived() {
    std::lock_guard lk(mu);
    last_arrival = std::chrono::steady_clock::now();
  }
};

class WinHttpClient final : public HttpClient, public std::enable_shared_from_this<WinHttpClient> {
 public:
  WinHttpClient(HttpClientOptions options, HINTERNET session) : options_(std::move(options)), session_(session) {}
  ~WinHttpClient() override { ::WinHttpCloseHandle(session_); }

  std::expected<HttpResponse, std::string> send(const HttpRequest& req) override {
    const auto timeout = request_time_limit(req, options_.timeout);
    if (timeout.count() <= 0)
      return std::unexpected("the request to " + req.url + " ran out of time before it was sent");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto job = std::make_shared<Job>();
    auto copy = std::make_shared<HttpRequest>(req);
    copy->on_progress = [job, progress = req.on_progress](std::uint64_t got, std::uint64_t total) {
      std::lock_guard lk(job->mu);  // the caller gives up under this lock: no call after that
      if (job->abandoned) return false;
      return progress ? progress(got, total) : true;
    };
    std::thread([self = shared_from_this(), job, copy] {
      auto r = self->perform(*copy, *job);
      std::lock_guard lk(job->mu);
      job->result = std::move(r);
      job->cv.notify_all();
    }).detach();
    std::unique_lock lk(job->mu);
    const auto finished = [&] { return job->result.has_value(); };
    if (req.stall_timeout && req.stall_timeout->count() > 0) {
      // Given up on once nothing has arrived for the stall limit.
      const auto stall = *req.stall_timeout;
      while (!finished() && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() - job->last_arrival > stall) {
          give_up(*job, lk, req);
          return std::unexpected("the answer from " + req.url + " stalled: nothing arrived for " +
                                 std::to_string(stall.count()) + " s");
        }
        job->cv.wait_until(lk, std::min(deadline, job->last_arrival + stall + std::chrono::milliseconds(50)));
      }
    }
    if (!job->cv.wait_until(lk, deadline + std::chrono::milliseconds(100), finished)) {
      give_up(*job, lk, req);
      return std::unexpected("the request to " + req.url + " timed out after " + std::to_string(timeout.count()) +
                             " ms");
    }
    return std::move(*job->result);
  }

 private:
  // Marks the job abandoned and cancels its request; with an answer file, waits (a few
  // seconds at most) until the worker has closed it. The handle is closed here only while
  // a call of the worker is running on it (closing is how a blocked call is cancelled);
  // between calls the worker sees the mark before its next call and closes it itself.
  static void give_up(Job& job, std::unique_lock<std::mutex>& lk, const HttpRequest& req) {
    job.abandoned = true;
    if (job.request && job.calls_running > 0) {
      ::WinHttpCloseHandle(job.request);
      job.request = nullptr;
    }
    if (req.body_file) job.cv.wait_for(lk, std::chrono::seconds(5), [&job] { return job.result.has_value(); });
  }

  std::expected<HttpResponse, std::string> perform(const HttpRequest& req, Job& job) {
    using clock = std::chrono::steady_clock;
    const auto timeout = req.timeout.value_or(options_.timeout);
    const auto deadline = clock::now() + timeout;
    const auto remaining_ms = [&]() -> int {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      return left < 1 ? 1 : static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
    };
    const auto timed_out = [&] {
      return std::unexpected("the request to " + req.url + " timed out after " + std::to_string(timeout.count()) +
                             " ms");
    };

    const std::wstring url = widen(req.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (req.url.find_first_of(" \r\n\t") != std::string::npos || !::WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0)
      return std::unexpected("invalid address " + req.url + ": not an http or https address");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Handle connect{::WinHttpConnect(session_, host.c_str(), parts.nPort, 0)};
    if (!connect.h)
      return std::unexpected("cannot send the request to " + req.url + ": " + winhttp_text(::GetLastError()));
    const std::string method = req.method.empty() ? "GET" : req.method;
    // Compressed answers are decoded here, the same way on every Windows version.
    std::wstring headers = L"Accept-Encoding: gzip, deflate\r\n";
    for (const auto& [k, v] : options_.default_headers) headers += widen(k) + L": " + widen(v) + L"\r\n";
    for (const auto& [k, v] : req.headers) {
      if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
        return std::unexpected("invalid header for " + req.url + ": " + k);
      headers += widen(k) + L": " + widen(v) + L"\r\n";
    }
    const bool has_body = method != "GET" && method != "HEAD";
    const DWORD body_len = has_body ? static_cast<DWORD>(req.body.size()) : 0;

    // A kept-alive connection that the server closed while it sat idle fails the request
    // before any answer arrives; a GET or HEAD is then sent once more on a new connection
    // (others might have reached the server already).
    // The request handle lives in the job, so that a caller who gives up can cancel it.
    struct RequestHandle {
      Job& job;
      HINTERNET h = nullptr;
      ~RequestHandle() { job.close_request(); }
    } request{job};
    for (int attempt = 0;; ++attempt) {
      job.close_request();
      request.h = ::WinHttpOpenRequest(connect.h, widen(method).c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
      if (!request.h) return std::unexpected("cannot start a request to " + req.url);
      if (!job.publish(request.h)) return timed_out();
      const int t = remaining_ms();
      DWORD features = 0;
      if (!options_.follow_redirects) features |= WINHTTP_DISABLE_REDIRECTS;
      if (attempt > 0) features |= WINHTTP_DISABLE_KEEP_ALIVE;
      job.on_request([&](HINTERNET rh) {
        ::WinHttpSetTimeouts(rh, t, t, t, t);
        if (features) ::WinHttpSetOption(rh, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
        if (options_.follow_redirects) {
          DWORD max = 10;
          ::WinHttpSetOption(rh, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max, sizeof(max));
        }
        return TRUE;
      });
      if (job.on_request([&](HINTERNET rh) {
            return ::WinHttpSendRequest(rh, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                        headers.empty() ? 0 : static_cast<DWORD>(-1L),
                                        body_len ? const_cast<char*>(req.body.data()) : WINHTTP_NO_REQUEST_DATA,
                                        body_len, body_len, 0);
          }) &&
          job.on_request([](HINTERNET rh) { return ::WinHttpReceiveResponse(rh, nullptr); }))
        break;
      const DWORD err = ::GetLastError();
      if (err == ERROR_WINHTTP_TIMEOUT || job.is_abandoned()) return timed_out();
      const bool dropped = err == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || err == ERROR_WINHTTP_CONNECTION_ERROR;
      if (dropped && attempt == 0 && !has_body && clock::now() < deadline) continue;
      if (dropped) return std::unexpected("cannot read the answer from " + req.url + ": " + winhttp_text(err));
      return std::unexpected("cannot send the request to " + req.url + ": " + winhttp_text(err));
    }
    job.arrived();

    if (job.is_abandoned()) return timed_out();
    HttpResponse resp;
    resp.url = req.url;
    DWORD status = 0, size = sizeof(status);
    if (!job.on_request([&](HINTERNET rh) {
          return ::WinHttpQueryHeaders(rh, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        }) &&
        job.is_abandoned())
      return timed_out();
    resp.status = static_cast<long>(status);
    size = 0;
    job.on_request([&](HINTERNET rh) {
      return ::WinHttpQueryHeaders(rh, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                                   WINHTTP_NO_HEADER_INDEX);
    });
    if (size > 0) {
      std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
      if (job.on_request([&](HINTERNET rh) {
            return ::WinHttpQueryHeaders(rh, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                         &size, WINHTTP_NO_HEADER_INDEX);
          })) {
        raw.resize(size / sizeof(wchar_t));
        const std::string text = narrow(raw);
        std::size_t pos = text.find("\r\n");  // after the status line
        while (pos != std::string::npos && pos + 2 < text.size()) {
          const std::size_t next = text.find("\r\n", pos + 2);
          std::string_view line(text.data() + pos + 2, (next == std::string::npos ? text.size() : next) - pos - 2);
          if (auto colon = line.find(':'); colon != std::string_view::npos)
            resp.headers.emplace_back(ascii_lower(trim_ascii_space(line.substr(0, colon))),
                                      std::string(trim_ascii_space(line.substr(colon + 1))));
          pos = next;
        }
      }
    }
    std::uint64_t total = 0;
    if (auto cl = resp.header("content-length")) {
      try {
        total = std::stoull(*cl);
      } catch (...) {
        total = 0;
      }
    }

    const std::uint64_t cap = req.max_body_bytes.value_or(options_.max_body_bytes);
    const auto too_large = [&] {
      return std::unexpected("the answer from " + req.url + " is larger than the limit of " + std::to_string(cap) +
                             " bytes");
    };
    if (total > cap) return too_large();
    std::FILE* file = nullptr;
    if (req.body_file) {
      file = ::_wfopen(req.body_file->c_str(), L"wb");
      if (!file) return std::unexpected("cannot create " + req.body_file->string());
    }
    struct FileCloser {
      std::FILE*& f;
      ~FileCloser() {
        if (f) std::fclose(f);
      }
    } closer{file};

    const auto encoding = ascii_lower(resp.header("content-encoding").value_or(""));
    BodyDecoder decoder(encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate");
    std::uint64_t received = 0;  // decoded bytes
    std::uint64_t raw = 0;       // bytes as sent
    std::vector<char> buf(64 * 1024);
    std::string chunk;
    if (method != "HEAD" && status != 204 && status != 304) {
      const bool stall_limited = req.stall_timeout && req.stall_timeout->count() > 0;
      for (;;) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(buf.size());
        // Under a stall limit each piece is read as it arrives, not once the buffer is full.
        DWORD ready = 0;
        if (stall_limited && job.on_request([&](HINTERNET rh) { return ::WinHttpQueryDataAvailable(rh, &ready); }) &&
            ready > 0) {
          job.arrived();
          want = std::min(want, ready);
        }
        if (!job.on_request([&](HINTERNET rh) { return ::WinHttpReadData(rh, buf.data(), want, &got); })) {
          const DWORD err = ::GetLastError();
          if (err == ERROR_WINHTTP_TIMEOUT || job.is_abandoned()) return timed_out();
          return std::unexpected("cannot read the answer from " + req.url + ": " + winhttp_text(err));
        }
        if (got == 0) break;
        job.arrived();
        if (job.is_abandoned()) return timed_out();
        raw += got;
        chunk.clear();
        if (!decoder.feed(buf.data(), got, chunk))
          return std::unexpected("cannot read the answer from " + req.url + ": the compressed body is damaged");
        if (received + chunk.size() > cap) return too_large();
        if (file) {
          if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size())
            return std::unexpected("cannot write the answer from " + req.url + " to " + req.body_file->string());
        } else {
          resp.body += chunk;
        }
        received += chunk.size();
        if (req.on_progress && !req.on_progress(received, total))
          return std::unexpected("the request to " + req.url + " was cancelled");
      }
      // A connection that closes early ends the read like a finished body: the announced
      // length and the compressed stream's own end tell them apart.
      if ((total > 0 && raw < total) || !decoder.complete())
        return std::unexpected("cannot read the answer from " + req.url +
                               ": the connection closed before the whole body arrived");
    }
    if (file) {
      const int rc = std::fclose(file);
      file = nullptr;
      if (rc != 0) return std::unexpected("cannot write the answer from " + req.url + " to " + req.body_file->string());
    }
    resp.body_bytes = received;
    return resp;
  }

  HttpClientOptions options_;
  HINTERNET session_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(HttpClientOptions options) {
  const std::wstring agent = widen(options.user_agent);
  HINTERNET session = ::WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return std::unexpected(platform::win::last_error_text("cannot set up WinHTTP"));
  return std::make_shared<WinHttpClient>(std::move(options), session);
}

}  // namespace vesko
