// The engine pipe on Windows: a named-pipe client that accepts the pipe only when its
// server is the engine process this app started.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/pipe.h"

namespace vesko::platform {

// Whether `name` is "\\.\pipe\<n>" with <n> 1-64 letters, digits, ".", "_" or "-".
bool valid_pipe_name(const std::string& name);

class NamedPipeConnector final : public PipeConnector {
 public:
  // The process id the pipe's server must have (the engine this app started), or nullopt
  // when no engine runs; asked at each connect.
  using ExpectedServer = std::function<std::optional<unsigned long>()>;
  explicit NamedPipeConnector(ExpectedServer expected_server) : expected_(std::move(expected_server)) {}

  // Opens the pipe (waiting briefly while every instance is busy) and checks its server
  // with GetNamedPipeServerProcessId. Reads and writes may run on two threads at once.
  std::expected<std::unique_ptr<PipeStream>, std::string> connect(const std::string& name) override;

 private:
  ExpectedServer expected_;
};

// A stream over an open pipe handle opened for overlapped I/O; takes ownership of it.
std::unique_ptr<PipeStream> make_named_pipe_stream(void* handle);

}  // namespace vesko::platform
