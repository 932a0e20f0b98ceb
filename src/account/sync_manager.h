// The background sync with the account server, for a signed-in user: the settings backup
// after the settings have been quiet for two seconds, the upload of stored trades, the
// start-up restore offer and backfill trigger, and the trade backfill with its progress
// events. The tasks meet the rest of the system through SyncState only. Their clock and
// their sleeps are injectable, so tests step them on a fake clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "account/sync_client.h"
#include "common/app_log.h"
#include "common/runtime.h"
#include "platform/event_sink.h"
#include "settings/settings.h"
#include "trade/sync_state.h"
#include "trade/trade_store.h"

namespace vesko {

inline constexpr std::string_view kSyncRestoreEvent = "sync-restore-available";
inline constexpr std::string_view kTradeSyncProgressEvent = "trade-sync-progress";
// The window the two sync events go to.
inline constexpr std::string_view kSyncEventWindow = "dashboard";

// Time and waiting as the sync tasks see them.
class SyncClock {
 public:
  virtual ~SyncClock() = default;
  virtual std::int64_t now_ms() = 0;
  virtual Task<void> sleep(std::chrono::milliseconds d) = 0;
  // Until a wake-up on `notify` or the time-out, whichever comes first.
  virtual Task<void> wait_wake(Notify& notify, std::chrono::milliseconds timeout) = 0;
};

// The wall clock and the runtime's timers.
std::shared_ptr<SyncClock> system_sync_clock();

struct SyncDeps {
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<TradeStore> trades;
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<AppLog> log;
  std::shared_ptr<platform::EventSink> events;  // may be null
  std::shared_ptr<AccountServer> server;
  std::shared_ptr<SyncClock> clock;
  // trade-history.db did not exist when the set-up step ran.
  bool trade_db_missing = false;
};

// The settings keys never sent in a backup nor written by a restore (exact match).
bool is_sync_excluded_key(std::string_view key);
// The settings backup body: every entry of the snapshot but the excluded keys.
Json settings_backup_payload(const SettingsMap& snapshot);

namespace sync_timing {
inline constexpr std::chrono::milliseconds kSettingsTick{500};
inline constexpr std::int64_t kSettingsQuietMs = 2000;
inline constexpr std::chrono::milliseconds kBackoffFirst{2000};
inline constexpr std::chrono::milliseconds kBackoffMax{60000};
inline constexpr std::chrono::milliseconds kUploadWait{60000};
inline constexpr std::size_t kUploadBatch = 100;
inline constexpr int kStartupLooks = 60;
inline constexpr std::uint32_t kBackfillPage = 200;
inline constexpr int kBackfillMaxEmptyPages = 3;
inline constexpr std::uint32_t kBackfillMaxPages = 10'000;
}  // namespace sync_timing

// For ever: backs the settings up once they have been quiet for 2 s; during an outage
// the retries back off from 2 s, doubling up to 60 s, with one warning per failure streak.
Task<void> settings_backup_loop(SyncDeps deps);
// For ever: uploads pending trades in batches of 100 after each wake-up or 60 s.
Task<void> trade_upload_loop(SyncDeps deps);
// Once: the restore offer and, on a fresh installation, the backfill.
Task<void> sync_startup_task(SyncDeps deps);
// Once: downloads the trade backup page by page, until a last page, a failure, three empty
// pages in a row or 10,000 pages. The caller has set backfill_running.
Task<void> trade_backfill_task(SyncDeps deps);

// Sets backfill_running from false and starts the backfill on `ex`; false (and nothing
// started) when a backfill is already running.
bool start_trade_backfill(const asio::any_io_executor& ex, SyncDeps deps);

}  // namespace vesko
