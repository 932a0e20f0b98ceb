/*
 * Gives a fixed platform name and the id from GetCurrentProcessId.
 */
#include "common/os_info.h"

#include <windows.h>

namespace vesko {

std::string_view os_platform_name() { return "win32"; }

int current_process_id() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace vesko
