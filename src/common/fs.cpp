#include "common/fs.h"

#include <array>
#include <cerrno>
#include <condition_variable>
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
// gates for the whole write, so concurrent replacements of one file happen one after the
// other (different files rarely share a gate, and only ever wait briefly).
//
// Where an open reader makes the replacement fail (Windows), reads of this process pass
// the gate too. A waiting writer goes first: new readers hold back until it is through, so
// a busy reader never starves a save.
struct FileGate {
  std::mutex m;
  std::condition_variable cv;
  int readers = 0;
  int writers_waiting = 0;
  bool writing = false;
};

FileGate& gate_for(const fs::path& path) {
  static std::array<FileGate, 64> gates;
  return gates[std::hash<fs::path::string_type>{}(path.lexically_normal().native()) % gates.size()];
}

class WriteGuard {
 public:
  explicit WriteGuard(const fs::path& path) : gate_(gate_for(path)) {
    std::unique_lock lk(gate_.m);
    ++gate_.writers_waiting;
    gate_.cv.wait(lk, [&] { return !gate_.writing && gate_.readers == 0; });
    --gate_.writers_waiting;
    gate_.writing = true;
  }
  ~WriteGuard() {
    {
      std::lock_guard lk(gate_.m);
      gate_.writing = false;
    }
    gate_.cv.notify_all();
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  FileGate& gate_;
};

}  // namespace

FileReadGuard::FileReadGuard(const fs::path& path) : gate_(&gate_for(path)) {
  auto& g = *static_cast<FileGate*>(gate_);
  std::unique_lock lk(g.m);
  g.cv.wait(lk, [&] { return !g.writing && g.writers_waiting == 0; });
  ++g.readers;
}

FileReadGuard::~FileReadGuard() {
  auto& g = *static_cast<FileGate*>(gate_);
  {
    std::lock_guard lk(g.m);
    --g.readers;
  }
  g.cv.notify_all();
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   std::optional<unsigned> mode) {
  WriteGuard guard(path);
  fs::path tmp = path;
  tmp += ".tmp";
  return write_then_replace(tmp, path, bytes, mode);
}

// The moves and the end of a NewFile; creating, writing and closing are the system's own.
NewFile::NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close_quietly();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

NewFile::~NewFile() { close_quietly(); }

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
