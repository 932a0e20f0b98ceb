// The trade engine process handle. (Filled in by the trade link work.)
#pragma once

namespace vesko {

class BackendHandle {
 public:
  BackendHandle() = default;
};

}  // namespace vesko
