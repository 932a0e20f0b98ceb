// An application state for trade link tests: settings, engine handle, trade store, sync
// state and app log in a temporary folder, registered with its own AppHandle, plus a
// runtime for the pipe's forwarding task.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_state.h"
#include "common/runtime.h"
#include "support/fake_event_sink.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"
#include "trade/backend.h"
#include "trade/pipe_client.h"

namespace vesko::test {

struct TradeWorld {
  TempDir dir;
  Runtime runtime{1, 1};
  AppHandle app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<FakeEventSink> events = std::make_shared<FakeEventSink>();

  TradeWorld() {
    state->app_data_dir = dir.path() / "app";
    std::filesystem::create_directories(state->app_data_dir);
    state->settings = std::make_shared<SettingsStore>(state->app_data_dir / "settings.json",
                                                      std::make_shared<FakeSecretProtector>(), nullptr);
    state->backend = std::make_shared<BackendHandle>();
    state->models_dir = state->app_data_dir / "models";
    state->live_values_path = dir.path() / "tmp" / "live-values.json";
    state->debug_captures_dir = dir.path() / "tmp" / "debug";
    state->trades = std::make_shared<TradeStore>(state->app_data_dir / "trade-history.db");
    state->sync = std::make_shared<SyncState>();
    state->logs = app.log();
    app.register_state(state);
  }
  ~TradeWorld() {
    if (state->backend) stop_backend(*state->backend);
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
    auto entries = app.log()->entries();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.message == message; }));
  }
  bool has_log(std::string_view source, std::string_view level, std::string_view message) const {
    for (const auto& e : app.log()->entries())
      if (e.source == source && e.level == level && e.message == message) return true;
    return false;
  }
};

}  // namespace vesko::test
