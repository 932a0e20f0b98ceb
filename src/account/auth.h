// Sign-in and account identity: the sign-in the app starts in the system browser, the
// vesko-auth callback that brings the tokens back, the stored credentials and the avatar
// address of the game account.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_log.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/text.h"
#include "context/auth_scheme.h"
#include "platform/event_sink.h"
#include "settings/settings.h"

namespace vesko {

// The window that hosts the sign-in and receives its outcome.
inline constexpr std::string_view kSignInWindow = "dashboard";
inline constexpr std::string_view kAuthSuccessEvent = "roblox-auth-success";
inline constexpr std::string_view kAuthErrorEvent = "roblox-auth-error";

// percent_decode (common/text.h) reads the members of the callback URL.

// The members of a sign-in result URL that the callback reads. A later piece with the
// same key replaces an earlier one; a piece without "=" is a key with the empty value.
struct AuthQuery {
  std::optional<std::string> token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> username;
  std::optional<std::string> roblox_id;
  std::optional<std::string> error;
  std::optional<std::string> state;
};

// The query after the first "?" ("#" is not special); none when the URL has no "?".
std::optional<AuthQuery> parse_auth_query(std::string_view url);

// True when the text begins with "vesko-auth://" (exactly, case-sensitive).
bool is_auth_url(std::string_view text);

// The answer of auth_get_stored_credentials. The token never leaves the native side: it
// is answered as the empty text.
Json stored_credentials(const SettingsStore& settings);

// The sign-ins this app started and the callback that completes them. A callback is
// accepted only while a sign-in is pending (10 minutes from its start), and only with the
// state drawn for it when the URL carries one. The sign-in page may not send the state
// back, so a callback without one is taken while a sign-in is pending, until a callback of
// this run has come back with a matching state. The first callback that signs in ends
// every pending sign-in; a failed one ends only its own.
class SignInFlow {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes kPendingFor{10};
  static constexpr std::size_t kMaxPending = 8;

  explicit SignInFlow(Clock clock = {});

  // Draws a new state (128 random bits), keeps it pending and answers the sign-in page
  // address: `login_base` + "/api/auth/roblox?state=<state>".
  std::string begin(std::string_view login_base);
  // Forgets a pending sign-in whose page could not be opened.
  void abandon(std::string_view address);

  enum class Outcome { Ignored, Rejected, SignedIn, Failed };
  // Handles one sign-in result URL: stores the tokens and the identity and sends
  // roblox-auth-success, or sends roblox-auth-error; a callback no pending sign-in
  // accepts is rejected with one warning on `log` (naming no token).
  Outcome handle_callback(std::string_view url, SettingsStore& settings, platform::EventSink* events, AppLog* log);

  std::size_t pending_count();

 private:
  struct Pending {
    std::string state;
    std::chrono::steady_clock::time_point expires;
  };
  // Takes the pending sign-in the URL answers (by state, or the newest one when the URL
  // carries none), or every pending one with `ends_all`; false when none does.
  bool take_pending(const std::optional<std::string>& state, bool ends_all);

  Clock clock_;
  std::mutex mu_;
  std::vector<Pending> pending_;
  bool server_sends_state_ = false;  // a callback of this run carried a matching state
};

// URLs that arrive before the settings exist wait here and are handed on once they do.
class AuthUrlQueue {
 public:
  using Handler = std::function<void(const std::string& url)>;
  // Hands the URL on at once when a handler is set, else keeps it.
  void deliver(const std::string& url);
  // Sets the handler and hands it every kept URL, in arrival order.
  void set_handler(Handler handler);

 private:
  std::mutex mu_;
  Handler handler_;
  std::deque<std::string> waiting_;
};

// The sign-in URLs among the second launch's arguments (the first included), in order.
std::vector<std::string> auth_urls_of_launch(const std::vector<std::string>& args);

// The URLs of a deep-link notification (a JSON array of absolute URL texts) that are
// sign-in URLs; empty when the payload cannot be read that way.
std::vector<std::string> auth_urls_of_deep_link(std::string_view payload);

// auth_get_roblox_avatar: {"url": the head-shot address, or ""}. An id that is not 1 to 20
// decimal digits gives the empty answer without a request.
Json avatar_answer(std::string_view roblox_id, std::string_view thumbnails_base,
                   const std::function<std::expected<std::shared_ptr<HttpClient>, std::string>()>& make_client);

// A new client for the desktop's own requests: user agent "Vesko-Desktop", 15 s.
std::expected<std::shared_ptr<HttpClient>, std::string> desktop_http_client();

}  // namespace vesko
