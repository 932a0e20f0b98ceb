// Shared helpers of the Windows layer's tests: the helper program next to the test binary.
#pragma once

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/paths_windows.h"
#include "platform/windows/process_windows.h"

namespace vesko::test {

// A known folder of the user, made if missing; empty when Windows names none.
inline std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  if (::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &folder) != S_OK) return {};
  std::filesystem::path p(folder);
  ::CoTaskMemFree(folder);
  return p;
}

// Polls `cond` until it holds or `limit` passes.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    ::Sleep(20);
  }
  return cond();
}

inline std::filesystem::path helper_path() {
  return platform::WindowsPaths().executable_path()->parent_path() / VESKO_WIN_HELPER;
}

inline std::unique_ptr<platform::ChildProcess> spawn_helper(std::vector<std::string> args,
                                                            std::filesystem::path program = helper_path()) {
  platform::WindowsProcessSpawner spawner;
  platform::SpawnOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  auto child = spawner.spawn(o);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// Everything the child writes to standard output, up to its end.
inline std::string read_all_stdout(platform::ChildProcess& child) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = child.read_stdout(buf, sizeof(buf));
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// One line of standard output, without its line end.
inline std::string read_line(platform::ChildProcess& child) {
  std::string line;
  char c;
  while (true) {
    auto n = child.read_stdout(&c, 1);
    if (!n || *n == 0 || c == '\n') break;
    if (c != '\r') line.push_back(c);
  }
  return line;
}

inline std::optional<int> wait_exit(platform::ChildProcess& child, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (auto code = child.try_wait()) return code;
    ::Sleep(10);
  }
  return std::nullopt;
}

// A running program whose standard error is read on (and kept) as it comes,
// so that its log lines never fill the pipe.
class RunningProgram {
 public:
  RunningProgram(std::filesystem::path program, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::string>> env) {
    platform::WindowsProcessSpawner spawner;
    platform::SpawnOptions o;
    o.program = std::move(program);
    o.args = std::move(args);
    o.extra_env = std::move(env);
    auto child = spawner.spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        auto n = child_->read_stderr(buf, sizeof buf);
        if (!n || *n == 0) break;
        std::lock_guard lk(mu_);
        err_.append(buf, *n);
      }
    });
  }
  ~RunningProgram() {
    if (!child_->try_wait()) (void)child_->terminate();
    if (reader_.joinable()) reader_.join();
  }
  platform::ChildProcess& child() { return *child_; }
  // What the program has written to standard error so far.
  std::string errors() {
    std::lock_guard lk(mu_);
    return err_;
  }
  // Everything it wrote, once it has ended (the stream is read to its end).
  std::string all_errors() {
    if (reader_.joinable()) reader_.join();
    return errors();
  }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::thread reader_;
  std::mutex mu_;
  std::string err_;
};

// A folder of its own below the system temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("vesko-wintest-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

}  // namespace vesko::test
