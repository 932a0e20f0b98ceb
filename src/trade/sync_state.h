// The small shared record through which the rest of the system talks to the sync tasks:
// a settings change is stamped into it, a newly stored trade wakes the upload task, and it
// says whether a trade backfill is running. Every member is shared on its own so a task can
// be handed just the member it uses; none needs a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/runtime.h"
#include "common/time.h"

namespace vesko {

struct SyncState {
  // Unix milliseconds of the last settings change not yet backed up; 0 = nothing pending.
  std::shared_ptr<std::atomic<std::int64_t>> settings_changed_at = std::make_shared<std::atomic<std::int64_t>>(0);
  // Wakes the trade upload loop; wake-ups given while it is busy collapse into one.
  std::shared_ptr<Notify> upload_notify = std::make_shared<Notify>();
  // A trade backfill is running.
  std::shared_ptr<std::atomic<bool>> backfill_running = std::make_shared<std::atomic<bool>>(false);

  // A settings change happened now (newest stamp always wins over a re-arm).
  void stamp_settings_changed(std::int64_t now_ms) { settings_changed_at->store(now_ms); }
  void stamp_settings_changed() { stamp_settings_changed(now_unix_ms()); }

  // The backup loop takes the pending change: returns the stamp and clears it to 0.
  std::int64_t take_settings_change() { return settings_changed_at->exchange(0); }

  // After a failed backup: put `now_ms` back only when no newer change was stamped
  // meanwhile (compare-and-swap from 0). True when the re-arm happened.
  bool rearm_settings_change(std::int64_t now_ms) {
    std::int64_t expected = 0;
    return settings_changed_at->compare_exchange_strong(expected, now_ms);
  }

  void wake_upload() { upload_notify->notify_one(); }

  bool is_backfill_running() const { return backfill_running->load(); }
  void set_backfill_running(bool running) { backfill_running->store(running); }
};

}  // namespace vesko
