// File helpers: atomic replacement and the JSON file utilities.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace vesko {

namespace fs = std::filesystem;

// True when the file system reports metadata for the path (file or folder).
bool path_exists(const fs::path& path);

// What tells one version of a file from another without reading it: a replacement by
// rename gives a new file id, a rewrite in place a new size or modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;  // inode, or the volume's file index
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Empty when the file cannot be examined.
std::optional<FileIdentity> file_identity(const fs::path& path);

// Reads a whole file. The error is a readable text.
std::expected<std::string, std::string> read_file(const fs::path& path);

// A read-only view of a whole file, mapped rather than read: large archives are hashed
// and unpacked from it without being copied into memory. Move-only.
class MappedFile {
 public:
  static std::expected<MappedFile, std::string> open(const fs::path& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Replaces `path` atomically: writes "<name>.tmp" in the same folder, flushes it to disk,
// then renames it over the target. `mode` (POSIX permission bits) is applied to the
// temporary file before the rename when given.
std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   std::optional<unsigned> mode = std::nullopt);

// Held by a read of `path` on systems where an open reader makes a replacement of the
// file fail: reads and replacements of one file by this process then take turns, a waiting
// replacement first.
class FileReadGuard {
 public:
  explicit FileReadGuard(const fs::path& path);
  ~FileReadGuard();
  FileReadGuard(const FileReadGuard&) = delete;
  FileReadGuard& operator=(const FileReadGuard&) = delete;

 private:
  void* gate_;
};

// The system's durable write underneath: writes `tmp`, flushes it to the disk and moves it
// over `path` (the temporary file is removed on failure). Callers use write_file_atomic.
std::expected<void, std::string> write_then_replace(const fs::path& tmp, const fs::path& path, std::string_view bytes,
                                                    std::optional<unsigned> mode);

// File operations whose form differs between systems (fs_posix.cpp and files_windows.cpp).
// Error texts name the path in single quotes.
//
// Removes whatever is at `path` (a link itself, never its target; missing is fine) and
// writes `bytes` to a new file there; `owner_exec` adds the owner-execute bit where files
// carry one.
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes, bool owner_exec);
// A file written piece by piece, created the way write_new_file creates one (whatever was
// at the path is removed first, a link is never followed). Move-only; a file not finished
// is closed by the destructor and left for the caller to remove.
class NewFile {
 public:
  static std::expected<NewFile, std::string> create(const fs::path& path);
  // Like create, but only where nothing is at `path` yet (nothing is removed): for a name
  // of the caller's own making that nothing should hold.
  static std::expected<NewFile, std::string> create_fresh(const fs::path& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  std::expected<void, std::string> write(std::string_view bytes);
  // Closes the file; `owner_exec` adds the owner-execute bit where files carry one.
  std::expected<void, std::string> finish(bool owner_exec);

 private:
  NewFile() = default;
  void close_quietly();
  fs::path path_;
  std::intptr_t handle_ = -1;
};
// Removes the directory entry at `path` (a link itself, never its target); missing is fine.
std::expected<void, std::string> remove_entry(const fs::path& path);
// Moves `from` over `to`, replacing it.
std::expected<void, std::string> move_over(const fs::path& from, const fs::path& to);
// Creates `dir` (and its parents) for this user only and accepts it only when it is a real
// folder of this user, closing it to others when it was left open.
std::expected<void, std::string> prepare_private_folder(const fs::path& dir);
// Whether names that Windows gives a special meaning (device names such as "CON" or
// "COM1", also with an extension; names ending in "." or " ") must be kept off the disk.
bool file_names_follow_windows_rules();

// Parses the whole file as one JSON value (with the outside-input depth limit).
std::optional<Json> read_json_file(const fs::path& path);

// The elements of a JSON array file; empty when unreadable, unparsable or not an array.
std::vector<Json> read_json_array_file(const fs::path& path);

// Creates `folder` with its parents (failure ignored) and writes `value` as compact JSON
// over `path`, atomically (failure ignored).
void write_json_file(const fs::path& folder, const fs::path& path, const Json& value);

// True when `path` is a folder itself (not a link to one), owned by the current user or
// by root, and not writable by others: a folder nobody else can have planted or filled.
bool is_trusted_folder(const fs::path& path);

// Creates a folder with its parents; failures are ignored (best effort).
void create_dirs_best_effort(const fs::path& path);

}  // namespace vesko
