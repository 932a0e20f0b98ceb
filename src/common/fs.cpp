#include "common/fs.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vesko {

bool path_exists(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return std::move(ss).str();
}

namespace {

// Writers of the same file share its "<name>.tmp"; two of them at once would truncate and
// interleave each other's bytes in it before the rename. Each path maps to one of these
// locks for the whole write, so concurrent replacements of one file happen one after the
// other (different files rarely share a lock, and only ever wait briefly).
std::mutex& write_lock_for(const fs::path& path) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(path.lexically_normal().string()) % locks.size()];
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   std::optional<unsigned> mode) {
  std::lock_guard lk(write_lock_for(path));
  fs::path tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? *mode : 0644);
  if (fd < 0) return std::unexpected("cannot create " + tmp.string() + ": " + std::strerror(errno));
  if (mode) ::fchmod(fd, *mode);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot flush " + tmp.string() + ": " + err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + err);
  }
  return {};
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

std::vector<Json> read_json_array_file(const fs::path& path) {
  auto v = read_json_file(path);
  if (!v || !v->is_array()) return {};
  return v->get<std::vector<Json>>();
}

void create_dirs_best_effort(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

void write_json_file(const fs::path& folder, const fs::path& path, const Json& value) {
  create_dirs_best_effort(folder);
  (void)write_file_atomic(path, to_json(value));
}

}  // namespace vesko
