// A file's permission bits, where the platform has them.
#pragma once

#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#endif

namespace vesko::test {

// The permission bits of `path` (rwx, set-id and sticky); nullopt on Windows, whose files
// carry no such bits.
inline std::optional<unsigned> permission_bits(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777u;
#endif
}

// Lets every account create entries in the folder `path` (others' write bit; on Windows an
// entry for Everyone in its access list). False when the system refused.
inline bool open_folder_to_everyone(const std::filesystem::path& path) {
#ifdef _WIN32
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
    return false;
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = FILE_GENERIC_READ | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  wchar_t everyone[] = L"EVERYONE";
  entry.Trustee.ptstrName = everyone;
  PACL new_dacl = nullptr;
  bool ok = ::SetEntriesInAclW(1, &entry, old_dacl, &new_dacl) == ERROR_SUCCESS;
  if (ok)
    ok = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, new_dacl, nullptr) == ERROR_SUCCESS;
  if (new_dacl) ::LocalFree(new_dacl);
  ::LocalFree(sd);
  return ok;
#else
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::others_write, std::filesystem::perm_options::add, ec);
  return !ec;
#endif
}

}  // namespace vesko::test
