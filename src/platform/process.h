// Child processes with piped standard streams.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesko::platform {

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  // Writes to the child's standard input; never raises SIGPIPE.
  virtual std::expected<void, std::string> write_stdin(std::string_view bytes) = 0;
  virtual void close_stdin() = 0;
  // Reads from standard output / error; 0 bytes at end of stream. Blocking.
  virtual std::expected<std::size_t, std::string> read_stdout(char* buf, std::size_t len) = 0;
  virtual std::expected<std::size_t, std::string> read_stderr(char* buf, std::size_t len) = 0;
  // The exit code once the child has ended (a signal N maps to 128 + N).
  virtual std::optional<int> try_wait() = 0;
  // Ends the child at once and reaps it.
  virtual std::expected<void, std::string> terminate() = 0;
};

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> extra_env;
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  virtual std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnOptions& options) = 0;
};

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  // Whether a process whose executable or command name is `image_name` is running.
  virtual std::expected<bool, std::string> is_running(const std::string& image_name) = 0;
};

}  // namespace vesko::platform
