/*
 * Gives a fixed platform name and the id from getpid.
 */
#include "common/os_info.h"

#include <unistd.h>

namespace vesko {

std::string_view os_platform_name() { return "linux"; }

int current_process_id() { return static_cast<int>(::getpid()); }

}  // namespace vesko
