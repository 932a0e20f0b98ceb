// Child processes on Linux: posix_spawn with piped standard streams.
//
// Every parent end of the pipes is close-on-exec, so no other child inherits it. Writing
// to a child that closed its input never raises SIGPIPE (the spawner ignores SIGPIPE for
// the process and writes report EPIPE as an error). An exit by signal N is reported as the
// exit code 128 + N, the shell's convention.
#pragma once

#include <memory>

#include "platform/process.h"

namespace vesko::platform {

class LinuxProcessSpawner : public ProcessSpawner {
 public:
  LinuxProcessSpawner();
  std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnOptions& options) override;
};

// Makes SIGPIPE harmless for the whole process (idempotent).
void ignore_sigpipe();

}  // namespace vesko::platform
