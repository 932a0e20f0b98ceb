// The client of the vendor's account server for backups: the settings backup, the trade
// upload, the trade backup read page by page, its deletion, and the renewal of the bearer
// token. The base address and the tokens are read from the settings at the start of every
// operation and a fresh HTTP client is made for each; the one thing kept between calls is
// the renewal under way, which every caller that meets a refused token joins.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/json.h"
#include "common/runtime.h"
#include "settings/settings.h"

namespace vesko {

struct SettingsBackup {
  Json payload;
  std::string updated_at;
};

struct TradeBackupItem {
  std::string client_trade_id;
  std::int64_t recorded_at_ms = 0;
  Json payload;
};

struct TradeBackupPage {
  std::vector<TradeBackupItem> trades;
  std::int64_t total = 0;
  std::optional<std::int64_t> next_before_ms;
};

template <class T>
using SyncResult = std::expected<T, std::string>;

// The account server as the sync tasks and commands see it.
class AccountServer {
 public:
  virtual ~AccountServer() = default;
  // None when the server holds no settings backup.
  virtual Task<SyncResult<std::optional<SettingsBackup>>> fetch_settings_backup() = 0;
  virtual Task<SyncResult<void>> put_settings_backup(Json settings) = 0;
  virtual Task<SyncResult<void>> upload_trades(std::vector<TradeBackupItem> trades) = 0;
  virtual Task<SyncResult<TradeBackupPage>> fetch_trade_backup_page(std::uint32_t limit,
                                                                    std::optional<std::int64_t> before) = 0;
  virtual Task<SyncResult<void>> delete_trade_backup() = 0;
};

// Signed in: the setting apiToken is a non-empty text.
bool is_authenticated(const SettingsStore& settings);

// The largest settings backup taken from the server: a restore writes every key at once.
inline constexpr std::size_t kMaxBackupKeys = 1000;
inline constexpr std::size_t kMaxBackupBytes = std::size_t{1} << 20;

// Body decoders. Unknown members are ignored; a required member that is missing, given
// twice or of the wrong type fails with a decode error text. Integers are JSON integers
// in the signed 64-bit range (12.0 and 1e3 are not).
// A settings backup body over 1 MiB, or a payload object of more than 1,000 keys, is
// refused with a text that says so.
SyncResult<SettingsBackup> decode_settings_backup(std::string_view body);
SyncResult<TradeBackupPage> decode_trade_backup_page(std::string_view body);

// The account server address as given (trailing "/" removed).
std::string trim_base_url(std::string_view base);
// True for https, and for http to a loopback host (127.0.0.0/8, ::1, localhost).
bool may_carry_tokens(std::string_view url);
inline constexpr std::string_view kNeedsHttpsError = "the account server address must use https";

using HttpClientFactory = std::function<std::expected<std::shared_ptr<HttpClient>, std::string>()>;
// Runs one request of a client off the runtime's workers (the blocking pool).
using HttpRunner =
    std::function<Task<std::expected<HttpResponse, std::string>>(std::shared_ptr<HttpClient>, HttpRequest)>;

struct SyncClientOptions {
  std::shared_ptr<SettingsStore> settings;
  std::function<std::string()> base_url;  // read anew for every operation
  HttpClientFactory make_client;          // sync_http_client when empty
  HttpRunner run;                         // must be set
  // The whole of one operation, its token renewal and resend included: each request ends
  // by then at the latest (its deadline), and none is sent once it has run out.
  std::chrono::milliseconds call_deadline{30000};
};

inline constexpr std::string_view kAccountServerTimeout = "the account server did not answer in time";

// A new HTTP client for the account server: user agent "Vesko-Desktop", 30 s for a whole
// request, bodies up to 64 MiB, redirects not followed (the bearer token stays with the
// server it was meant for).
std::expected<std::shared_ptr<HttpClient>, std::string> sync_http_client();

// The runner over a runtime's blocking pool.
HttpRunner blocking_http_runner(Runtime& runtime);
// The runner over a lane of the account traffic's own: a request whose deadline has passed
// while it waited for a free thread of the lane is not sent (kAccountServerTimeout).
HttpRunner lane_http_runner(std::shared_ptr<BlockingLane> lane);

class SyncClient final : public AccountServer {
 public:
  explicit SyncClient(SyncClientOptions options);

  Task<SyncResult<std::optional<SettingsBackup>>> fetch_settings_backup() override;
  Task<SyncResult<void>> put_settings_backup(Json settings) override;
  Task<SyncResult<void>> upload_trades(std::vector<TradeBackupItem> trades) override;
  Task<SyncResult<TradeBackupPage>> fetch_trade_backup_page(std::uint32_t limit,
                                                            std::optional<std::int64_t> before) override;
  Task<SyncResult<void>> delete_trade_backup() override;

  // Renews apiToken with the stored refresh token. A call made while a renewal is under
  // way waits for that one and shares its result.
  Task<SyncResult<void>> refresh_auth_token();

 private:
  struct Flight;
  using Deadline = std::chrono::steady_clock::time_point;
  Deadline deadline() const { return std::chrono::steady_clock::now() + options_.call_deadline; }
  Task<SyncResult<HttpResponse>> send_authorized(std::string method, std::string path, std::string body);
  Task<SyncResult<void>> refresh_until(Deadline deadline);
  Task<SyncResult<void>> refresh_once(Deadline deadline);
  // Runs one request with what is left of the deadline as its time-out.
  Task<std::expected<HttpResponse, std::string>> run_until(Deadline deadline, std::shared_ptr<HttpClient> client,
                                                           HttpRequest request);
  std::string base() const;

  SyncClientOptions options_;
  std::mutex mu_;
  std::shared_ptr<Flight> flight_;  // the renewal under way, if any
};

}  // namespace vesko
