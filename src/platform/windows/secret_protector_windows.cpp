/*
 * Seals and opens byte strings with the Windows data protection calls. Both directions wrap the
 * input in a DATA_BLOB without copying it, forbid any prompt, and pass the system's output through
 * take_blob, which turns it into an owned Bytes.
 */
#include "platform/windows/secret_protector_windows.h"

#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include "common/win_text.h"

namespace vesko::platform {

namespace {

// The blob DPAPI hands back: copied out, wiped and freed.
Bytes take_blob(DATA_BLOB& blob) {
  // The copy has to come first, since the system's buffer is zeroed and released right after it.
  Bytes out(blob.pbData, blob.pbData + blob.cbData);
  ::SecureZeroMemory(blob.pbData, blob.cbData);
  ::LocalFree(blob.pbData);
  return out;
}

}  // namespace

std::expected<Bytes, std::string> WindowsSecretProtector::protect(const Bytes& plain) {
  // The const_cast only satisfies the API's type; the input blob is read, not written.
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"VESKO", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::unexpected(win::last_error_text("encryption failed"));
  return take_blob(out);
}

std::expected<Bytes, std::string> WindowsSecretProtector::unprotect(const Bytes& sealed) {
  // Empty input gets its own error here and never reaches the system call.
  if (sealed.empty()) return std::unexpected("sealed value too short");
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::unexpected(win::last_error_text("sealed value does not open for this user"));
  return take_blob(out);
}

}  // namespace vesko::platform
