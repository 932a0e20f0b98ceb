// The trade link's parts for tests: settings, engine handle, trade store, sync state and
// app log in a temporary folder, as the overlay control sees them, plus a runtime for
// the pipe's forwarding task.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/app_log.h"
#include "common/runtime.h"
#include "support/fake_event_sink.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"
#include "trade/backend.h"
#include "trade/overlay_control.h"
#include "trade/pipe_client.h"
#include "trade/sync_state.h"
#include "trade/trade_store.h"

namespace vesko::test {

struct TradeWorld {
  TempDir dir;
  Runtime runtime{1, 1};
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  std::shared_ptr<SyncState> sync = std::make_shared<SyncState>();
  OverlayControl control;
  std::shared_ptr<FakeEventSink> events = std::make_shared<FakeEventSink>();

  TradeWorld() {
    log->set_keeping(true);
    control.folders.app_data_dir = dir.path() / "app";
    std::filesystem::create_directories(control.folders.app_data_dir);
    control.settings = std::make_shared<SettingsStore>(control.folders.app_data_dir / "settings.json",
                                                       std::make_shared<FakeSecretProtector>(), nullptr);
    control.backend = std::make_shared<BackendHandle>();
    control.folders.models_dir = control.folders.app_data_dir / "models";
    control.folders.live_values_path = dir.path() / "tmp" / "live-values.json";
    control.folders.debug_captures_dir = dir.path() / "tmp" / "debug";
    control.engine.trades = std::make_shared<TradeStore>(control.folders.app_data_dir / "trade-history.db");
    control.engine.upload_notify = sync->upload_notify;
    control.engine.log = log;
  }
  ~TradeWorld() {
    if (control.backend) stop_backend(*control.backend);
    // Pipe connections end once their peer is gone; none may outlive the runtime.
    for (int i = 0; i < 500 && active_pipe_clients() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runtime.stop();
  }

  // Services with fast timings; the caller fills in spawner and connector.
  BackendServices services() {
    BackendServices s;
    s.events = events;
    s.executor = runtime.executor();
    s.exit_poll_interval = std::chrono::milliseconds(20);
    s.connect_tries = 3;
    s.connect_retry_delay = std::chrono::milliseconds(5);
    return s;
  }

  std::size_t log_count(std::string_view message) const {
    auto entries = log->entries();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.message == message; }));
  }
  bool has_log(std::string_view source, std::string_view level, std::string_view message) const {
    for (const auto& e : log->entries())
      if (e.source == source && e.level == level && e.message == message) return true;
    return false;
  }
};

}  // namespace vesko::test
