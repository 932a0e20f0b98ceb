#include "platform/linux/update_framework_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include "common/crypto.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/version.h"
#include "platform/linux/restart_linux.h"
#include "platform/linux/url_scheme_linux.h"

extern char** environ;

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCurrentLink = "current";
constexpr const char* kPreviousFile = "previous";
constexpr const char* kPackagesFolder = "packages";
constexpr const char* kLockFile = ".update.lock";
constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kFirstRunSuffix = ".first-run";
constexpr const char* kUpdaterUserAgent = "PettoraOverlay-Updater";
constexpr auto kPackageDownloadLimit = std::chrono::minutes(30);

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

fs::path package_path(const fs::path& root, const std::string& version) {
  return root / kPackagesFolder / (version + ".zip");
}

fs::path digest_path(const fs::path& package) {
  fs::path p = package;
  p += ".sha256";
  return p;
}

fs::path first_run_marker(const fs::path& root, const std::string& version) {
  return root / (version + kFirstRunSuffix);
}

struct ProgramRun {
  int code = -1;
  std::string out;
};

// Runs `program args...` with standard output captured, standard input empty; the child is
// killed when it takes longer than `limit`.
std::expected<ProgramRun, std::string> run_program(const fs::path& program, const std::vector<std::string>& args,
                                                   std::chrono::milliseconds limit) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0)
    return std::unexpected(std::string("cannot make a pipe: ") + std::strerror(errno));
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return std::unexpected("cannot start " + program.string() + ": " + std::strerror(rc));
  }
  ProgramRun run;
  const auto until = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipefd[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    const ssize_t got = ::read(pipefd[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (run.out.size() < 65536) run.out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(pipefd[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::unexpected(program.string() + " did not finish in time");
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The command line this process was started with, program first.
std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  auto text = read_file("/proc/self/cmdline");
  if (!text) return args;
  std::string piece;
  for (char c : *text) {
    if (c == '\0') {
      args.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) args.push_back(piece);
  return args;
}

std::expected<void, std::string> restart_into(const fs::path& program) {
  LinuxRestarter restarter(program, own_command_line(), nullptr);
  if (auto r = restarter.restart(); !r) return r;
  std::fflush(nullptr);
  ::_exit(0);
}

bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
           c == '+' || c == '-';
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::expected<void, std::string> register_scheme_entry(const fs::path& executable, const std::string& scheme,
                                                       const std::string& app_name) {
  fs::path program = executable;
  std::optional<fs::path> icon;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(executable, ec);
  if (auto copy = locate_installed_copy(ec ? executable : resolved)) {
    // An installed copy's entry outlives its version: it names `current`.
    program = copy->root / kCurrentLink / "bin" / "vesko";
    icon = copy->root / kCurrentLink / "share" / "vesko.png";
  }
  auto registrar = LinuxUrlSchemeRegistrar::from_environment(program);
  if (!registrar) return std::unexpected(std::string("no home folder for the desktop entry"));
  if (icon) registrar->show_in_menu(*icon);
  // The running instance owns its identifier on the session bus (see LinuxSingleInstance);
  // the entry is named after it when it is a D-Bus name ("com.vesko.overlay").
  if (app_name.find('.') != std::string::npos &&
      app_name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
          std::string::npos)
    registrar->set_app_id(app_name);
  return registrar->register_scheme(scheme, "URL:" + app_name + " protocol");
}

bool is_hook_name(std::string_view name) {
  return name == "install" || name == "updated" || name == "obsolete" || name == "uninstall";
}

bool is_version_folder_name(std::string_view version) {
  if (version.size() > 64 || version == kCurrentLink || version == kPackagesFolder) return false;
  return plain_file_name(version);
}

std::optional<InstalledCopy> locate_installed_copy(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path version_dir = bin.parent_path();
  const fs::path root = version_dir.parent_path();
  const std::string version = version_dir.filename().string();
  if (!is_version_folder_name(version) || root.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(root / kInstallMarker, ec)) return std::nullopt;
  return InstalledCopy{root, version};
}

std::expected<std::optional<FeedRelease>, std::string> newest_feed_release(std::string_view body,
                                                                           std::string_view running) {
  auto feed = parse_json(body);
  if (!feed || !feed->is_object()) return std::unexpected(std::string("the release feed is not a JSON object"));
  const auto releases = feed->find("releases");
  if (releases == feed->end() || !releases->is_array())
    return std::unexpected(std::string("the release feed has no list of releases"));
  std::optional<FeedRelease> best;
  const Version floor = parse_version(running);
  for (const auto& entry : *releases) {
    if (!entry.is_object()) continue;
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const auto version = text("version");
    const auto file = text("file");
    const auto digest = text("sha256");
    const auto size = entry.find("size");
    // Nothing is offered that could not be checked before it is unpacked.
    if (!version || !file || !digest || !is_hex_digest(*digest)) continue;
    if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxPackageBytes)
      continue;
    if (!plain_file_name(*file) || !is_version_folder_name(*version)) continue;
    const Version v = parse_version(*version);
    if (!(v > floor)) continue;
    if (best && !(v > parse_version(best->version))) continue;
    best = FeedRelease{*version, *file, size->get<std::uint64_t>(), lower(*digest)};
  }
  return best;
}

// ---------------------------------------------------------------------------------------

std::expected<UpdateLock, std::string> UpdateLock::try_take(const fs::path& root) {
  const fs::path path = root / kLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected(std::string("another update is being applied"));
    return std::unexpected("cannot lock " + path.string() + ": " + std::strerror(e));
  }
  return UpdateLock(fd);
}

UpdateLock::UpdateLock(UpdateLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> current_version(const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(root / kCurrentLink, ec);
  if (ec) return std::nullopt;
  const std::string name = target.filename().string();
  if (!is_version_folder_name(name)) return std::nullopt;
  return name;
}

std::expected<void, std::string> make_current(const fs::path& root, const std::string& version) {
  const auto before = current_version(root);
  const fs::path next = root / "current.next";
  std::error_code ec;
  fs::remove(next, ec);
  fs::create_symlink(version, next, ec);
  if (ec) return std::unexpected("cannot link " + next.string() + ": " + ec.message());
  // rename(2) replaces the old link in one step: whoever starts `current` finds one of the
  // two versions, never neither.
  if (::rename(next.c_str(), (root / kCurrentLink).c_str()) != 0) {
    const std::string why = std::strerror(errno);
    fs::remove(next, ec);
    return std::unexpected("cannot replace " + (root / kCurrentLink).string() + ": " + why);
  }
  if (before && *before != version) (void)write_file_atomic(root / kPreviousFile, *before + "\n");
  return {};
}

std::expected<fs::path, std::string> apply_package(const InstalledCopy& copy, const fs::path& package,
                                                   const std::string& version, const std::string& sha256,
                                                   const ApplyOptions& options) {
  auto step = [&](ApplyStep s) -> std::expected<void, std::string> {
    if (options.before_step) return options.before_step(s);
    return {};
  };
  if (!is_version_folder_name(version)) return std::unexpected("unusable release version '" + version + "'");
  if (current_version(copy.root) == version) return std::unexpected("version " + version + " is already current");
  const fs::path partial = copy.root / (version + kPartialSuffix);
  const fs::path target = copy.root / version;
  const fs::path program = target / "bin" / "vesko";
  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    remove_quietly(partial);
    return std::unexpected(std::move(text));
  };

  // Nothing of the package is unpacked before its digest has been checked again here.
  if (auto s = step(ApplyStep::Verify); !s) return fail(s.error());
  auto digest = file_sha256_hex(package);
  if (!digest) return fail(digest.error());
  if (*digest != lower(sha256)) return fail("SHA-256 mismatch: got " + *digest);

  if (auto s = step(ApplyStep::Unpack); !s) return fail(s.error());
  if (!options.extract) return fail("no package extractor");
  remove_quietly(partial);
  {
    auto bytes = read_file(package);
    if (!bytes) return fail(bytes.error());
    if (auto x = options.extract(*bytes, partial); !x) return fail("cannot unpack the update: " + x.error());
  }

  if (auto s = step(ApplyStep::CheckBinary); !s) return fail(s.error());
  const fs::path partial_program = partial / "bin" / "vesko";
  std::error_code ec;
  if (!fs::is_regular_file(partial_program, ec)) return fail("the update has no bin/vesko");
  // Zip entries carry no modes the extractor keeps; the programs of bin/ are ours to mark.
  for (const auto& e : fs::directory_iterator(partial / "bin", ec))
    if (e.is_regular_file()) ::chmod(e.path().c_str(), 0755);

  if (auto s = step(ApplyStep::CheckVersion); !s) return fail(s.error());
  auto reported = run_program(partial_program, {"--version"}, options.program_limit);
  if (!reported) return fail(reported.error());
  if (reported->code != 0 || trimmed(reported->out) != version)
    return fail("the update's program reports version '" + trimmed(reported->out) + "', not " + version);

  if (auto s = step(ApplyStep::Rename); !s) return fail(s.error());
  remove_quietly(target);  // a folder left by an earlier attempt that never became current
  if (::rename(partial.c_str(), target.c_str()) != 0)
    return fail("cannot rename the update: " + std::string(std::strerror(errno)));

  auto drop_target = [&](std::string text) -> std::expected<fs::path, std::string> {
    remove_quietly(target);
    return std::unexpected(std::move(text));
  };
  if (auto s = step(ApplyStep::Hook); !s) return drop_target(s.error());
  auto hook = run_program(program, {kHookFlag, "updated", version}, options.program_limit);
  if (!hook) return drop_target(hook.error());
  if (hook->code != 0)
    return drop_target("the update's program failed its updated hook (code " + std::to_string(hook->code) + ")");
  (void)write_file_atomic(first_run_marker(copy.root, version), "");

  if (auto s = step(ApplyStep::Swap); !s) return drop_target(s.error());
  if (auto m = make_current(copy.root, version); !m) return drop_target(m.error());

  (void)step(ApplyStep::Cleanup);
  remove_quietly(digest_path(package));
  remove_quietly(package);
  return program;
}

// ---------------------------------------------------------------------------------------

class LinuxUpdateFramework::Manager final : public UpdateManager {
 public:
  Manager(LinuxUpdateFramework& owner, std::string feed_url) : owner_(owner), feed_(std::move(feed_url)) {}

  std::expected<std::optional<UpdateRelease>, std::string> check() override {
    HttpRequest req;
    req.url = feed_ + "/" + kFeedFile;
    req.headers = {{"Accept", "application/json"}};
    auto resp = owner_.options_.http->send(req);
    if (!resp) return std::unexpected(resp.error());
    if (!resp->ok()) return std::unexpected("the release feed answered HTTP " + http_status_text(resp->status));
    auto found = newest_feed_release(resp->body, owner_.options_.running_version);
    if (!found) return std::unexpected(found.error());
    release_ = *found;
    if (!*found) return std::optional<UpdateRelease>();
    return std::optional<UpdateRelease>(UpdateRelease{(*found)->version, ""});
  }

  std::expected<void, std::string> download(
      const UpdateRelease& release,
      const std::function<void(std::uint64_t received, std::uint64_t total)>& progress) override {
    if (!release_ || release_->version != release.version)
      return std::unexpected("version " + release.version + " is not on the release feed");
    if (auto l = take_lock(); !l) return l;
    const fs::path folder = owner_.copy_->root / kPackagesFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    const fs::path target = package_path(owner_.copy_->root, release_->version);
    fs::path part = target;
    part += ".part";

    HttpRequest req;
    req.url = feed_ + "/" + release_->file;
    req.body_file = part;
    // Never more than announced, and never more than the cap.
    req.max_body_bytes = std::min(release_->size, kMaxPackageBytes);
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPackageDownloadLimit);
    req.stall_timeout = owner_.options_.stall_limit;
    const std::uint64_t announced = release_->size;
    req.on_progress = [&](std::uint64_t received, std::uint64_t) {
      if (progress) progress(received, announced);
      return true;
    };
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
      remove_quietly(part);
      return std::unexpected(std::move(text));
    };
    auto resp = owner_.options_.http->send(req);
    if (!resp) return fail(resp.error());
    if (!resp->ok()) return fail("the package download answered HTTP " + http_status_text(resp->status));
    const auto got = fs::file_size(part, ec);
    if (ec) return fail("cannot read " + part.string() + ": " + ec.message());
    if (got != release_->size)
      return fail("the package has " + std::to_string(got) + " bytes, not the " + std::to_string(release_->size) +
                  " the feed announced");
    auto digest = file_sha256_hex(part);
    if (!digest) return fail(digest.error());
    if (*digest != release_->sha256) return fail("SHA-256 mismatch: got " + *digest);
    // The digest goes down first: a package without one is never applied at start.
    if (auto w = write_file_atomic(digest_path(target), *digest + "\n"); !w) return fail(w.error());
    if (::rename(part.c_str(), target.c_str()) != 0)
      return fail("cannot keep the package: " + std::string(std::strerror(errno)));
    return {};
  }

  std::expected<void, std::string> apply_and_restart(const UpdateRelease& release) override {
    if (!release_ || release_->version != release.version)
      return std::unexpected("version " + release.version + " has not been downloaded");
    if (auto l = take_lock(); !l) return l;
    ApplyOptions options;
    options.extract = owner_.options_.extract;
    auto program = apply_package(*owner_.copy_, package_path(owner_.copy_->root, release_->version), release_->version,
                                 release_->sha256, options);
    if (!program) return std::unexpected(program.error());
    owner_.log_line("applied " + release_->version + " over " + owner_.copy_->version);
    lock_.reset();
    return owner_.options_.restart(*program);
  }

 private:
  std::expected<void, std::string> take_lock() {
    if (lock_) return {};
    auto l = UpdateLock::try_take(owner_.copy_->root);
    if (!l) return std::unexpected(l.error());
    lock_.emplace(std::move(*l));
    return {};
  }

  LinuxUpdateFramework& owner_;
  std::string feed_;
  std::optional<FeedRelease> release_;
  std::optional<UpdateLock> lock_;
};

// ---------------------------------------------------------------------------------------

LinuxUpdateFramework::LinuxUpdateFramework() : LinuxUpdateFramework(LinuxUpdateOptions{}) {}

LinuxUpdateFramework::LinuxUpdateFramework(LinuxUpdateOptions options) : options_(std::move(options)) {
  if (!options_.executable) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) options_.executable = self;
  }
  if (options_.executable) copy_ = locate_installed_copy(*options_.executable);
  if (!options_.restart) options_.restart = restart_into;
  if (!options_.http && copy_) {
    HttpClientOptions http;
    http.user_agent = kUpdaterUserAgent;
    http.timeout = std::chrono::seconds(60);
    http.max_body_bytes = kMaxPackageBytes;
    if (auto c = make_http_client(std::move(http))) options_.http = *c;
  }
}

