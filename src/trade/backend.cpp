#include "trade/backend.h"

#include <charconv>
#include <system_error>
#include <thread>

#include "common/app_log.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "common/os_info.h"
#include "common/utf8.h"
#include "trade/pipe_client.h"
#include "trade/trade_store.h"

namespace vesko {

namespace fs = std::filesystem;

// ---- BackendHandle ----

void BackendHandle::set_services(BackendServices services) {
  std::lock_guard lk(services_mu_);
  services_ = std::make_shared<const BackendServices>(std::move(services));
}

std::shared_ptr<const BackendServices> BackendHandle::services() const {
  std::lock_guard lk(services_mu_);
  return services_;
}

std::shared_ptr<CommandChannel> BackendHandle::pipe_writer() const {
  std::lock_guard lk(writer_mu_);
  return writer_;
}

std::expected<void, std::string> BackendHandle::send_command(Json cmd) {
  std::lock_guard lk(writer_mu_);
  if (!writer_) return {};
  return send_backend_command(*writer_, std::move(cmd));
}

std::optional<int> BackendHandle::child_pid() const {
  std::lock_guard lk(child_mu_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

std::uint64_t BackendHandle::current_generation() const { return current_generation_.load(); }

// The threads of one launch. Each acts on the shared state only while its own launch
// (generation) is still the current one.
struct BackendInternals {
  static bool install_writer(BackendHandle& h, std::uint64_t gen, std::shared_ptr<CommandChannel> channel) {
    std::lock_guard lk(h.writer_mu_);
    // Checked under the writer lock: a stop that cleared the launch before this point
    // has already bumped the generation, a stop after it will clear this sender.
    if (h.current_generation_.load() != gen) return false;
    if (h.writer_) h.writer_->close();
    h.writer_ = std::move(channel);
    h.writer_generation_ = gen;
    return true;
  }

  static void drop_writer_if(BackendHandle& h, std::uint64_t gen) {
    std::lock_guard lk(h.writer_mu_);
    if (h.writer_ && h.writer_generation_ == gen) {
      h.writer_->close();
      h.writer_.reset();
    }
  }

  static void exit_watcher(std::shared_ptr<BackendHandle> h, std::uint64_t gen, std::shared_ptr<AppLog> log,
                           std::chrono::milliseconds poll) {
    for (;;) {
      std::this_thread::sleep_for(poll);
      std::optional<int> code;
      {
        std::lock_guard lk(h->child_mu_);
        if (!h->child_ || h->current_generation_.load() != gen) return;  // stopped or replaced
        code = h->child_->try_wait();
        if (!code) continue;
        h->child_.reset();
        h->running_.store(false);
        h->current_generation_.store(0);
      }
      drop_writer_if(*h, gen);
      if (log) log->info("app", "Native backend exited with code " + std::to_string(*code));
      return;
    }
  }

  template <class Read>
  static void read_lines(Read read, const std::function<void(std::string_view)>& on_line) {
    LineSplitter splitter;
    std::string buf(8192, '\0');
    int errors_in_a_row = 0;
    for (;;) {
      auto n = read(buf.data(), buf.size());
      if (!n) {
        // The line in progress is lost; a stream that only fails is given up.
        splitter.discard_partial();
        if (++errors_in_a_row >= 100) return;
        continue;
      }
      errors_in_a_row = 0;
      if (*n == 0) break;
      splitter.feed(std::string_view(buf.data(), *n), on_line);
    }
    splitter.finish(on_line);
  }

  static void stderr_reader(std::shared_ptr<platform::ChildProcess> child, std::shared_ptr<AppLog> log) {
    read_lines([&](char* b, std::size_t n) { return child->read_stderr(b, n); },
               [&](std::string_view line) {
                 if (log) log->error("server", std::string(line));
               });
  }

  struct StdoutContext {
    std::shared_ptr<BackendHandle> handle;
    std::uint64_t gen = 0;
    std::shared_ptr<const BackendServices> services;
    EngineLinks links;
    std::shared_ptr<AppLog> log;
    std::string password;
    std::string pipe_name;
  };

  static void start_pipe(const StdoutContext& c) {
    auto channel = std::make_shared<CommandChannel>();
    if (!install_writer(*c.handle, c.gen, channel)) return;  // the launch is over already
    PipeClientParams p;
    p.connector = c.services->pipes;
    p.pipe_name = c.pipe_name;
    p.password = c.password;
    p.channel = channel;
    p.executor = c.services->executor;
    p.deps.store = c.links.trades;
    p.deps.upload_notify = c.links.upload_notify;
    p.deps.log = c.log;
    p.deps.events = c.services->events;
    std::weak_ptr<BackendHandle> weak = c.handle;
    std::uint64_t gen = c.gen;
    p.on_disconnected = [weak, gen] {
      if (auto h = weak.lock()) drop_writer_if(*h, gen);
    };
    p.connect_tries = c.services->connect_tries;
    p.connect_retry_delay = c.services->connect_retry_delay;
    try {
      start_pipe_client(std::move(p));
    } catch (const std::system_error& e) {
      drop_writer_if(*c.handle, c.gen);
      if (c.log) c.log->error("app", std::string("Pipe client could not start: ") + e.what());
    }
  }

  static void stdout_reader(std::shared_ptr<platform::ChildProcess> child, StdoutContext c) {
    bool pipe_started = false;
    read_lines([&](char* b, std::size_t n) { return child->read_stdout(b, n); },
               [&](std::string_view line) {
                 if (c.log) c.log->info("server", std::string(line));
                 if (!pipe_started && line.find(kPipeAnnouncement) != std::string_view::npos) {
                   pipe_started = true;
                   start_pipe(c);
                 }
               });
  }
};

// ---- finding the engine ----

namespace {

#if VESKO_DEV_BUILD
std::optional<fs::path> newest_build_copy(const fs::path& d) {
  fs::path b = d / "native-backend" / "bin";
  const fs::path candidates[] = {
      b / "Release" / "net10.0" / "win-x64" / "publish" / std::string(kBackendExeName),
      b / "net10.0" / "win-x64" / std::string(kBackendExeName),
      b / "Debug" / "net10.0" / "win-x64" / std::string(kBackendExeName),
      b / "Release" / "net10.0" / "win-x64" / std::string(kBackendExeName),
  };
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (const auto& c : candidates) {
    std::error_code ec;
    auto t = fs::last_write_time(c, ec);
    if (ec) continue;
    if (!best || t >= best_time) {
      best = c;
      best_time = t;
    }
  }
  return best;
}
#endif

}  // namespace

std::optional<fs::path> locate_backend_exe(const BackendSearchRoots& roots) {
  if (roots.app_data_dir) {
    auto p = *roots.app_data_dir / "native-backend" / std::string(kBackendExeName);
    if (path_exists(p)) return p;
  }
  if (roots.resource_dir) {
    auto p = *roots.resource_dir / "native-backend" / std::string(kBackendExeName);
    if (path_exists(p)) return p;
  }
#if VESKO_DEV_BUILD
  // Developer builds only: a release build never runs a copy found above its own folder.
  if (roots.executable_path && roots.executable_path->has_parent_path()) {
    fs::path d = roots.executable_path->parent_path();
    for (int i = 0; i < 8; ++i) {
      if (auto hit = newest_build_copy(d)) return hit;
      if (!d.has_parent_path() || d.parent_path() == d) break;
      d = d.parent_path();
    }
  }
#endif
  return std::nullopt;
}

BackendSearchRoots backend_search_roots(const BackendHandle& handle, const fs::path& app_data_dir) {
  BackendSearchRoots roots;
  if (!app_data_dir.empty()) roots.app_data_dir = app_data_dir;
  if (auto svc = handle.services()) {
    roots.resource_dir = svc->resource_dir;
    roots.executable_path = svc->executable_path;
  }
  return roots;
}

fs::path find_models_dir(const fs::path& models_dir, const std::optional<fs::path>& executable_path) {
  {
    std::error_code ec;
    fs::directory_iterator it(models_dir, ec);
    if (!ec && it != fs::directory_iterator()) return models_dir;
  }
#if VESKO_DEV_BUILD
  if (executable_path && executable_path->has_parent_path()) {
    fs::path d = executable_path->parent_path();
    for (int i = 0; i < 10; ++i) {
      if (auto p = d / "VESKO" / "data" / "models"; path_exists(p)) return p;
      if (auto p = d / "data" / "models"; path_exists(p)) return p;
      if (!d.has_parent_path() || d.parent_path() == d) break;
      d = d.parent_path();
    }
  }
#else
  (void)executable_path;
#endif
  return models_dir;
}

// ---- command line ----

std::string format_interval(double seconds) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0.25";
  return std::string(buf, r.ptr);
}

std::vector<std::string> build_backend_args(const BackendLaunchConfig& config, int parent_pid) {
  std::vector<std::string> args = {
      "--models",   config.models_dir.string(),       "--values",     config.values_file.string(),
      "--interval", format_interval(config.interval), "--parent-pid", std::to_string(parent_pid)};
  if (config.debug_dir) {
    args.push_back("--debug");
    args.push_back(config.debug_dir->string());
  }
  return args;
}

std::string derive_pipe_name(std::string_view password) {
  return std::string(kPipeNamePrefix) + sha256_hex(password).substr(0, 8);
}

// ---- line splitter ----

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line) {
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    if (!part.empty()) has_partial_ = true;
    std::size_t room = max_line_ > line_.size() ? max_line_ - line_.size() : 0;
    if (part.size() > room) {
      line_.append(part.substr(0, room));
      cut_ = true;
    } else {
      line_.append(part);
    }
    if (nl == std::string_view::npos) return;
    emit(on_line, /*at_newline=*/true);
    bytes.remove_prefix(nl + 1);
  }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
  // No "\n" ends this piece, so a "\r" at its end is part of the line.
  if (has_partial_) emit(on_line, /*at_newline=*/false);
}

