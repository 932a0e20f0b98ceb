#include "common/os_info.h"

namespace vesko {

std::string_view os_platform_name() { return "linux"; }

}  // namespace vesko
