// The opener and the clipboard on Windows.
#pragma once

#include <filesystem>
#include <string>

#include "platform/desktop.h"

namespace vesko::platform {

// Opens http(s) addresses in the default browser and existing folders in the file
// manager (ShellExecuteW); anything else is refused, so no page can start a program.
class WindowsOpener final : public Opener {
 public:
  std::expected<void, std::string> open(const std::string& target) override;
};

// What the opener would do with `target`: a web address, a folder, or a refusal text.
enum class OpenKind { Web, Folder };
std::expected<OpenKind, std::string> classify_open_target(const std::string& target);

// Unicode text on the clipboard.
class WindowsClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(const std::string& text) override;
  // The clipboard's Unicode text (tests read back what was set).
  static std::expected<std::string, std::string> get_text();
};

}  // namespace vesko::platform
