// The commands of the application shell itself: the calling window's title-bar
// operations, the dashboard zoom, the application's identity, the game client check,
// the app log view and the capture commands that are present for the pages but inactive.
// The commands of features that are not built yet are registered here as pending.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_log.h"
#include "common/command_registry.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/window_host.h"

namespace vesko::commands {

// The image name the game client runs under.
inline constexpr std::string_view kGameProcessName = "RobloxPlayerBeta.exe";

// The app log as copy_logs puts it on the clipboard: one line per entry, oldest first,
// "<UTC time> [<level>] <source>: <message>".
std::string format_log_lines(const std::vector<LogEntry>& entries);

class ShellCommands {
 public:
  // `clipboard` and `probe` may be null (copy_logs then fails, the game check answers false).
  ShellCommands(platform::WindowHost& windows, platform::Clipboard* clipboard, platform::ProcessProbe* probe,
                std::shared_ptr<AppLog> log, std::string app_version);

  void register_commands(CommandRegistry& registry);

 private:
  platform::WindowHost& windows_;
  platform::Clipboard* clipboard_;
  platform::ProcessProbe* probe_;
  std::shared_ptr<AppLog> log_;
  std::string app_version_;
};

}  // namespace vesko::commands