void LineSplitter::discard_partial() {
  line_.clear();
  has_partial_ = false;
  cut_ = false;
}

void LineSplitter::emit(const std::function<void(std::string_view)>& on_line, bool at_newline) {
  if (!cut_) {
    if (at_newline && !line_.empty() && line_.back() == '\r') line_.pop_back();
  } else if (!line_.empty()) {
    // Drop a character sequence that the cut left incomplete.
    std::size_t i = line_.size() - 1;
    int back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(line_[i]) & 0xC0) == 0x80) {
      --i;
      ++back;
    }
    if (utf8_sequence_length(line_, i) == 0) line_.resize(i);
  }
  if (is_valid_utf8(line_)) on_line(line_);
  discard_partial();
}

// ---- launch and stop ----

std::expected<void, std::string> launch_backend(const std::shared_ptr<BackendHandle>& handle, const EngineLinks& links,
                                                const fs::path& exe, const BackendLaunchConfig& config) {
  auto svc = handle->services();
  if (!svc || !svc->spawner) return std::unexpected(std::string("engine services are not set up"));

  std::lock_guard start(handle->start_mu_);
  if (handle->running_.load()) return {};

  std::string password = random_hex(32);
  std::string pipe_name = derive_pipe_name(password);
  int parent_pid = svc->parent_pid != 0 ? svc->parent_pid : current_process_id();

  platform::SpawnOptions opts;
  opts.program = exe;
  opts.args = build_backend_args(config, parent_pid);
  opts.extra_env = svc->child_env;
  auto spawned = svc->spawner->spawn(opts);
  if (!spawned) return std::unexpected(spawned.error());
  std::shared_ptr<platform::ChildProcess> child = std::move(*spawned);

  (void)child->write_stdin(password + "\n");  // an engine that closed its input still runs
  child->close_stdin();

  std::uint64_t gen;
  {
    std::lock_guard lk(handle->child_mu_);
    gen = ++handle->next_generation_;
    handle->child_ = child;  // an earlier record is released, its process is not ended
    handle->current_generation_.store(gen);
    handle->running_.store(true);
  }

  BackendInternals::StdoutContext ctx;
  ctx.handle = handle;
  ctx.gen = gen;
  ctx.services = svc;
  ctx.links = links;
  ctx.log = links.log;
  ctx.password = std::move(password);
  ctx.pipe_name = std::move(pipe_name);
  try {
    std::thread(BackendInternals::stdout_reader, child, std::move(ctx)).detach();
    std::thread(BackendInternals::stderr_reader, child, links.log).detach();
    std::thread(BackendInternals::exit_watcher, handle, gen, links.log, svc->exit_poll_interval).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lk(handle->child_mu_);
      handle->child_.reset();
      handle->current_generation_.store(0);
      handle->running_.store(false);
    }
    (void)child->terminate();
    return std::unexpected(std::string("engine threads could not start: ") + e.what());
  }
  return {};
}

void stop_backend(BackendHandle& handle) {
  std::lock_guard start(handle.start_mu_);
  handle.running_.store(false);
  std::shared_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lk(handle.child_mu_);
    child = std::move(handle.child_);
    handle.child_.reset();
    handle.current_generation_.store(0);
    handle.running_.store(false);
  }
  if (child) (void)child->terminate();
  {
    std::lock_guard lk(handle.writer_mu_);
    if (handle.writer_) handle.writer_->close();
    handle.writer_.reset();
  }
}

}  // namespace vesko
