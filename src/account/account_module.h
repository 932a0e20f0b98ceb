// The account feature: sign-in, the account-server client, the four sync tasks and the
// trade-history and sync commands.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "account/sync_client.h"
#include "account/sync_manager.h"
#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/runtime.h"
#include "common/start_step.h"
#include "platform/desktop.h"
#include "platform/event_sink.h"
#include "settings/settings.h"
#include "trade/sync_state.h"
#include "trade/trade_store.h"

namespace vesko {

struct AccountServices {
  Runtime* runtime = nullptr;                   // required
  std::shared_ptr<platform::EventSink> events;  // may be null
  platform::Opener* opener = nullptr;           // the system browser; may be null
  // The account server's base address, read anew for every operation.
  std::function<std::string()> account_base_url;
  // The built-in service address the sign-in page lives on.
  std::string login_base;
  // The game platform's thumbnail service, for the avatar address.
  std::string thumbnails_base = "https://thumbnails.roblox.com";
  HttpClientFactory sync_client_factory;     // sync_http_client when empty
  HttpClientFactory desktop_client_factory;  // desktop_http_client when empty
  HttpRunner http_runner;                    // the module's own lane when empty
  std::shared_ptr<SyncClock> clock;          // the system clock when null
};

// What the module works on: the settings, the trade store and the sync state.
struct AccountParts {
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<TradeStore> trades;
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<AppLog> log;
  bool trade_db_missing = false;  // trade-history.db did not exist at start-up
  // Writes restored settings at once and tells the pages and the observers of every key
  // that changed (the settings module's apply); when empty the store is written alone.
  std::function<std::vector<std::string>(std::vector<std::pair<std::string, Json>>)> apply_settings;
};

class AccountModule {
 public:
  AccountModule(AccountParts parts, AccountServices services);
  ~AccountModule();
  AccountModule(const AccountModule&) = delete;
  AccountModule& operator=(const AccountModule&) = delete;

  // auth_*, get_trade_history, clear_trade_history and the sync_* commands.
  void register_commands(CommandRegistry& registry);
  // settings_backup_loop, trade_upload_loop and sync_startup_task.
  void add_start_steps(StartSteps& steps);

  // A sign-in URL from the command line, a later launch or a deep link; only
  // vesko-auth:// URLs are taken.
  void deliver_auth_url(const std::string& url);
  // A later launch's arguments (the program path first): every sign-in URL among them.
  void on_second_instance(const std::vector<std::string>& args);
  // A deep-link notification: a JSON array of absolute URL texts.
  void on_deep_link_urls(std::string_view payload);

  SignInFlow& sign_in() { return sign_in_; }
  const std::shared_ptr<AccountServer>& server() const { return server_; }
  const AccountParts& parts() const { return parts_; }
  SyncDeps sync_deps();
  const AccountServices& services() const { return services_; }
  // The account traffic's own threads: the account server's requests and the avatar
  // lookup wait there, never on the runtime's shared blocking pool.
  const std::shared_ptr<BlockingLane>& lane() const { return lane_; }

  static constexpr std::size_t kLaneThreads = 2;

 private:
  AccountParts parts_;
  AccountServices services_;
  std::shared_ptr<BlockingLane> lane_ = std::make_shared<BlockingLane>(kLaneThreads);
  SignInFlow sign_in_;
  std::shared_ptr<AccountServer> server_;
};

}  // namespace vesko
