#include "common/files_windows.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "common/fs.h"
#include "common/win_text.h"

namespace vesko::platform {

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                              std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD err = ::GetLastError();
    const bool held = err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(win::error_text("cannot replace " + to.string(), err));
    ::Sleep(5);
  }
}

}  // namespace vesko::platform

namespace vesko {

std::optional<FileIdentity> file_identity(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  id.modified_ns = static_cast<std::int64_t>(ticks) * 100;
  return id;
}

// Reads share everything, deletion included, so that a replacement of the file can go
// ahead while it is read (the reader keeps the old content). Just while a file is being
// replaced, opening it can fail with a sharing or access error: that is tried again briefly.
// An open reader makes a replacement fail here, so reads of this process take turns with
// its replacements of the same file.
std::expected<std::string, std::string> read_file(const fs::path& path) {
  FileReadGuard turn(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    err = ::GetLastError();
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) break;
    ::Sleep(5);
  }
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(platform::win::error_text("cannot open " + path.string(), err));
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof(buf), &got, nullptr)) {
      const auto e = platform::win::last_error_text("cannot read " + path.string());
      ::CloseHandle(h);
      return std::unexpected(e);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  ::CloseHandle(h);
  return out;
}

// The durable write on Windows: the temporary file is written, flushed to the disk and
// moved over the target; permission bits have no meaning here.
std::expected<void, std::string> write_then_replace(const fs::path& tmp, const fs::path& path, std::string_view bytes,
                                                    std::optional<unsigned> /*mode*/) {
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(platform::win::last_error_text("cannot create " + tmp.string()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(h, bytes.data() + done, n, &put, nullptr) || put == 0) {
      const auto err = platform::win::last_error_text("cannot write " + tmp.string());
      ::CloseHandle(h);
      ::DeleteFileW(tmp.c_str());
      return std::unexpected(err);
    }
    done += put;
  }
  if (!::FlushFileBuffers(h)) {
    const auto err = platform::win::last_error_text("cannot flush " + tmp.string());
    ::CloseHandle(h);
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(err);
  }
  ::CloseHandle(h);
  if (auto ok = platform::replace_file(tmp, path); !ok) {
    ::DeleteFileW(tmp.c_str());
    return ok;
  }
  return {};
}

namespace {

// Removes a file or a link (never what a link points to); missing is fine.
bool delete_entry(const fs::path& path, DWORD& err) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }
  // A link to a folder is removed as a folder entry; RemoveDirectoryW does not follow it.
  const bool ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
                      ? ::RemoveDirectoryW(path.c_str())
                      : ::DeleteFileW(path.c_str());
  err = ok ? ERROR_SUCCESS : ::GetLastError();
  return ok || err == ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::expected<void, std::string> write_new_file(const fs::path& part, std::string_view bytes, bool /*owner_exec*/) {
  DWORD err = 0;
  if (!delete_entry(part, err))
    return std::unexpected(platform::win::error_text("cannot replace '" + part.string() + "'", err));
  // CREATE_NEW: fails on anything that appeared meanwhile, a link included.
  HANDLE h = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(platform::win::last_error_text("cannot create '" + part.string() + "'"));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(h, bytes.data() + done, n, &put, nullptr) || put == 0) {
      const auto e = platform::win::last_error_text("cannot write '" + part.string() + "'");
      ::CloseHandle(h);
      return std::unexpected(e);
    }
    done += put;
  }
  if (!::CloseHandle(h)) return std::unexpected(platform::win::last_error_text("cannot write '" + part.string() + "'"));
  return {};
}

std::expected<NewFile, std::string> NewFile::create(const fs::path& path) {
  DWORD err = 0;
  if (!delete_entry(path, err))
    return std::unexpected(platform::win::error_text("cannot replace '" + path.string() + "'", err));
  return create_fresh(path);
}

std::expected<NewFile, std::string> NewFile::create_fresh(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(platform::win::last_error_text("cannot create '" + path.string() + "'"));
  NewFile file;
  file.path_ = path;
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  return file;
}

void NewFile::close_quietly() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::expected<void, std::string> NewFile::write(std::string_view bytes) {
  if (handle_ == -1) return std::unexpected("cannot write '" + path_.string() + "': the file is closed");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(h, bytes.data() + done, n, &put, nullptr) || put == 0)
      return std::unexpected(platform::win::last_error_text("cannot write '" + path_.string() + "'"));
    done += put;
  }
  return {};
}

std::expected<void, std::string> NewFile::finish(bool /*owner_exec*/) {
  if (handle_ == -1) return std::unexpected("cannot write '" + path_.string() + "': the file is closed");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  if (!::CloseHandle(h))
    return std::unexpected(platform::win::last_error_text("cannot write '" + path_.string() + "'"));
  return {};
}