void LinuxUpdateFramework::log_line(const std::string& line) const {
  fs::path log = options_.hook_log.value_or(copy_ ? copy_->root / "update.log" : fs::path());
  if (log.empty()) return;
  std::ofstream out(log, std::ios::app);
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  out << stamp << " " << line << "\n";
}

bool LinuxUpdateFramework::handle_hook(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != kHookFlag || !is_hook_name(args[1])) return false;
  // A hook argument without a version is no hook: start-up goes on as usual.
  if (args.size() < 3 || args[2].empty()) return false;
  const std::string& hook = args[1];
  const std::string& version = args[2];
  log_line("hook " + hook + " " + version + " (running " + options_.running_version + ")");
  if (hook == "install" && copy_ && copy_->version == version) {
    // The installer's steps: this version becomes current and starts as a first run;
    // the launcher and the desktop entry point at `current`.
    if (auto m = make_current(copy_->root, version); !m) std::fprintf(stderr, "vesko: %s\n", m.error().c_str());
    (void)write_file_atomic(first_run_marker(copy_->root, version), "");
    const fs::path launcher_dir = copy_->root.parent_path().parent_path() / "bin";
    if (copy_->root.filename() == "vesko" && copy_->root.parent_path().filename() == "lib") {
      std::error_code ec;
      fs::create_directories(launcher_dir, ec);
      const fs::path launcher = launcher_dir / "vesko";
      const fs::path next = launcher_dir / ".vesko.next";
      fs::remove(next, ec);
      fs::create_symlink(fs::path("..") / "lib" / "vesko" / kCurrentLink / "bin" / "vesko", next, ec);
      if (!ec && ::rename(next.c_str(), launcher.c_str()) != 0) fs::remove(next, ec);
    }
    if (auto r = register_scheme_entry(copy_->version_dir() / "bin" / "vesko", "vesko-auth", "com.vesko.overlay"); !r)
      std::fprintf(stderr, "vesko: %s\n", r.error().c_str());
  }
  return true;
}

