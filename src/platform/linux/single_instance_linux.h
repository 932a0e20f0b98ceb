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
//
// With an application id (a D-Bus name, "com.vesko.overlay"), the first process also owns
// that name on the session bus and serves the freedesktop org.freedesktop.Application
// interface at its object path, so a desktop that starts the D-Bus activatable entry hands
// URLs over as a method call (Open) and they never become any process's arguments. Open's
// URLs reach the callback as a later launch's arguments with an empty program path;
// Activate as a launch without arguments.
class LinuxSingleInstance final : public SingleInstance {
 public:
  LinuxSingleInstance(std::filesystem::path private_dir, std::string name, std::string app_id = {});
  ~LinuxSingleInstance() override;
  std::expected<bool, std::string> acquire(const std::vector<std::string>& args) override;
  // Each later launch's arguments reach the callback on the main (GLib) loop.
  void on_second_launch(std::function<void(std::vector<std::string>)> callback) override;

  std::filesystem::path socket_path() const { return dir_ / name_; }

 private:
  void start_watch();
  void handle_client();
  void own_bus_name();
  // A hand-over from either side, to the callback.
  void deliver(std::vector<std::string> args);
  friend struct InstanceBus;

  std::filesystem::path dir_;
  std::string name_;
  std::string app_id_;
  unsigned owner_ = 0;         // the bus name request
  unsigned registration_ = 0;  // the exported object
  void* bus_ = nullptr;        // the GDBusConnection it is exported on
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::function<void(std::vector<std::string>)> callback_;
};

}  // namespace vesko::platform
