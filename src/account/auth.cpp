/*
 * Turns a browser sign-in into stored credentials and answers questions about the signed-in
 * account. SignInFlow::begin hands out a login address carrying a random state and remembers it;
 * the callback URL later goes through parse_auth_query and take_pending before handle_callback
 * writes the settings and emits an event. Separate helpers pick callback URLs out of launch
 * arguments or a deep-link payload, and AuthUrlQueue holds URLs until a handler is set. The
 * pending list and the flag about returned states share one mutex, which is released before
 * settings are written or events sent.
 */
#include "account/auth.h"

#include <algorithm>

#include "common/crypto.h"
#include "common/utf8.h"

namespace vesko {
namespace {

// A setting of another type, such as null or a number, reads as the empty text instead of making
// get throw.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// scheme ":" with the scheme a letter followed by letters, digits, "+", "-" or ".".
bool is_absolute_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<AuthQuery> parse_auth_query(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  AuthQuery out;
  std::string_view rest = url.substr(q + 1);
  while (true) {
    const auto amp = rest.find('&');
    // Without a further "&", amp is npos and the piece is the whole rest.
    const std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      // Only the first "=" splits, so "token=a=b" gives the value "a=b". Decoding comes after the
      // splitting, so an encoded "&" (%26) inside a value does not end it. Keys are compared
      // undecoded.
      const std::string_view key = piece.substr(0, eq);
      std::string value = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
      if (key == "token")
        out.token = std::move(value);
      else if (key == "refreshToken")
        out.refresh_token = std::move(value);
      else if (key == "username")
        out.username = std::move(value);
      else if (key == "robloxId")
        out.roblox_id = std::move(value);
      else if (key == "error")
        out.error = std::move(value);
      else if (key == "state")
        out.state = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    // When "&" is the last character, amp + 1 equals the size, which substr allows; the empty
    // piece is then skipped and the loop ends.
    rest = rest.substr(amp + 1);
  }
  return out;
}

bool is_auth_url(std::string_view text) { return text.starts_with(kAuthUrlPrefix); }

Json stored_credentials(const SettingsStore& settings) {
  const Json provider = settings.get("authProvider");
  Json out = Json::object();
  out["authProvider"] =
      provider.is_string() && !provider.get_ref<const std::string&>().empty() ? provider.get<std::string>() : "roblox";
  out["robloxId"] = text_or_empty(settings.get("robloxId"));
  // The bearer token stays on the native side; the pages read only the identity.
  out["token"] = "";
  out["username"] = text_or_empty(settings.get("userName"));
  return out;
}

SignInFlow::SignInFlow(Clock clock) : clock_(std::move(clock)) {
  // Calling an empty std::function would throw, so one is replaced here. The steady clock keeps
  // expiry unaffected by changes to the system time.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::string SignInFlow::begin(std::string_view login_base) {
  std::string state = random_hex(16);
  {
    std::lock_guard lk(mu_);
    const auto now = clock_();
    // Expired entries go first, so they do not count towards kMaxPending and push out a live
    // sign-in.
    std::erase_if(pending_, [&](const Pending& p) { return p.expires <= now; });
    // A page that keeps starting sign-ins keeps only the newest few pending.
    if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
    // Appending keeps the list in start order; dropping the front as the oldest and pop_back in
    // take_pending as the newest both depend on it.
    pending_.push_back({state, now + kPendingFor});
  }
  std::string address(login_base);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address + "/api/auth/roblox?state=" + state;
}

void SignInFlow::abandon(std::string_view address) {
  // The last "state=" is the one begin appended, even if the login base contains the same text.
  // Everything after it is taken as the state, so pass the address exactly as begin returned it.
  const auto at = address.rfind("state=");
  if (at == std::string_view::npos) return;
  const std::string state(address.substr(at + 6));
  std::lock_guard lk(mu_);
  std::erase_if(pending_, [&](const Pending& p) { return p.state == state; });
}

std::size_t SignInFlow::pending_count() {
  std::lock_guard lk(mu_);
  const auto now = clock_();
  std::erase_if(pending_, [&](const Pending& p) { return p.expires <= now; });
  return pending_.size();
}

// Matching and removal happen under one lock, so two callbacks with the same state cannot both be
// accepted.
bool SignInFlow::take_pending(const std::optional<std::string>& state, bool ends_all) {
  std::lock_guard lk(mu_);
  const auto now = clock_();
  std::erase_if(pending_, [&](const Pending& p) { return p.expires <= now; });
  if (pending_.empty()) return false;
  if (!state) {
    // The server is known to send the state back once it has done so: a callback without
    // one can then only be forged.
    if (server_sends_state_) return false;
    if (ends_all)
      pending_.clear();
    else
      pending_.pop_back();
    return true;
  }
  // "state=" with no value still counts as a state and must match here; only a URL without the key
  // takes the branch above.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.state == *state; });
  if (it == pending_.end()) return false;
  // Set only after a match, so a callback with an unknown state does not change how later ones
  // without a state are treated.
  server_sends_state_ = true;
  if (ends_all)
    pending_.clear();
  else
    pending_.erase(it);
  return true;
}

SignInFlow::Outcome SignInFlow::handle_callback(std::string_view url, SettingsStore& settings,
                                                platform::EventSink* events, AppLog* log) {
  auto query = parse_auth_query(url);
  if (!query) return Outcome::Ignored;
  const bool has_token = query->token && !query->token->empty();
  // An error counts even when its value is empty, and it wins over a token in the same URL.
  // Returning before take_pending leaves the pending sign-in usable.
  if (!query->error && !has_token) return Outcome::Ignored;
  // A sign-in that completes ends every other one: one sign-in, one account.
  if (!take_pending(query->state, /*ends_all=*/!query->error)) {
    if (log) log->warn("auth", "Ignored a sign-in result that does not answer a sign-in started here");
    return Outcome::Rejected;
  }
  if (query->error) {
    if (events) events->emit_to(kSignInWindow, kAuthErrorEvent, Json(*query->error));
    return Outcome::Failed;
  }
  settings.set("apiToken", *query->token);
  // Absent members are written as empty text, so nothing of a previously stored account remains
  // beside the new token.
  settings.set("refreshToken", query->refresh_token.value_or(""));
  settings.set("userName", query->username.value_or(""));
  settings.set("authProvider", "roblox");
  settings.set("robloxId", query->roblox_id.value_or(""));
  // Emitted after the settings are written, so a listener that reads the credentials finds the new
  // identity.
  if (events) {
    Json payload = Json::object();
    payload["token"] = "";  // the pages read only the user name
    payload["username"] = query->username ? Json(*query->username) : Json(nullptr);
    events->emit_to(kSignInWindow, kAuthSuccessEvent, payload);
  }
  return Outcome::SignedIn;
}

void AuthUrlQueue::deliver(const std::string& url) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    if (!handler_) {
      waiting_.push_back(url);
      return;
    }
    // The handler is copied and called outside the lock, so it may itself call deliver or
    // set_handler without deadlocking.
    h = handler_;
  }
  h(url);
}

