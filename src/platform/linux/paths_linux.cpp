/*
 * Finds the folders for data, cache and temporary files from the environment, falling back to the
 * user database for the home folder. Variables go through one lookup that a caller can replace,
 * and a value that is not an absolute path counts as unset. The cache and the fallback temporary
 * folder are created and checked by ensure_private_dir, while app_data_dir only works out a path
 * and creates nothing.
 */
#include "platform/linux/paths_linux.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vesko::platform {

namespace {

bool is_absolute_text(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; }

std::optional<std::string> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit, which would be no usable buffer size.
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<std::size_t>(size));
  struct passwd pw {};
  struct passwd* result = nullptr;
  // A user without an entry gives return value 0 and a null result, so both are checked. The text
  // lies in buf and must be copied before returning.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
    return std::nullopt;
  return std::string(result->pw_dir);
}

}  // namespace

LinuxPaths::LinuxPaths()
    : env_([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
      }) {}

LinuxPaths::LinuxPaths(EnvLookup env) : env_(std::move(env)) {}

std::optional<std::string> LinuxPaths::env(const char* name) const { return env_ ? env_(name) : std::nullopt; }

std::expected<std::filesystem::path, std::string> LinuxPaths::app_data_dir(const std::string& identifier) const {
  // The identifier must be exactly one path component: a slash or ".." could lead out of the base
  // folder, and "." would mean the base itself.
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
    return std::unexpected("invalid application identifier");
  auto xdg = env("XDG_DATA_HOME");
  if (is_absolute_text(xdg)) return std::filesystem::path(*xdg) / identifier;
  auto home = env("HOME");
  if (!is_absolute_text(home)) home = home_from_passwd();
  if (!is_absolute_text(home)) return std::unexpected("no home folder for the current user");
  return std::filesystem::path(*home) / ".local" / "share" / identifier;
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  // Creates first and inspects afterwards, so a folder that was already there goes through the
  // same checks as a new one. Only the last level is made; the parent must exist.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link fails the directory test even when it points
  // to a folder.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // Any right for group or others triggers the change: 0755 & 077 is 055, so the folder is set to
  // 0700. The owner check comes first.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected("cannot make " + dir.string() + " private: " + std::strerror(errno));
  return {};
}

std::expected<std::filesystem::path, std::string> LinuxPaths::private_temp_dir() const {
  auto runtime = env("XDG_RUNTIME_DIR");
  if (is_absolute_text(runtime)) {
    struct stat st {};
    // The runtime folder is used as it is or not at all: mode 0710 leaves 010 under the mask, and
    // the search moves on to TMPDIR without changing it.
    if (::lstat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0 && ::access(runtime->c_str(), W_OK | X_OK) == 0)
      return std::filesystem::path(*runtime);
  }
  auto tmp = env("TMPDIR");
  std::filesystem::path base = is_absolute_text(tmp) ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp");
  // The user's number keeps users apart in a shared folder: user 1000 gets /tmp/vesko-1000 when
  // TMPDIR is unset.
  std::filesystem::path dir = base / ("vesko-" + std::to_string(::geteuid()));
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::expected<std::filesystem::path, std::string> LinuxPaths::cache_dir(const std::string& identifier) const {
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
    return std::unexpected("invalid application identifier");
  std::filesystem::path base;
  if (auto xdg = env("XDG_CACHE_HOME"); is_absolute_text(xdg)) {
    base = *xdg;
  } else {
    auto home = env("HOME");
    if (!is_absolute_text(home)) home = home_from_passwd();
    if (!is_absolute_text(home)) return std::unexpected("no home folder for the current user");
    base = std::filesystem::path(*home) / ".cache";
  }
  std::error_code ec;
  // The base may lack several levels, which ensure_private_dir would not create; levels that exist
  // are no error.
  std::filesystem::create_directories(base, ec);
  if (ec) return std::unexpected("cannot create " + base.string() + ": " + ec.message());
  const auto dir = base / identifier;
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::optional<std::filesystem::path> LinuxPaths::executable_path() const {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> LinuxPaths::resource_dir() const {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace vesko::platform
