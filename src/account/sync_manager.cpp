/*
 * Two endless loops send local settings and trades up to the account server; a one-off start-up
 * task offers a restore and may launch the backfill, which pulls trades down page by page. They
 * coordinate through SyncState: a change time that is zero when nothing waits, a wake-up for
 * uploads, and a flag that admits one backfill at a time. The loops try again after a failed send,
 * while a backfill ends at its first failed page. A backfill goes through start_trade_backfill,
 * which raises the flag that the task itself lowers.
 */
#include "account/sync_manager.h"

#include <algorithm>
#include <array>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/time.h"

namespace vesko {
namespace {

using namespace sync_timing;
constexpr std::string_view kSource = "sync";

class SystemSyncClock final : public SyncClock {
 public:
  std::int64_t now_ms() override { return now_unix_ms(); }
  Task<void> sleep(std::chrono::milliseconds d) override { co_await sleep_for(d); }
  Task<void> wait_wake(Notify& notify, std::chrono::milliseconds timeout) override {
    (void)co_await notify.wait_for(timeout);
  }
};

// Without an event sink the event is dropped, so the tasks run the same with nobody listening.
void emit_dashboard(const SyncDeps& deps, std::string_view event, const Json& payload) {
  if (deps.events) deps.events->emit_to(kSyncEventWindow, event, payload);
}

// With a null `message` the key is left out of the object altogether, not sent as null.
Json progress(std::string_view status, std::int64_t downloaded, std::int64_t total,
              const std::string* message = nullptr) {
  Json p = Json::object();
  p["downloaded"] = downloaded;
  if (message) p["message"] = *message;
  p["status"] = std::string(status);
  p["total"] = total;
  return p;
}

}  // namespace

std::shared_ptr<SyncClock> system_sync_clock() { return std::make_shared<SystemSyncClock>(); }

bool is_sync_excluded_key(std::string_view key) {
  // The array size is written out: raising it without adding a name would leave an empty entry,
  // which would then match an empty key.
  static constexpr std::array<std::string_view, 7> kExcluded = {
      "apiToken", "refreshToken", "robloxId", "userName", "authProvider", "apiBase", "syncRestoreHandled"};
  return std::find(kExcluded.begin(), kExcluded.end(), key) != kExcluded.end();
}

Json settings_backup_payload(const SettingsMap& snapshot) {
  // Started as an object so that an empty snapshot gives {} and not null.
  Json out = Json::object();
  for (const auto& [key, value] : snapshot)
    if (!is_sync_excluded_key(key)) out[key] = value;
  return out;
}

// `deps` is taken by value: the coroutine frame then owns its shared pointers for as long as the
// loop runs.
Task<void> settings_backup_loop(SyncDeps deps) {
  int failures = 0;           // the current failure streak
  std::int64_t retry_at = 0;  // no attempt before this time while the streak lasts
  auto backoff = kBackoffFirst;
  for (;;) {
    co_await deps.clock->sleep(kSettingsTick);
    const std::int64_t t = deps.sync->settings_changed_at->load();
    if (t == 0) continue;
    const std::int64_t now = deps.clock->now_ms();
    // A change stamped at 10,000 goes out at the first tick from 12,000 on; a newer stamp starts
    // the wait again.
    if (now - t < kSettingsQuietMs) continue;
    // During a failure streak a newer change does not shorten the back-off, even once it has been
    // quiet long enough.
    if (failures > 0 && now < retry_at) continue;

    const bool signed_in = is_authenticated(*deps.settings);
    // Cleared before the snapshot and the upload: a change made while the request is under way
    // leaves a new stamp, which clearing afterwards would wipe out.
    deps.sync->settings_changed_at->store(0);
    if (!signed_in) continue;  // dropped: a change made while signed out is never sent

    Json payload = settings_backup_payload(deps.settings->snapshot());
    auto sent = co_await deps.server->put_settings_backup(std::move(payload));
    if (sent) {
      deps.log->info(kSource, "Settings backed up");
      failures = 0;
      backoff = kBackoffFirst;
      continue;
    }
    if (failures == 0) deps.log->warn(kSource, "Settings backup failed: " + sent.error());
    ++failures;
    const std::int64_t failed_at = deps.clock->now_ms();
    // The wait is set before the doubling, so successive failures wait 2, 4, 8, 16, 32 and then 60
    // s, counted from the end of the failed request.
    retry_at = failed_at + backoff.count();
    backoff = std::min(backoff * 2, kBackoffMax);
    // Again later, unless a newer change stamped its own time meanwhile.
    deps.sync->rearm_settings_change(failed_at);
  }
}

Task<void> trade_upload_loop(SyncDeps deps) {
  for (;;) {
    // A wake-up and a time-out are treated alike, so trades left by a failed upload are tried
    // again within about a minute without a new wake-up.
    co_await deps.clock->wait_wake(*deps.sync->upload_notify, kUploadWait);
    if (!is_authenticated(*deps.settings)) continue;
    // Drains the queue batch by batch: 250 pending trades go as 100, 100 and 50, and the next,
    // empty read ends the pass.
    for (;;) {
      auto pending = deps.trades->pending_trades(static_cast<std::int64_t>(kUploadBatch));
      if (!pending || pending->empty()) break;
      std::vector<TradeBackupItem> batch;
      std::vector<std::string> ids;
      batch.reserve(pending->size());
      for (auto& p : *pending) {
        // The ids are kept apart because `batch` is moved into the request, and they are needed
        // again once the server has accepted it.
        ids.push_back(p.client_trade_id);
        batch.push_back(TradeBackupItem{p.client_trade_id, p.recorded_at_ms, std::move(p.payload)});
      }
      const std::size_t n = batch.size();
      auto sent = co_await deps.server->upload_trades(std::move(batch));
      if (!sent) {
        deps.log->warn(kSource, "Trade upload failed: " + sent.error() + " (will retry)");
        break;
      }
      // Marked only after the server has accepted the batch, so a failed request leaves its trades
      // pending.
      auto marked = deps.trades->mark_uploaded(std::span<const std::string>(ids));
      if (!marked) deps.log->warn(kSource, "Failed to mark trades uploaded: " + marked.error());
      deps.log->info(kSource, "Uploaded " + std::to_string(n) + " trade(s) to server");
      // Unmarked trades would come back in the next read and be sent again at once, over and over;
      // leaving the inner loop puts the wait in between.
      if (!marked) break;
    }
  }
}

Task<void> sync_startup_task(SyncDeps deps) {
  bool signed_in = false;
  // 60 looks, each after a 500 ms sleep, give the user about 30 s to be signed in; after that this
  // run makes no offer and starts no backfill from here.
  for (int look = 0; look < kStartupLooks; ++look) {
    co_await deps.clock->sleep(kSettingsTick);
    if (is_authenticated(*deps.settings)) {
      signed_in = true;
      break;
    }
  }
  if (!signed_in) co_return;

  const Json handled = deps.settings->get("syncRestoreHandled");
  // Anything but a boolean true counts as not handled, so the type is tested before the value is
  // read.
  if (!(handled.is_boolean() && handled.get<bool>())) {
    auto backup = co_await deps.server->fetch_settings_backup();
    if (!backup) {
      deps.log->warn(kSource, "Settings restore lookup failed: " + backup.error());
    } else if (!backup->has_value()) {
      // Set only when the server answered that it holds no backup. A failed lookup or an offer
      // leaves the key alone here, so the next start asks again.
      deps.settings->set("syncRestoreHandled", true);
    } else {
      Json offer = Json::object();
      offer["payload"] = (*backup)->payload;
      offer["updatedAt"] = (*backup)->updated_at;
      emit_dashboard(deps, kSyncRestoreEvent, offer);
      deps.log->info(kSource, "Server has backed-up settings — offered restore");
    }
  }

  if (!deps.trade_db_missing) co_return;
  // Only a definite yes stops the backfill; if the store cannot tell, it is started all the same.
  auto any = deps.trades->has_any_trade();
  if (any && *any) co_return;
  (void)start_trade_backfill(co_await asio::this_coro::executor, deps);
}

// Each normal way out lowers backfill_running, since no later backfill can start while it is set;
// an exception is covered by the completion handler in start_trade_backfill.
Task<void> trade_backfill_task(SyncDeps deps) {
  emit_dashboard(deps, kTradeSyncProgressEvent, progress("starting", 0, 0));
  std::int64_t downloaded = 0, total = 0;
  std::optional<std::int64_t> cursor;
  bool first = true;
  int empty_in_a_row = 0;
  std::uint32_t pages = 0;
  for (;;) {
    auto page = co_await deps.server->fetch_trade_backup_page(kBackfillPage, cursor);
    // Two failures end differently. A failed fetch has no page and ends at once; a bad cursor
    // comes with a page whose trades are still stored before the run ends. With the cursor at
    // 5000, a next value of 5000 fails and 4999 passes.
    std::optional<std::string> failure;
    if (!page) failure = page.error();
    // Each page must lead strictly further back, or the download would never end.
    else if (cursor && page->next_before_ms && *page->next_before_ms >= *cursor)
      failure = "the server's page cursor did not move back (" + std::to_string(*page->next_before_ms) + " after " +
                std::to_string(*cursor) + ")";
    if (failure && !page) {
      deps.log->warn(kSource, "Trade backfill page failed: " + *failure);
      emit_dashboard(deps, kTradeSyncProgressEvent, progress("error", downloaded, total, &*failure));
      deps.sync->set_backfill_running(false);
      co_return;
    }
    if (first) {
      // The total comes from the first page alone, so the progress shown keeps one fixed target.
      total = page->total;
      emit_dashboard(deps, kTradeSyncProgressEvent, progress("downloading", downloaded, total));
      first = false;
    }
    for (const auto& t : page->trades) {
      auto added = deps.trades->insert_backfilled_trade(t.client_trade_id, t.recorded_at_ms, to_json(t.payload),
                                                        deps.clock->now_ms());
      // A failed insert is logged and skipped, so the run can finish with `downloaded` below
      // `total`.
      if (added)
        ++downloaded;
      else
        deps.log->warn(kSource, "Trade insert failed: " + added.error());
    }
    emit_dashboard(deps, kTradeSyncProgressEvent, progress("downloading", downloaded, total));
    if (failure) {
      deps.log->warn(kSource, "Trade backfill page failed: " + *failure);
      emit_dashboard(deps, kTradeSyncProgressEvent, progress("error", downloaded, total, &*failure));
      deps.sync->set_backfill_running(false);
      co_return;
    }
    // Tested before the limits, so a last page ends the run as complete even if it is the third
    // empty one.
    if (!page->next_before_ms) break;
    // A cursor that moves back one millisecond at a time over empty pages would go on for
    // ages; a run ends after a few empty pages in a row or a bounded number of pages.
    empty_in_a_row = page->trades.empty() ? empty_in_a_row + 1 : 0;
    ++pages;
    if (empty_in_a_row >= kBackfillMaxEmptyPages || pages >= kBackfillMaxPages) {
      const std::string why = empty_in_a_row >= kBackfillMaxEmptyPages
                                  ? std::to_string(empty_in_a_row) + " empty pages in a row"
                                  : std::to_string(pages) + " pages in this run";
      deps.log->warn(kSource, "Trade backfill stopped after " + why + " — " + std::to_string(downloaded) + " / " +
                                  std::to_string(total) + " trades");
      // Reaching a limit is reported as "done", with the counts so far, and not as "error".
      emit_dashboard(deps, kTradeSyncProgressEvent, progress("done", downloaded, total));
      deps.sync->set_backfill_running(false);
      co_return;
    }
    cursor = page->next_before_ms;
  }
  emit_dashboard(deps, kTradeSyncProgressEvent, progress("done", downloaded, total));
  deps.log->info(kSource,
                 "Trade backfill complete — " + std::to_string(downloaded) + " / " + std::to_string(total) + " trades");
  deps.sync->set_backfill_running(false);
}

bool start_trade_backfill(const asio::any_io_executor& ex, SyncDeps deps) {
  bool expected = false;
  // Test and set in one atomic step: of two calls at the same moment only one gets to start a
  // backfill.
  if (!deps.sync->backfill_running->compare_exchange_strong(expected, true)) return false;
  // Copied before `deps` is moved into the task, because the completion handler needs the state
  // after the coroutine has ended.
  auto sync = deps.sync;
  asio::co_spawn(ex, trade_backfill_task(std::move(deps)), [sync](std::exception_ptr e) {
    if (e) sync->set_backfill_running(false);
  });
  return true;
}

}  // namespace vesko
