// The libcurl HTTP client.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "common/http_client.h"
#include "common/text.h"

namespace vesko {

namespace {

// Runs HTTP requests through libcurl, with one easy handle per request and one share object per
// client. make_http_client initialises libcurl once per process, remembering the outcome, then
// creates the share and ties its lock callbacks to the client's mutexes. send keeps a Transfer on
// its stack, and the callbacks fill it while curl_easy_perform runs. A callback stops the transfer
// through its return value and leaves the reason in a flag, which send examines before the curl
// code.
bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// The body sink of one transfer: memory or a file, with the size cap.
struct Transfer {
  std::string* body = nullptr;
  std::FILE* file = nullptr;
  // Counts bytes after content decoding, because libcurl decodes before it calls on_body. The cap
  // is compared with this count.
  std::uint64_t received = 0;
  std::uint64_t cap = 0;
  bool over_cap = false;
  bool write_failed = false;
  bool aborted = false;
  HttpHeaders* headers = nullptr;
  const std::function<bool(std::uint64_t, std::uint64_t)>* progress = nullptr;
  // The stall limit (zero: none) and when the peer last sent anything.
  std::chrono::steady_clock::duration stall{0};
  // Starts when the Transfer is built, so connecting and waiting for the first header also count
  // towards the stall limit.
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  bool stalled = false;
};

// Returning anything other than len makes libcurl abort the transfer with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->last_arrival = std::chrono::steady_clock::now();
  // The piece that would cross the cap is refused whole. With a cap of 100 and 90 received, 10
  // more bytes are stored and 11 are not.
  if (t->received + len > t->cap) {
    t->over_cap = true;
    return 0;
  }
  if (t->file) {
    if (std::fwrite(data, 1, len, t->file) != len) {
      t->write_failed = true;
      return 0;
    }
  } else {
    t->body->append(data, len);
  }
  t->received += len;
  return len;
}

// Called once per header line. The blank line that ends the headers has no colon and is skipped;
// values keep their case while names are lower-cased.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->last_arrival = std::chrono::steady_clock::now();
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->headers->clear();  // a new response (redirect or 100 Continue) starts
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers->emplace_back(ascii_lower(trim_ascii_space(line.substr(0, colon))),
                             std::string(trim_ascii_space(line.substr(colon + 1))));
  }
  return len;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the transfer.
  auto* t = static_cast<Transfer*>(user);
  // libcurl calls this about once a second while nothing arrives.
  if (t->stall.count() > 0 && std::chrono::steady_clock::now() - t->last_arrival > t->stall) {
    t->stalled = true;
    return 1;
  }
  // The caller is not asked until body bytes have arrived, so it cannot cancel while the
  // connection is being made. dltotal is 0 while the length is unknown.
  if (t->progress && *t->progress && dlnow > 0) {
    if (!(*t->progress)(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal))) {
      t->aborted = true;
      return 1;
    }
  }
  return 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options, CURLSH* share) : options_(std::move(options)), share_(share) {}
  // Cleaning up the share calls the lock callbacks, which use locks_. That works here because the
  // members are destroyed only after the destructor body. The client must outlive its running
  // requests, since they use the share.
  ~CurlHttpClient() override { curl_share_cleanup(share_); }

  void lock(curl_lock_data data) { locks_[index(data)].lock(); }
  void unlock(curl_lock_data data) { locks_[index(data)].unlock(); }

  std::expected<HttpResponse, std::string> send(const HttpRequest& req) override {
    const auto timeout = request_time_limit(req, options_.timeout);
    // A limit of zero must not reach CURLOPT_TIMEOUT_MS, where it would mean no time-out at all.
    if (timeout.count() <= 0)
      return std::unexpected("the request to " + req.url + " ran out of time before it was sent");
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected("cannot start a request to " + req.url);
    HttpResponse resp;
    resp.url = req.url;
    Transfer t;
    t.body = &resp.body;
    t.cap = req.max_body_bytes.value_or(options_.max_body_bytes);
    t.headers = &resp.headers;
    t.progress = &req.on_progress;
    // A zero or negative limit leaves stall at zero, which on_progress takes as no limit.
    if (req.stall_timeout && req.stall_timeout->count() > 0) t.stall = *req.stall_timeout;
    if (req.body_file) {
      t.file = std::fopen(req.body_file->c_str(), "wb");
      if (!t.file) {
        curl_easy_cleanup(h);
        return std::unexpected("cannot create " + req.body_file->string() + ": " + std::strerror(errno));
      }
    }

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    // Keeps libcurl from using signals for time-outs, which would not suit requests on several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl supports
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (!options_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this neither the stall limit nor the caller's
    // cancel would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // Lets libcurl refuse early when the announced length is over the cap; on_body covers lengths
    // that are not announced or grow by decoding. A larger cap would not fit the signed
    // curl_off_t. libcurl reads 0 as no limit, but on_body then still refuses the first byte.
    if (t.cap < static_cast<std::uint64_t>(INT64_MAX))
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));

    const std::string method = req.method.empty() ? "GET" : req.method;
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
      } else {
        // POSTFIELDS below makes libcurl send a POST; this replaces only the verb, so PUT or
        // DELETE carries its body the same way.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      // libcurl does not copy the body; it reads from req.body, which must stay unchanged until
      // the transfer ends. The explicit size lets the body contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }

    curl_slist* list = nullptr;
    auto add_header = [&](const std::string& name, const std::string& value) {
      // libcurl takes "Name:" with nothing after it as an order to drop that header. "Name;" is
      // its form for sending the header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    };
    // The defaults go first and are not replaced: a name present in both lists is added twice.
    for (const auto& [k, v] : options_.default_headers) add_header(k, v);
    for (const auto& [k, v] : req.headers) add_header(k, v);
    // No "Expect: 100-continue" round trip for bodies.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The list is only borrowed by the handle, so it can be freed only once the transfer is over.
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
    // fclose writes out what is still buffered, so a full disk may show up only here. If the
    // transfer had already failed, that error is kept.
    if (t.file && std::fclose(t.file) != 0 && rc == CURLE_OK) t.write_failed = true;

    // The flags are tested before the general curl code, since a stopped callback otherwise shows
    // up only as a write error or an abort. The cap has two sources: on_body's count and libcurl's
    // check of the announced length.
    if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected("the answer from " + req.url + " is larger than the limit of " + std::to_string(t.cap) +
                             " bytes");
    if (t.write_failed)
      return std::unexpected("cannot write the answer from " + req.url + " to " +
                             (req.body_file ? req.body_file->string() : std::string("memory")));
    if (t.stalled)
      return std::unexpected("the answer from " + req.url + " stalled: nothing arrived for " +
                             std::to_string(req.stall_timeout->count()) + " s");
    if (t.aborted) return std::unexpected("the request to " + req.url + " was cancelled");
    if (rc == CURLE_OPERATION_TIMEDOUT)
      return std::unexpected("the request to " + req.url + " timed out after " + std::to_string(timeout.count()) +
                             " ms");
    if (rc != CURLE_OK) {
      // errbuf usually says more than the generic text for the code, but libcurl may leave it
      // empty.
      std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
      std::string what;
      // The wording tells apart failures before an answer could come, unusable addresses and
      // failures while reading.
      switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SEND_ERROR:
          what = "cannot send the request to ";
          break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
          what = "invalid address ";
          break;
        default:
          what = "cannot read the answer from ";
      }
      return std::unexpected(what + req.url + ": " + detail);
    }
    resp.status = status;
    resp.body_bytes = t.received;
    return resp;
  }

 private:
  static std::size_t index(curl_lock_data d) {
    // An unexpected kind falls back to the first mutex, so the array is never indexed past its
    // end.
    return static_cast<std::size_t>(d) < kLocks ? static_cast<std::size_t>(d) : 0;
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  HttpClientOptions options_;
  CURLSH* share_;
  // One mutex per kind of shared data, so a DNS lookup does not wait for a thread using the TLS
  // session cache.
  std::mutex locks_[kLocks];
};

// The access mode is ignored: shared and exclusive requests both take the mutex alone, which is
// stricter than libcurl asks for.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CurlHttpClient*>(user)->lock(data);
}
void share_unlock(CURL*, curl_lock_data data, void* user) { static_cast<CurlHttpClient*>(user)->unlock(data); }

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> make_http_client(HttpClientOptions options) {
  if (!global_init()) return std::unexpected(std::string("cannot initialise libcurl"));
  CURLSH* share = curl_share_init();
  if (!share) return std::unexpected(std::string("cannot create the HTTP connection cache"));
  // The share now belongs to the client, whose destructor releases it.
  auto client = std::make_shared<CurlHttpClient>(std::move(options), share);
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // The callbacks get this raw pointer. It stays valid for the share's whole life, as the client
  // does not move and cleans up the share itself.
  curl_share_setopt(share, CURLSHOPT_USERDATA, client.get());
  // The lock functions and their user pointer are in place before any data is shared and before a
  // request can use the client. DNS results, TLS sessions and open connections are then reused
  // across requests.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  return client;
}

}  // namespace vesko