bool LinuxUpdateFramework::apply_downloaded_release() {
  if (!copy_) return false;
  // Only the version `current` names applies what it downloaded; an older one started by
  // hand leaves the packages alone.
  if (current_version(copy_->root) != copy_->version) return false;
  const fs::path folder = copy_->root / kPackagesFolder;
  std::error_code ec;
  std::optional<std::pair<std::string, fs::path>> best;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= 4 || !name.ends_with(".zip") || !e.is_regular_file()) continue;
    const std::string version = name.substr(0, name.size() - 4);
    if (!is_version_folder_name(version)) continue;
    if (!(parse_version(version) > parse_version(options_.running_version))) continue;
    if (best && !(parse_version(version) > parse_version(best->first))) continue;
    best.emplace(version, e.path());
  }
  if (!best) return false;
  auto lock = UpdateLock::try_take(copy_->root);
  if (!lock) return false;
  auto digest = read_file(digest_path(best->second));
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "vesko: the downloaded update %s was not applied: %s\n", best->first.c_str(), why.c_str());
    log_line("not applied " + best->first + ": " + why);
    remove_quietly(best->second);
    remove_quietly(digest_path(best->second));
    return false;
  };
  if (!digest || !is_hex_digest(trimmed(*digest))) return fail("it has no recorded digest");
  ApplyOptions options;
  options.extract = options_.extract;
  auto program = apply_package(*copy_, best->second, best->first, trimmed(*digest), options);
  if (!program) return fail(program.error());
  log_line("applied " + best->first + " over " + copy_->version + " at start");
  auto started = options_.restart(*program);
  if (!started) {
    std::fprintf(stderr, "vesko: %s\n", started.error().c_str());
    return false;
  }
  return true;
}

