// Child processes on Windows: CreateProcessW without a console window, the three standard
// streams on anonymous pipes, and no other handle inherited (an explicit handle list).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace vesko::platform {

class WindowsProcessSpawner : public ProcessSpawner {
 public:
  std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnOptions& options) override;
};

// One argument quoted by the rules the C runtime and CommandLineToArgvW use to split a
// command line: bare when it holds no space, tab, newline or quote and is not empty;
// otherwise in quotes, with backslashes doubled before a quote and at the end.
std::wstring quote_windows_argument(const std::wstring& arg);
// The whole command line: the program, then each argument, separated by one space.
std::wstring build_command_line(const std::wstring& program, const std::vector<std::wstring>& args);
// The inherited environment with `extra` added or replacing (names compare without case,
// as Windows does), as a sorted, double-NUL-terminated block for CreateProcessW.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace vesko::platform
