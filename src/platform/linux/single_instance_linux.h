// One running core per user on Linux: a Unix socket in the private per-user folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace vesko::platform {

// The first process listens; a later one connects, hands over its arguments (a JSON array
// of texts) and is told to end. Only peers of the same user are accepted.
class LinuxSingleInstance final : public SingleInstance {
 public:
  LinuxSingleInstance(std::filesystem::path private_dir, std::string name);
  ~LinuxSingleInstance() override;
  std::expected<bool, std::string> acquire(const std::vector<std::string>& args) override;
  // Each later launch's arguments reach the callback on the main (GLib) loop.
  void on_second_launch(std::function<void(std::vector<std::string>)> callback) override;

  std::filesystem::path socket_path() const { return dir_ / name_; }

 private:
  void start_watch();
  void handle_client();

  std::filesystem::path dir_;
  std::string name_;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::function<void(std::vector<std::string>)> callback_;
};

}  // namespace vesko::platform