void LinuxUpdateFramework::tidy_after_start(const std::function<void(const std::string&)>& on_first_run) {
  if (!copy_) return;
  const fs::path marker = first_run_marker(copy_->root, copy_->version);
  std::error_code ec;
  if (!first_run_reported_ && fs::exists(marker, ec)) {
    fs::remove(marker, ec);
    first_run_reported_ = true;
    if (on_first_run) on_first_run(copy_->version);
  }
  // Once the current version runs, only it and the one before it are kept.
  const auto current = current_version(copy_->root);
  if (current != copy_->version) return;
  auto lock = UpdateLock::try_take(copy_->root);
  if (!lock) return;
  std::string previous = trimmed(read_file(copy_->root / kPreviousFile).value_or(""));
  for (const auto& e : fs::directory_iterator(copy_->root, ec)) {
    const std::string name = e.path().filename().string();
    if (name == *current || name == previous || !e.is_directory() || e.is_symlink()) continue;
    const bool version_folder = is_version_folder_name(name) && fs::exists(e.path() / "bin", ec);
    if (version_folder || name.ends_with(kPartialSuffix)) {
      remove_quietly(e.path());
      remove_quietly(first_run_marker(copy_->root, name));
    }
  }
}

UpdateFramework::HookOutcome LinuxUpdateFramework::run_startup_hooks(
    const std::vector<std::string>& args, const std::function<void(const std::string&)>& on_first_run) {
  if (handle_hook(args)) return HookOutcome::Exit;
  if (apply_downloaded_release()) return HookOutcome::Exit;
  tidy_after_start(on_first_run);
  return HookOutcome::Continue;
}

std::expected<std::unique_ptr<UpdateManager>, std::string> LinuxUpdateFramework::create_manager(
    const std::string& feed_url) {
  if (!copy_) return std::unexpected(std::string(kNotInstalled));
  if (!options_.http) return std::unexpected(std::string("the update client cannot be built"));
  if (!options_.extract) return std::unexpected(std::string("this build cannot unpack updates"));
  return std::make_unique<Manager>(*this, feed_url);
}

}  // namespace vesko::platform
