// A named step of the set-up sequence. Each module contributes its steps under the names
// of the fixed start order (src/app/setup_sequence.h); the composition root runs them in
// that order, whatever order they were contributed in.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesko {

struct SetupError {
  // True for a broken invariant: the caller ends the process with `message`.
  // False: the set-up step's error, handed back to the shell.
  bool fatal = false;
  std::string message;
};

using StartResult = std::expected<void, SetupError>;

struct StartStep {
  std::string name;
  std::function<StartResult()> run;

  // A step from a function that returns nothing (it cannot fail) or a StartResult.
  template <class Fn>
  static StartStep of(std::string name, Fn fn) {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
      return StartStep{std::move(name), [fn = std::move(fn)]() mutable -> StartResult {
                         fn();
                         return {};
                       }};
    } else {
      return StartStep{std::move(name), std::function<StartResult()>(std::move(fn))};
    }
  }
};

using StartSteps = std::vector<StartStep>;

}  // namespace vesko
