// Ends the process at once for a broken invariant of set-up: the message on standard
// error, then exit code 1. Nothing is torn down.
#pragma once

#include <string_view>

namespace vesko {

[[noreturn]] void end_process(std::string_view message);

}  // namespace vesko
