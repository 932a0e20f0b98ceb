// Typed command arguments from a JSON object, read by the one argument reader; a read
// error fails the test and gives the struct's defaults.
#pragma once

#include <gtest/gtest.h>

#include "common/command_args.h"

namespace vesko::test {

template <class Args>
Args read_args(const Json& args, std::string_view command = "test") {
  auto r = Args::read(ArgReader(args, command));
  if (!r) {
    ADD_FAILURE() << r.error();
    return Args{};
  }
  return *r;
}

}  // namespace vesko::test
