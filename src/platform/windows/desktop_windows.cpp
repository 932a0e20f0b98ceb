/*
 * Decides what may be opened on the desktop, and moves text to and from the clipboard. A target is
 * first sorted into web address, existing folder or refusal, and only an accepted one reaches
 * ShellExecuteW, with the verb chosen by its kind. Both clipboard directions take the clipboard
 * through one retrying helper and close it again before they return.
 */
#include "platform/windows/desktop_windows.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "common/win_text.h"

namespace vesko::platform {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  // tolower is undefined for negative values, so a char above 0x7F has to pass through unsigned
  // char.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::expected<OpenKind, std::string> classify_open_target(const std::string& target) {
  if (target.empty()) return std::unexpected("nothing to open");
  if (starts_with_nocase(target, "http://") || starts_with_nocase(target, "https://")) {
    const bool clean = std::none_of(target.begin(), target.end(), [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"';
    });
    const auto host_start = target.find("//") + 2;
    if (!clean || host_start >= target.size() || target[host_start] == '/')
      return std::unexpected("not a valid web address: " + target);
    return OpenKind::Web;
  }
  const std::wstring w = win::widen(target);
  // Only absolute local folders: no device paths, no network shares, no relative names.
  const bool absolute = w.size() >= 3 && std::iswalpha(w[0]) && w[1] == L':' && (w[2] == L'\\' || w[2] == L'/');
  if (absolute) {
    // The path must exist and be a directory. A path to a file, a program included, falls through
    // to the refusal below.
    const DWORD attrs = ::GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return OpenKind::Folder;
  }
  return std::unexpected("only web addresses and existing folders can be opened: " + target);
}

std::expected<void, std::string> WindowsOpener::open(const std::string& target) {
  auto kind = classify_open_target(target);
  if (!kind) return std::unexpected(kind.error());
  const std::wstring w = win::widen(target);
  const auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, *kind == OpenKind::Folder ? L"explore" : L"open",
                                                            w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW signals success with a value above 32; smaller values are error codes, not a
  // real instance handle.
  if (rc <= 32) return std::unexpected(win::error_text("cannot open " + target, static_cast<unsigned long>(rc)));
  return {};
}

namespace {

// The clipboard belongs to one window at a time; another program may hold it briefly.
bool open_clipboard() {
  // Up to 20 tries with 25 ms between them, so a clipboard that stays held blocks the caller for
  // about half a second.
  for (int i = 0; i < 20; ++i) {
    if (::OpenClipboard(nullptr)) return true;
    ::Sleep(25);
  }
  return false;
}

}  // namespace

std::expected<void, std::string> WindowsClipboard::set_text(const std::string& text) {
  const std::wstring w = win::widen(text);
  // SetClipboardData needs movable memory, and CF_UNICODETEXT ends at a NUL, hence the extra
  // character.
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  if (!mem) return std::unexpected(win::last_error_text("cannot copy to the clipboard"));
  auto* p = static_cast<wchar_t*>(::GlobalLock(mem));
  std::copy(w.begin(), w.end(), p);
  p[w.size()] = L'\0';
  ::GlobalUnlock(mem);
  if (!open_clipboard()) {
    ::GlobalFree(mem);
    return std::unexpected(win::last_error_text("the clipboard is in use"));
  }
  ::EmptyClipboard();
  if (!::SetClipboardData(CF_UNICODETEXT, mem)) {
    // The text is taken first, since the two calls below may overwrite the last error. After a
    // failed SetClipboardData the memory is still ours to free.
    const auto err = win::last_error_text("cannot copy to the clipboard");
    ::CloseClipboard();
    ::GlobalFree(mem);
    return std::unexpected(err);
  }
  ::CloseClipboard();  // the clipboard owns `mem` now
  return {};
}

std::expected<std::string, std::string> WindowsClipboard::get_text() {
  if (!open_clipboard()) return std::unexpected(win::last_error_text("the clipboard is in use"));
  std::string out;
  // A clipboard without Unicode text gives an empty string, not an error. The handle stays the
  // clipboard's, so it is unlocked but not freed.
  if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(::GlobalLock(h))) {
      out = win::narrow(p);
      ::GlobalUnlock(h);
    }
  }
  ::CloseClipboard();
  return out;
}

}  // namespace vesko::platform