void AuthUrlQueue::set_handler(Handler handler) {
  std::deque<std::string> waiting;
  {
    std::lock_guard lk(mu_);
    handler_ = handler;
    // Taken under the same lock that installs the handler: a concurrent deliver has either queued
    // its URL for this batch or sees the handler.
    waiting.swap(waiting_);
  }
  if (!handler) return;
  for (const auto& url : waiting) handler(url);
}

std::vector<std::string> auth_urls_of_launch(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (is_auth_url(a)) out.push_back(a);
  return out;
}

std::vector<std::string> auth_urls_of_deep_link(std::string_view payload) {
  auto doc = parse_json(payload);
  if (!doc || !doc->is_array()) return {};
  std::vector<std::string> urls;
  for (const auto& e : *doc) {
    if (!e.is_string() || !is_absolute_url(e.get_ref<const std::string&>())) return {};
    urls.push_back(e.get<std::string>());
  }
  std::erase_if(urls, [](const std::string& u) { return !is_auth_url(u); });
  return urls;
}

Json avatar_answer(std::string_view roblox_id, std::string_view thumbnails_base,
                   const std::function<std::expected<std::shared_ptr<HttpClient>, std::string>()>& make_client) {
  const Json empty = Json{{"url", ""}};
  // The id goes into the query string unescaped, so anything but digits is refused first.
  if (roblox_id.empty() || roblox_id.size() > 20 ||
      !std::all_of(roblox_id.begin(), roblox_id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return empty;
  auto client = make_client ? make_client() : desktop_http_client();
  if (!client || !*client) return empty;
  std::string base(thumbnails_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpRequest req;
  req.url = base + "/v1/users/avatar-headshot?userIds=" + std::string(roblox_id) +
            "&size=150x150&format=Png&isCircular=false";
  auto res = (*client)->send(req);
  if (!res || res->status != 200) return empty;
  auto doc = parse_json(res->body);
  if (!doc || !doc->is_object()) return empty;
  auto data = doc->find("data");
  // The tests run left to right, so [0] is reached only on a non-empty array.
  if (data == doc->end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) return empty;
  const Json& first = (*data)[0];
  auto url = first.find("imageUrl");
  if (url == first.end() || !url->is_string()) return empty;
  return Json{{"url", url->get<std::string>()}};
}

std::expected<std::shared_ptr<HttpClient>, std::string> desktop_http_client() {
  HttpClientOptions options;
  options.user_agent = "Vesko-Desktop";
  options.timeout = std::chrono::seconds(15);
  return make_http_client(std::move(options));
}

}  // namespace vesko
