// A duplex local byte stream by pipe name.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vesko::platform {

class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // Blocking read; 0 at end of stream.
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t len) = 0;
  // Writes all bytes; never raises SIGPIPE.
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
  virtual void shutdown() = 0;
};

class PipeConnector {
 public:
  virtual ~PipeConnector() = default;
  // `name` is the Windows form \\.\pipe\<name>; other platforms map it to their own.
  virtual std::expected<std::unique_ptr<PipeStream>, std::string> connect(const std::string& name) = 0;
};

}  // namespace vesko::platform
