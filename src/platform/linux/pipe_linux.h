// The engine pipe on Linux: the Windows name \\.\pipe\<name> maps to the Unix-domain
// socket <name> in the private per-user folder (owner-only, never the abstract namespace).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/pipe.h"

namespace vesko::platform {

// The folder must be a real folder (not a link) owned by this user with no group or
// other permission bits.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir);

// The socket path for a pipe name "\\.\pipe\<name>", where <name> is 1-64 characters of
// letters, digits, ".", "_" and "-" (no path separators).
std::expected<std::filesystem::path, std::string> pipe_socket_path(const std::filesystem::path& dir,
                                                                   const std::string& pipe_name);

// A stream over a connected socket; takes ownership of `fd`. Writes use MSG_NOSIGNAL.
std::unique_ptr<PipeStream> make_socket_stream(int fd);

class UnixSocketPipeConnector : public PipeConnector {
 public:
  explicit UnixSocketPipeConnector(std::filesystem::path private_dir) : dir_(std::move(private_dir)) {}
  // Connects after checking the folder, and accepts only a peer running as this user.
  std::expected<std::unique_ptr<PipeStream>, std::string> connect(const std::string& name) override;

 private:
  std::filesystem::path dir_;
};

}  // namespace vesko::platform
