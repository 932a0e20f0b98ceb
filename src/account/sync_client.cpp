/*
 * Backs up settings and trades on the account server, turning each answer into a typed result or
 * an error text. The public calls go through send_authorized, which adds the stored token, and on
 * a 401 renews it through refresh_until and sends once more. Renewals that overlap share one
 * Flight, so a single request serves all the callers waiting for it. One deadline spans the first
 * try, the renewal and the resend. Tokens live in the settings store rather than in the client,
 * and the HTTP work runs through options_.run, for which the two runner factories here supply a
 * thread pool or a lane.
 */
#include "account/sync_client.h"

#include <algorithm>
#include <limits>
#include <set>

#include <asio/post.hpp>

namespace vesko {
namespace {

constexpr std::string_view kUserAgent = "Vesko-Desktop";
// 64 << 20 is 67108864 bytes, or 64 MiB. It is set both on the default client and on each request,
// so a client from another factory gets the limit too.
constexpr std::uint64_t kMaxBody = std::uint64_t{64} << 20;

// A missing or non-text setting reads as empty, which the callers treat as having no token.
std::string text_setting(const SettingsStore& settings, std::string_view key) {
  const Json v = settings.get(key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool is_int64(const Json& v) {
  if (!v.is_number_integer()) return false;
  // The parser stores non-negative integers as unsigned, so a value above 9223372036854775807
  // would not survive the conversion to int64. Fractions such as 5.0 are already refused, since
  // they are not integer values.
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return true;
}

std::string decode_error(std::string_view what) {
  return "the account server's answer could not be read: " + std::string(what);
}

// Parses a body and finds members given twice in the objects that are decoded (every
// object outside a "payload" value, which is carried as it came).
SyncResult<Json> parse_body(std::string_view body) {
  // The body is parsed twice. This pass yields the value that is returned; the one below only
  // watches the keys go by, because a finished object holds one entry per key and no longer shows
  // a repeat.
  auto doc = parse_json(body);
  if (!doc) return std::unexpected(decode_error("not valid JSON"));
  // One open object or array of the second pass; the stack mirrors the nesting.
  struct Frame {
    bool object = false;
    bool carried = false;  // inside a payload
    std::set<std::string> keys;
    // The key whose value is being read, which tells a container that opens next whether it is a
    // payload.
    std::string last_key;
  };
  std::vector<Frame> stack;
  std::optional<std::string> twice;
  auto parent_carries = [&] {
    if (stack.empty()) return false;
    const Frame& p = stack.back();
    // In {"payload":{"a":1,"a":2},"total":3} the inner object opens while last_key is "payload",
    // so it is carried and its repeated "a" passes. Containers deeper inside inherit the mark. A
    // second "total" or "payload" in the outer object is still reported.
    return p.carried || (p.object && p.last_key == "payload");
  };
  try {
    const Json checked = Json::parse(body.begin(), body.end(), [&](int, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start: {
          Frame f;
          f.object = event == Json::parse_event_t::object_start;
          // Must be worked out before the push, while the top of the stack is still the parent.
          f.carried = parent_carries();
          stack.push_back(std::move(f));
          break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
          if (!stack.empty()) stack.pop_back();
          break;
        case Json::parse_event_t::key:
          if (!stack.empty() && parsed.is_string()) {
            Frame& f = stack.back();
            f.last_key = parsed.get<std::string>();
            // insert gives false for a key already seen in this object. Only the first repeat is
            // kept for the error text; the same key in two different objects is fine, as each has
            // its own set.
            if (!f.carried && !f.keys.insert(f.last_key).second && !twice) twice = f.last_key;
          }
          break;
        case Json::parse_event_t::value:
          break;
      }
      return true;
    });
    (void)checked;
  } catch (...) {
    // Unlike parse_json, this form of parse reports bad text by throwing, so the exception becomes
    // an error result here.
    return std::unexpected(decode_error("not valid JSON"));
  }
  if (twice) return std::unexpected(decode_error("member \"" + *twice + "\" given twice"));
  return std::move(*doc);
}

// The pointer leads into obj and is valid only while obj lives unchanged. A member holding null
// counts as present; its type is for the caller to check.
SyncResult<const Json*> member(const Json& obj, std::string_view name) {
  auto it = obj.find(std::string(name));
  if (it == obj.end()) return std::unexpected(decode_error("missing \"" + std::string(name) + "\""));
  return &*it;
}

// Presence is checked before type, so a trade without a payload is reported as missing it even if
// its id is also of the wrong type. The payload may be any JSON value, null included, and is
// copied unread.
SyncResult<TradeBackupItem> decode_item(const Json& j) {
  if (!j.is_object()) return std::unexpected(decode_error("a trade is not an object"));
  auto id = member(j, "clientTradeId");
  if (!id) return std::unexpected(id.error());
  auto at = member(j, "recordedAtMs");
  if (!at) return std::unexpected(at.error());
  auto payload = member(j, "payload");
  if (!payload) return std::unexpected(payload.error());
  if (!(*id)->is_string()) return std::unexpected(decode_error("\"clientTradeId\" is not a text"));
  if (!is_int64(**at)) return std::unexpected(decode_error("\"recordedAtMs\" is not an integer"));
  return TradeBackupItem{(*id)->get<std::string>(), (*at)->get<std::int64_t>(), **payload};
}

std::string status_error(std::string_view what, long status) {
  return std::string(what) + " " + http_status_text(status);
}

// Uses the same three member names as decode_item; change the two together.
Json item_json(const TradeBackupItem& t) {
  Json j = Json::object();
  j["clientTradeId"] = t.client_trade_id;
  j["payload"] = t.payload;
  j["recordedAtMs"] = t.recorded_at_ms;
  return j;
}

// Client and request are taken by value so that they live in the coroutine's frame. The runtime is
// not owned and must outlive the call.
Task<std::expected<HttpResponse, std::string>> run_on_pool(Runtime* runtime, std::shared_ptr<HttpClient> client,
                                                           HttpRequest request) {
  auto job = [client = std::move(client), request = std::move(request)] { return client->send(request); };
  co_return co_await runtime->run_blocking(std::move(job));
}

Task<std::expected<HttpResponse, std::string>> run_on_lane(std::shared_ptr<BlockingLane> lane,
                                                           std::shared_ptr<HttpClient> client, HttpRequest request) {
  auto job = [client = std::move(client), request = std::move(request)]() -> std::expected<HttpResponse, std::string> {
    // The wait for a free thread of the lane counts against the call's deadline.
    if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline)
      return std::unexpected(std::string(kAccountServerTimeout));
    return client->send(request);
  };
  co_return co_await lane->run(std::move(job));
}

}  // namespace

// Tells only that a token is stored, not that the server still accepts it.
bool is_authenticated(const SettingsStore& settings) { return !text_setting(settings, "apiToken").empty(); }

SyncResult<SettingsBackup> decode_settings_backup(std::string_view body) {
  // Checked before parsing, so an oversized body costs no parse. The limits in this message and
  // the one below are written out as text and must change together with kMaxBackupBytes and
  // kMaxBackupKeys.
  if (body.size() > kMaxBackupBytes)
    return std::unexpected("The server's settings backup is too large (" + std::to_string(body.size()) +
                           " bytes; at most 1 MiB)");
  auto doc = parse_body(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(decode_error("not an object"));
  auto payload = member(*doc, "payload");
  if (!payload) return std::unexpected(payload.error());
  auto updated = member(*doc, "updatedAt");
  if (!updated) return std::unexpected(updated.error());
  if (!(*updated)->is_string()) return std::unexpected(decode_error("\"updatedAt\" is not a text"));
  // Counts the payload's direct members only, not nested ones.
  if ((*payload)->is_object() && (*payload)->size() > kMaxBackupKeys)
    return std::unexpected("The server's settings backup holds too many settings (" +
                           std::to_string((*payload)->size()) + "; at most 1000)");
  // Both values are copied out, since the pointers lead into doc, which ends with this function.
  return SettingsBackup{**payload, (*updated)->get<std::string>()};
}

SyncResult<TradeBackupPage> decode_trade_backup_page(std::string_view body) {
  auto doc = parse_body(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(decode_error("not an object"));
  auto trades = member(*doc, "trades");
  if (!trades) return std::unexpected(trades.error());
  auto total = member(*doc, "total");
  if (!total) return std::unexpected(total.error());
  if (!(*trades)->is_array()) return std::unexpected(decode_error("\"trades\" is not an array"));
  if (!is_int64(**total)) return std::unexpected(decode_error("\"total\" is not an integer"));
  TradeBackupPage page;
  page.total = (*total)->get<std::int64_t>();
  // An absent or null "nextBeforeMs" leaves the field at its default; any other non-integer fails
  // the page.
  if (auto next = doc->find("nextBeforeMs"); next != doc->end() && !next->is_null()) {
    if (!is_int64(*next)) return std::unexpected(decode_error("\"nextBeforeMs\" is not an integer"));
    page.next_before_ms = next->get<std::int64_t>();
  }
  page.trades.reserve((*trades)->size());
  for (const auto& t : **trades) {
    auto item = decode_item(t);
    // One unreadable trade fails the whole page, so a caller does not take a shortened list for a
    // complete one.
    if (!item) return std::unexpected(item.error());
    page.trades.push_back(std::move(*item));
  }
  return page;
}

std::string trim_base_url(std::string_view base) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool may_carry_tokens(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  // Keeps what stands before the path, query or fragment: "localhost:80/x?y" becomes
  // "localhost:80". With none of these, find_first_of gives npos and the whole text stays.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // In "localhost:x@other" the host is "other", but the cut at ":" below would read it as
  // localhost.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) return false;  // no user info
  std::string_view host;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    // Compared as text, so the long spelling 0:0:0:0:0:0:0:1 is refused.
    return host == "::1";
  }
  host = rest.substr(0, rest.find(':'));
  if (host == "localhost") return true;
  // 127.a.b.c with every part a decimal number up to 255.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t pos = 0;
  // The "<=" matters for a trailing dot: after the last dot of "127.0.0.1." pos equals the size,
  // and the empty part is refused. With "<" the loop would end with four parts and accept it.
  // "127.1" gives two parts and fails the final count.
  while (pos <= host.size()) {
    const auto dot = host.find('.', pos);
    const std::string_view part = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // At most three digits keeps v at 999 or less, so it cannot overflow before the range test.
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

std::expected<std::shared_ptr<HttpClient>, std::string> sync_http_client() {
  HttpClientOptions options;
  options.user_agent = std::string(kUserAgent);
  options.timeout = std::chrono::seconds(30);
  options.max_body_bytes = kMaxBody;
  // may_carry_tokens vets only the address built here; following a redirect could take the request
  // to one that was not checked.
  options.follow_redirects = false;
  return make_http_client(std::move(options));
}

HttpRunner blocking_http_runner(Runtime& runtime) {
  Runtime* rt = &runtime;
  // This lambda is not itself a coroutine. It passes the captured pointer on as an argument, so
  // the running task does not depend on the runner object staying alive.
  return [rt](std::shared_ptr<HttpClient> client, HttpRequest request) {
    return run_on_pool(rt, std::move(client), std::move(request));
  };
}

HttpRunner lane_http_runner(std::shared_ptr<BlockingLane> lane) {
  // As above, the task receives its own copy of the lane pointer and keeps the lane alive while it
  // runs.
  return [lane = std::move(lane)](std::shared_ptr<HttpClient> client, HttpRequest request) {
    return run_on_lane(lane, std::move(client), std::move(request));
  };
}

// A renewal under way: the callers that join it are resumed with its result.
struct SyncClient::Flight {
  // Guards the fields below. A joiner either stores its callback before done is set, and finish
  // calls it, or sees done and takes the result at once, so none is missed.
  std::mutex mu;
  bool done = false;
  SyncResult<void> result;
  std::vector<std::function<void(SyncResult<void>)>> waiters;

  void finish(const SyncResult<void>& r) {
    std::vector<std::function<void(SyncResult<void>)>> w;
    {
      std::lock_guard lk(mu);
      done = true;
      result = r;
      // The callbacks are moved out and called after the lock is released, so none of them runs
      // while mu is held.
      w.swap(waiters);
    }
    for (auto& f : w) f(r);
  }

  // Suspends the caller until finish delivers the result. The caller must hold a shared_ptr to the
  // flight throughout, since the initiation uses this; refresh_until keeps one in its frame.
  Task<SyncResult<void>> join() {
    auto ex = co_await asio::this_coro::executor;
    auto initiation = [this, ex](auto handler) {
      // The handler can only be moved, while std::function needs a callable that can be copied, so
      // it is held through a shared pointer.
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      auto complete = [shared, ex](SyncResult<void> r) {
        // Posting resumes each joiner on its own executor instead of inside the leader's finish,
        // or inside the initiation when the result is already there.
        asio::post(ex, [shared, r]() mutable { (*shared)(std::move(r)); });
      };
      std::unique_lock lk(mu);
      // The renewal may finish after refresh_until picked up the flight but before this point;
      // waiting then would never end.
      if (done) {
        auto r = result;
        lk.unlock();
        complete(std::move(r));
        return;
      }
      waiters.push_back(std::move(complete));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(SyncResult<void>)>(
        std::move(initiation), asio::use_awaitable);
  }
};

SyncClient::SyncClient(SyncClientOptions options) : options_(std::move(options)) {
  // Only the client factory gets a default; settings and run must come from the caller.
  if (!options_.make_client) options_.make_client = sync_http_client;
}

// Asked anew for each request, so a changed base address applies to the next one. Without a base
// the URL is just "/api/...", which may_carry_tokens refuses.
std::string SyncClient::base() const { return trim_base_url(options_.base_url ? options_.base_url() : ""); }

Task<std::expected<HttpResponse, std::string>> SyncClient::run_until(Deadline deadline,
                                                                     std::shared_ptr<HttpClient> client,
                                                                     HttpRequest request) {
  if (std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(std::string(kAccountServerTimeout));
  // The deadline travels with the request, so run_on_lane can test it again after the wait for a
  // thread.
  request.deadline = deadline;
  co_return co_await options_.run(std::move(client), std::move(request));
}

Task<SyncResult<void>> SyncClient::refresh_auth_token() { co_return co_await refresh_until(deadline()); }

// The first caller becomes the leader and makes the request under its own deadline; callers that
// arrive before it ends join the flight and get the same result, success or error.
Task<SyncResult<void>> SyncClient::refresh_until(Deadline deadline) {
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    // The lock ends before any co_await, since a coroutine may resume on another thread and must
    // not hold a mutex across the wait.
    std::lock_guard lk(mu_);
    if (flight_) {
      flight = flight_;
    } else {
      flight = flight_ = std::make_shared<Flight>();
      leader = true;
    }
  }
  if (!leader) co_return co_await flight->join();
  SyncResult<void> r;
  try {
    r = co_await refresh_once(deadline);
  } catch (const std::exception& e) {
    // Turning the exception into a result lets the leader go on to clear and finish the flight;
    // otherwise the joiners would stay suspended and later renewals would join a dead flight.
    r = std::unexpected(std::string(e.what()));
  }
  {
    std::lock_guard lk(mu_);
    // Cleared before finish, so a call arriving from now on starts a new renewal. Those that
    // already hold the flight still get this result.
    flight_.reset();
  }
  flight->finish(r);
  co_return r;
}

Task<SyncResult<void>> SyncClient::refresh_once(Deadline deadline) {
  const std::string refresh = text_setting(*options_.settings, "refreshToken");
  if (refresh.empty()) co_return std::unexpected(std::string("no refresh token"));
  HttpRequest req;
  req.method = "POST";
  req.url = base() + "/api/auth/refresh";
  if (!may_carry_tokens(req.url)) co_return std::unexpected(std::string(kNeedsHttpsError));
  req.headers = {{"Content-Type", "application/json"}};
  req.body = to_json(Json{{"refreshToken", refresh}});
  req.max_body_bytes = kMaxBody;
  auto client = options_.make_client();
  if (!client || !*client) co_return std::unexpected(client ? std::string("no HTTP client") : client.error());
  auto res = co_await run_until(deadline, *client, std::move(req));
  if (!res) co_return std::unexpected(res.error());
  if (!res->ok()) co_return std::unexpected(status_error("refresh", res->status));
  auto doc = parse_json(res->body);
  if (!doc) co_return std::unexpected(decode_error("the refresh answer is not valid JSON"));
  // A non-object answer gets end() as a placeholder; the next test stops at is_object before token
  // is looked at.
  auto token = doc->is_object() ? doc->find("token") : doc->end();
  if (!doc->is_object() || token == doc->end() || !token->is_string())
    co_return std::unexpected(std::string("refresh missing token"));
  // An empty token is a failed renewal: the session that was stored stays, so a server
  // that answers badly once does not sign the user out.
  if (token->get_ref<const std::string&>().empty())
    co_return std::unexpected(std::string("refresh returned empty token"));
  options_.settings->set("apiToken", token->get<std::string>());
  // The stored refresh token is replaced only by a new non-empty text; otherwise it stays for the
  // next renewal.
  if (auto rt = doc->find("refreshToken");
      rt != doc->end() && rt->is_string() && !rt->get_ref<const std::string&>().empty())
    options_.settings->set("refreshToken", rt->get<std::string>());
  co_return SyncResult<void>{};
}

// Answers with whatever status the server gave, even a second 401, and leaves judging it to the
// caller. An error result means that no usable exchange took place: no token, a refused address,
// no client, a failed send or a failed renewal.
Task<SyncResult<HttpResponse>> SyncClient::send_authorized(std::string method, std::string path, std::string body) {
  const Deadline until = deadline();
  const std::string token = text_setting(*options_.settings, "apiToken");
  if (token.empty()) co_return std::unexpected(std::string("not authenticated"));
  HttpRequest req;
  req.method = std::move(method);
  req.url = base() + path;
  if (!may_carry_tokens(req.url)) co_return std::unexpected(std::string(kNeedsHttpsError));
  req.max_body_bytes = kMaxBody;
  req.body = std::move(body);
  // Kept without the Authorization header, so the resend can start from it and not carry both the
  // old and the new token.
  HttpHeaders base_headers;
  if (!req.body.empty()) base_headers.emplace_back("Content-Type", "application/json");
  req.headers = base_headers;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  auto client = options_.make_client();
  if (!client || !*client) co_return std::unexpected(client ? std::string("no HTTP client") : client.error());

  // req is copied here, not moved, because the resend needs it again.
  auto first = co_await run_until(until, *client, req);
  if (!first) co_return std::unexpected(first.error());
  if (first->status != 401) co_return std::move(*first);

  // Refused: renew the token once (joining a renewal under way), then resend once. A
  // token that another operation renewed meanwhile is used as it is.
  std::string now = text_setting(*options_.settings, "apiToken");
  // If this call sent "t1" and the store now holds "t2", another operation has renewed it, and
  // "t2" is sent without a second renewal.
  if (now == token) {
    auto refreshed = co_await refresh_until(until);
    if (!refreshed) co_return std::unexpected(refreshed.error());
    now = text_setting(*options_.settings, "apiToken");
  }
  // The stored token may have been emptied while the requests ran.
  if (now.empty()) co_return std::unexpected(std::string("refresh returned empty token"));
  req.headers = base_headers;
  req.headers.emplace_back("Authorization", "Bearer " + now);
  auto second = co_await run_until(until, *client, req);
  if (!second) co_return std::unexpected(second.error());
  co_return std::move(*second);
}

Task<SyncResult<std::optional<SettingsBackup>>> SyncClient::fetch_settings_backup() {
  auto res = co_await send_authorized(std::string("GET"), std::string("/api/sync/settings"), std::string());
  if (!res) co_return std::unexpected(res.error());
  // A 404 means there is no backup yet: a success holding an empty optional, distinct from an
  // error.
  if (res->status == 404) co_return std::optional<SettingsBackup>{};
  if (res->status != 200) co_return std::unexpected(status_error("sync/settings GET", res->status));
  auto backup = decode_settings_backup(res->body);
  if (!backup) co_return std::unexpected(backup.error());
  co_return std::optional<SettingsBackup>(std::move(*backup));
}

Task<SyncResult<void>> SyncClient::put_settings_backup(Json settings) {
  Json body = Json::object();
  // Wrapped in the same "payload" member that decode_settings_backup reads.
  body["payload"] = std::move(settings);
  std::string text = to_json(body);
  auto res = co_await send_authorized(std::string("PUT"), std::string("/api/sync/settings"), std::move(text));
  if (!res) co_return std::unexpected(res.error());
  if (!res->ok()) co_return std::unexpected(status_error("sync/settings PUT", res->status));
  co_return SyncResult<void>{};
}

Task<SyncResult<void>> SyncClient::upload_trades(std::vector<TradeBackupItem> trades) {
  // Nothing to upload is a success without a request, even when no token is stored.
  if (trades.empty()) co_return SyncResult<void>{};
  Json list = Json::array();
  for (const auto& t : trades) list.push_back(item_json(t));
  Json body = Json::object();
  body["trades"] = std::move(list);
  std::string text = to_json(body);
  auto res = co_await send_authorized(std::string("POST"), std::string("/api/sync/trades"), std::move(text));
  if (!res) co_return std::unexpected(res.error());
  if (!res->ok()) co_return std::unexpected(status_error("sync/trades POST", res->status));
  co_return SyncResult<void>{};
}

Task<SyncResult<TradeBackupPage>> SyncClient::fetch_trade_backup_page(std::uint32_t limit,
                                                                      std::optional<std::int64_t> before) {
  std::string path = "/api/sync/trades?limit=" + std::to_string(limit);
  // With limit 100 and before 5000 the path ends in "?limit=100&before=5000"; without before the
  // parameter is left out.
  if (before) path += "&before=" + std::to_string(*before);
  auto res = co_await send_authorized(std::string("GET"), std::move(path), std::string());
  if (!res) co_return std::unexpected(res.error());
  if (!res->ok()) co_return std::unexpected(status_error("sync/trades GET", res->status));
  auto page = decode_trade_backup_page(res->body);
  if (!page) co_return std::unexpected(page.error());
  co_return std::move(*page);
}

Task<SyncResult<void>> SyncClient::delete_trade_backup() {
  auto res = co_await send_authorized(std::string("DELETE"), std::string("/api/sync/trades"), std::string());
  if (!res) co_return std::unexpected(res.error());
  // Here a 404 is an error like any other failing status, unlike in fetch_settings_backup.
  if (!res->ok()) co_return std::unexpected(status_error("sync/trades DELETE", res->status));
  co_return SyncResult<void>{};
}

}  // namespace vesko
