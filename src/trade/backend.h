// The trade engine process: finding ZavazEdizez.exe and its models, launching it with a
// one-time password, the three threads that watch it (exit watcher, standard-output and
// standard-error readers) and the stop.
//
// Every launch gets a generation number. The watcher, the readers and the pipe task of
// a launch change the shared state (child record, running flag, pipe sender) only while
// their launch is still the current one, so a stop followed by a quick start can never
// lose the new engine or its pipe sender. Starts (and stops) are serialised by one lock
// held across the whole launch, so two callers can never start two engines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "common/json.h"
#include "common/runtime.h"
#include "platform/event_sink.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace vesko {

class AppLog;
class TradeStore;

inline constexpr std::string_view kBackendExeName = "ZavazEdizez.exe";
inline constexpr std::string_view kPipeAnnouncement = "[pipe] Listening on";
inline constexpr std::string_view kPipeNamePrefix = "\\\\.\\pipe\\pettora-trade-";
// Engine output lines are cut at this length for the log.
inline constexpr std::size_t kMaxEngineLogLine = 64 * 1024;

// The queue of engine commands written to the pipe. Closing it is dropping the sender:
// sends fail, the forwarding task drains what is queued and ends.
using CommandChannel = Channel<Json>;

struct BackendLaunchConfig {
  std::filesystem::path models_dir;
  std::filesystem::path values_file;
  std::optional<std::filesystem::path> debug_dir;
  double interval = 0.25;  // seconds
};

// What the engine handle needs from the platform and the runtime; set once at set-up.
struct BackendServices {
  std::shared_ptr<platform::ProcessSpawner> spawner;
  std::shared_ptr<platform::PipeConnector> pipes;
  std::shared_ptr<platform::EventSink> events;
  // The runtime's workers (the pipe's forwarding task runs there).
  asio::any_io_executor executor;
  // Added to the engine's environment (on Linux: where it creates its socket).
  std::vector<std::pair<std::string, std::string>> child_env;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> executable_path;
  int parent_pid = 0;  // 0: this process
  std::chrono::milliseconds exit_poll_interval{200};
  int connect_tries = 20;
  std::chrono::milliseconds connect_retry_delay{500};
};

// What a launch hands to the engine's readers and pipe: where completed trades are stored,
// whom a new trade wakes, where the engine's output is logged. Any may be null.
struct EngineLinks {
  std::shared_ptr<TradeStore> trades;
  std::shared_ptr<Notify> upload_notify;
  std::shared_ptr<AppLog> log;
};

class BackendHandle {
 public:
  BackendHandle() = default;
  BackendHandle(const BackendHandle&) = delete;
  BackendHandle& operator=(const BackendHandle&) = delete;

  // Set once by the set-up step before the first launch.
  void set_services(BackendServices services);
  std::shared_ptr<const BackendServices> services() const;

  bool is_running() const { return running_.load(); }
  // The current pipe sender; null while no pipe connection exists.
  std::shared_ptr<CommandChannel> pipe_writer() const;
  // Queues an engine command while a pipe sender exists (dropped otherwise); the error
  // "channel closed" when the connection ended with the command still queued.
  std::expected<void, std::string> send_command(Json cmd);
  std::optional<int> child_pid() const;
  std::uint64_t current_generation() const;

 private:
  friend std::expected<void, std::string> launch_backend(const std::shared_ptr<BackendHandle>&, const EngineLinks&,
                                                         const std::filesystem::path&, const BackendLaunchConfig&);
  friend void stop_backend(BackendHandle&);
  friend struct BackendInternals;

  mutable std::mutex services_mu_;
  std::shared_ptr<const BackendServices> services_;

  std::mutex start_mu_;  // held across a whole launch or stop

  mutable std::mutex child_mu_;
  std::shared_ptr<platform::ChildProcess> child_;
  std::uint64_t next_generation_ = 0;  // guarded by child_mu_
  // The current launch; 0 when none. Written under child_mu_, read anywhere.
  std::atomic<std::uint64_t> current_generation_{0};
  std::atomic<bool> running_{false};

  mutable std::mutex writer_mu_;
  std::shared_ptr<CommandChannel> writer_;
  std::uint64_t writer_generation_ = 0;
};

// Where the engine is searched for.
struct BackendSearchRoots {
  std::optional<std::filesystem::path> app_data_dir;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> executable_path;
};

// The first of: <app data>/native-backend/ZavazEdizez.exe, <resources>/native-backend/
// ZavazEdizez.exe and (developer builds only) the newest copy in the build folders of
// the executable's folder and up to 7 of its ancestors.
std::optional<std::filesystem::path> locate_backend_exe(const BackendSearchRoots& roots);
// The roots of a running application: its data folder and the engine services' folders.
BackendSearchRoots backend_search_roots(const BackendHandle& handle, const std::filesystem::path& app_data_dir);

// The models folder to pass: `models_dir` when it lists at least one entry, else (developer
// builds only) the nearest VESKO/data/models or data/models above the executable, else
// `models_dir` itself.
std::filesystem::path find_models_dir(const std::filesystem::path& models_dir,
                                      const std::optional<std::filesystem::path>& executable_path);

// Shortest decimal text that reads back as the same double, never in exponent form,
// without a fraction when whole ("0.25", "2", "0.0000001").
std::string format_interval(double seconds);

// The engine's argument list.
std::vector<std::string> build_backend_args(const BackendLaunchConfig& config, int parent_pid);

// "\\.\pipe\pettora-trade-" + the first 8 hexadecimal digits of SHA-256(password).
std::string derive_pipe_name(std::string_view password);

// Splits engine output into lines: "\n" ends a line and one "\r" before it is removed; the
// rest before the end of the stream is a line too. A line longer than `max_line` is cut
// there (at a character boundary). Lines that are not valid UTF-8 are dropped.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxEngineLogLine) : max_line_(max_line) {}
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
  // End of stream: the last piece, if any, is a line.
  void finish(const std::function<void(std::string_view)>& on_line);
  // Drops the line in progress (after a read error).
  void discard_partial();

 private:
  void emit(const std::function<void(std::string_view)>& on_line, bool at_newline);
  std::size_t max_line_;
  std::string line_;
  bool has_partial_ = false;
  bool cut_ = false;
};

// Starts the engine unless it already runs. Success also when nothing was done.
std::expected<void, std::string> launch_backend(const std::shared_ptr<BackendHandle>& handle, const EngineLinks& links,
                                                const std::filesystem::path& exe, const BackendLaunchConfig& config);

// Ends the engine (SIGKILL / TerminateProcess, then reaps it) and drops the pipe sender.
// Never fails; nothing happens when no engine runs.
void stop_backend(BackendHandle& handle);

}  // namespace vesko
