// File reads, mappings, folder checks and the durable write on POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/fs.h"

namespace vesko {

// Wraps POSIX file calls and turns most failures into readable error text. Content reaches disk in
// two ways: write_then_replace flushes a temporary file and renames it over the target, while
// write_new_file and NewFile clear the name and create a fresh file that move_over can later put
// in place. NewFile holds its descriptor between create, write and finish, with -1 meaning closed.
// MappedFile owns a read-only mapping that moves with the object and ends with it. The folder
// functions judge owner and permission bits without following a link at the last path component.
std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.file_id = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  // The seconds are widened to 64 bits before the multiplication. 2 s and 5 ns become 2000000005.
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  // For an empty file nothing is inserted and only ss gets its fail bit, so the test on in below
  // still passes and the result is an empty string.
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return std::move(ss).str();
}

// Both paths must be on one file system, because rename cannot cross file systems. A failed write,
// flush or rename removes tmp and leaves the old content of path untouched.
std::expected<void, std::string> write_then_replace(const fs::path& tmp, const fs::path& path, std::string_view bytes,
                                                    std::optional<unsigned> mode) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? *mode : 0644);
  if (fd < 0) return std::unexpected("cannot create " + tmp.string() + ": " + std::strerror(errno));
  // The umask trims the mode given to open, and a file that already existed keeps its old one.
  // Asking for 0666 under umask 022 creates 0644; fchmod is not subject to the umask.
  if (mode) ::fchmod(fd, *mode);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal arrived before any byte was taken, so the same range is tried again.
      if (errno == EINTR) continue;
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + err);
    }
    // write may take fewer bytes than offered. If 4 of 10 are taken, the next round starts at
    // offset 4 with 6 left.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot flush " + tmp.string() + ": " + err);
  }
  // This comes after the flush, so the name never moves to content that is still only in memory.
  // The rename replaces in one step: whoever opens path gets either the whole old file or the
  // whole new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + err);
  }
  return {};
}

namespace {
// Reads errno at the moment of the call, so it has to run before a close or unlink that could
// overwrite the value.
std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }
}  // namespace

// Writes straight to part, with no flush and no rename. When writing or setting the mode fails,
// the partial file stays there; the unlink at the start of a later call clears it.
std::expected<void, std::string> write_new_file(const fs::path& part, std::string_view bytes, bool owner_exec) {
  // unlink removes a symbolic link itself, not the file it points to. A name that does not exist
  // is fine.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot replace '" + part.string() + "': " + errno_text());
  // O_EXCL makes the open fail if anything has appeared at this name since the unlink, so existing
  // content is never opened or truncated. The umask decides the final mode: 0666 under 022 gives
  // 0644.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("cannot create '" + part.string() + "': " + errno_text());
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is built before close, which may change errno.
      std::string err = "cannot write '" + part.string() + "': " + errno_text();
      ::close(fd);
      return std::unexpected(err);
    }
    off += static_cast<std::size_t>(n);
  }
  if (owner_exec) {
    struct stat st {};
    // Adds the owner's execute bit to whatever the umask left, so 0644 becomes 0744 and 0600
    // becomes 0700. The mask keeps only the permission bits of st_mode, which also holds the file
    // type.
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 0777) | S_IXUSR) != 0) {
      std::string err = "cannot set the mode of '" + part.string() + "': " + errno_text();
      ::close(fd);
      return std::unexpected(err);
    }
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return std::unexpected("cannot write '" + part.string() + "': " + errno_text());
  return {};
}

std::expected<NewFile, std::string> NewFile::create(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot replace '" + path.string() + "': " + errno_text());
  return create_fresh(path);
}

// Unlike create, this does not clear the name first: an existing entry, even a dangling link, is
// an error.
std::expected<NewFile, std::string> NewFile::create_fresh(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("cannot create '" + path.string() + "': " + errno_text());
  NewFile file;
  file.path_ = path;
  file.handle_ = fd;
  return file;
}

// May be called repeatedly, since the handle is set to -1 after the first close.
void NewFile::close_quietly() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

// Successive calls append, because the descriptor keeps its position. An error leaves the file
// open and possibly holding part of bytes.
std::expected<void, std::string> NewFile::write(std::string_view bytes) {
  if (handle_ < 0) return std::unexpected("cannot write '" + path_.string() + "': the file is closed");
  const int fd = static_cast<int>(handle_);
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("cannot write '" + path_.string() + "': " + errno_text());
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> NewFile::finish(bool owner_exec) {
  if (handle_ < 0) return std::unexpected("cannot write '" + path_.string() + "': the file is closed");
  const int fd = static_cast<int>(handle_);
  if (owner_exec) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 0777) | S_IXUSR) != 0) {
      std::string err = "cannot set the mode of '" + path_.string() + "': " + errno_text();
      close_quietly();
      return std::unexpected(err);
    }
  }
  // The handle is given up before close, whose failure must not lead to a second close: the number
  // may already belong to another open file.
  handle_ = -1;
  if (::close(fd) != 0) return std::unexpected("cannot write '" + path_.string() + "': " + errno_text());
  return {};
}

// An entry that is already gone counts as success.
std::expected<void, std::string> remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot replace '" + path.string() + "': " + std::strerror(errno));
  return {};
}

// Replaces an existing file at to. It fails when the two paths are on different file systems.
std::expected<void, std::string> move_over(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected("cannot rename '" + from.string() + "' to '" + to.string() + "': " + errno_text());
  return {};
}

// The folder may sit in a temporary folder that other users can write to: it is created
// for this user only, used only when it is a real folder owned by this user, and closed to
// everyone else when it was left open.
std::expected<void, std::string> prepare_private_folder(const fs::path& dir) {
  std::error_code ec;
  // Missing parents get the default permissions; only the last folder is made private.
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected("cannot create folder '" + dir.parent_path().string() + "': " + ec.message());
  // An existing entry is accepted for now; the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create folder '" + dir.string() + "': " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link to a folder is refused as not being a
  // folder.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot inspect folder '" + dir.string() + "': " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected("the download folder '" + dir.string() +
                           "' is not a private folder of this user; refusing to use it");
  // Any bit for group or others triggers the change: 0755 & 077 is 055, so the folder is set to
  // 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected("cannot restrict folder '" + dir.string() + "': " + std::strerror(errno));
  return {};
}

bool file_names_follow_windows_rules() { return false; }

// Accepts a real folder owned by this user or root that others cannot write to. Group write is not
// tested: 0775 passes, while 0777 and a sticky 1777 do not.
bool is_trusted_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & S_IWOTH) == 0;
}

std::expected<MappedFile, std::string> MappedFile::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  // The check uses the open descriptor, so it concerns the very file that gets mapped, even if the
  // path is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string err = "cannot read " + path.string() + ": not a regular file";
    ::close(fd);
    return std::unexpected(err);
  }
  MappedFile file;
  file.size_ = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of zero, so an empty file gives a valid object with null data_ and size
  // 0.
  if (file.size_ > 0) {
    void* p = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      const std::string err = "cannot map " + path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return std::unexpected(err);
    }
    // The mapping stays valid after the descriptor is closed.
    file.data_ = p;
  }
  ::close(fd);
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  // The source is emptied so that its destructor does not unmap memory this object now owns.
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap the very region it then keeps.
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace vesko
