#include "common/fs.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace vesko {

bool path_exists(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

namespace {

// Writers of the same file share its "<name>.tmp"; two of them at once would truncate and
// interleave each other's bytes in it before the rename. Each path maps to one of these
// locks for the whole write, so concurrent replacements of one file happen one after the
// other (different files rarely share a lock, and only ever wait briefly).
std::mutex& write_lock_for(const fs::path& path) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<fs::path::string_type>{}(path.lexically_normal().native()) % locks.size()];
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   std::optional<unsigned> mode) {
  std::lock_guard lk(write_lock_for(path));
  fs::path tmp = path;
  tmp += ".tmp";
  return write_then_replace(tmp, path, bytes, mode);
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
