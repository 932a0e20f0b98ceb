// One running instance per user: a per-user named mutex, and a per-user named pipe over
// which a later start hands its arguments to the running instance. Both are open to the
// current user only.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

namespace vesko::platform {

class WindowsSingleInstance final : public SingleInstance {
 public:
  // `name` identifies the application (its identifier); `post` runs a callback on the main
  // thread (by default the callback runs on the listener thread).
  using Post = std::function<void(std::function<void()>)>;
  explicit WindowsSingleInstance(std::string name, Post post = {});
  ~WindowsSingleInstance() override;

  std::expected<bool, std::string> acquire(const std::vector<std::string>& args) override;
  void on_second_launch(std::function<void(std::vector<std::string>)> callback) override;

  // The object names, for tests: "Local\<name>-<user SID>" and "\\.\pipe\<name>-<SID>".
  std::wstring mutex_name() const;
  std::wstring pipe_name() const;

 private:
  void listen();
  void deliver(std::vector<std::string> args);

  std::string name_;
  std::wstring sid_;
  Post post_;
  void* mutex_ = nullptr;
  void* stop_event_ = nullptr;
  std::thread listener_;
  std::mutex cb_mu_;
  std::function<void(std::vector<std::string>)> callback_;
  std::vector<std::vector<std::string>> pending_;
};

// The argument message: for each argument a 4-byte little-endian length and its UTF-8
// bytes. decode returns nullopt for a damaged message.
std::string encode_instance_args(const std::vector<std::string>& args);
std::optional<std::vector<std::string>> decode_instance_args(std::string_view bytes);

// The current user's SID as text ("S-1-5-21-..."), empty when it cannot be read.
std::wstring current_user_sid();

}  // namespace vesko::platform