std::expected<void, std::string> remove_entry(const fs::path& path) {
  DWORD err = 0;
  if (!delete_entry(path, err))
    return std::unexpected(platform::win::error_text("cannot replace '" + path.string() + "'", err));
  return {};
}

std::expected<void, std::string> move_over(const fs::path& from, const fs::path& to) {
  if (auto ok = platform::replace_file(from, to); !ok)
    return std::unexpected("cannot rename '" + from.string() + "' to '" + to.string() + "': " + ok.error());
  return {};
}

// The folder lives in the user's own temporary folder, which no other user can write to;
// it must be a real folder, not a link placed there.
std::expected<void, std::string> prepare_private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected("cannot create folder '" + dir.parent_path().string() + "': " + ec.message());
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected(platform::win::last_error_text("cannot create folder '" + dir.string() + "'"));
  const DWORD attrs = ::GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(platform::win::last_error_text("cannot inspect folder '" + dir.string() + "'"));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected("the download folder '" + dir.string() +
                           "' is not a private folder of this user; refusing to use it");
  return {};
}

bool file_names_follow_windows_rules() { return true; }

// A read-only view of the whole file. The file is opened without following a link and
// without write sharing, so its bytes cannot change while they are hashed and unpacked;
// the view keeps the file open after both handles are closed.
std::expected<MappedFile, std::string> MappedFile::open(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(platform::win::last_error_text("cannot open " + path.string()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(h);
    return std::unexpected("cannot read " + path.string() + ": not a regular file");
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  MappedFile file;
  file.size_ = static_cast<std::size_t>(size);
  if (size > 0) {
    HANDLE mapping = ::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
      const auto err = platform::win::last_error_text("cannot map " + path.string());
      ::CloseHandle(h);
      return std::unexpected(err);
    }
    void* p = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const DWORD err = p ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(mapping);
    if (!p) {
      ::CloseHandle(h);
      return std::unexpected(platform::win::error_text("cannot map " + path.string(), err));
    }
    file.data_ = p;
  }
  ::CloseHandle(h);
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::UnmapViewOfFile(data_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::UnmapViewOfFile(data_);
}

namespace {

std::vector<unsigned char> current_user_sid_bytes() {
  std::vector<unsigned char> out;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    out.assign(bytes, bytes + ::GetLengthSid(sid));
  }
  ::CloseHandle(token);
  return out;
}

// The accounts a folder may belong to, and the only ones that may write to it: this user
// and the system's own (local system, the administrators, the installer service).
class TrustedAccounts {
 public:
  TrustedAccounts() {
    user_ = current_user_sid_bytes();
    add_well_known(system_, WinLocalSystemSid);
    add_well_known(system_, WinBuiltinAdministratorsSid);
    // Entries for these stand for the owner, who is checked on its own.
    add_well_known(owner_stand_ins_, WinCreatorOwnerSid);
    add_well_known(owner_stand_ins_, WinCreatorOwnerRightsSid);
    PSID installer = nullptr;
    if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
      const auto* b = static_cast<const unsigned char*>(installer);
      system_.emplace_back(b, b + ::GetLengthSid(installer));
      ::LocalFree(installer);
    }
  }

  bool is_user(PSID sid) const { return same(sid, user_); }
  bool is_system(PSID sid) const {
    return std::any_of(system_.begin(), system_.end(), [&](const auto& s) { return same(sid, s); });
  }
  bool may_write(PSID sid) const {
    return is_user(sid) || is_system(sid) ||
           std::any_of(owner_stand_ins_.begin(), owner_stand_ins_.end(), [&](const auto& s) { return same(sid, s); });
  }

 private:
  static void add_well_known(std::vector<std::vector<unsigned char>>& to, WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> buf(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(buf.size());
    if (::CreateWellKnownSid(type, nullptr, buf.data(), &size)) {
      buf.resize(size);
      to.push_back(std::move(buf));
    }
  }
  static bool same(PSID sid, const std::vector<unsigned char>& other) {
    return !other.empty() && ::IsValidSid(sid) && ::EqualSid(sid, const_cast<unsigned char*>(other.data())) != 0;
  }

  std::vector<unsigned char> user_;
  std::vector<std::vector<unsigned char>> system_;
  std::vector<std::vector<unsigned char>> owner_stand_ins_;
};

}  // namespace

// A real folder (not a link), owned by this user or by the system, whose access list lets
// no other account add, remove or rename entries in it or change who may.
bool is_trusted_folder(const fs::path& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  static const TrustedAccounts accounts;
  bool trusted = owner && (accounts.is_user(owner) || accounts.is_system(owner)) && dacl;  // no list: anyone may
  constexpr ACCESS_MASK kWrites = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      trusted = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // (The callback form has the same layout; inherit-only entries do not apply to the folder.)
    if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) ||
        (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kWrites) && !accounts.may_write(sid)) trusted = false;
  }
  ::LocalFree(sd);
  return trusted;
}

}  // namespace vesko
