// What the running system is, for the information commands.
#pragma once

#include <string_view>

namespace vesko {

// "win32" on Windows, "linux" on Linux.
std::string_view os_platform_name();

// This process's id.
int current_process_id();

}  // namespace vesko
