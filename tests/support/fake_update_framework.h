// A scripted update framework and installer launcher for tests. The framework answers
// each step (create, check, download, apply) from its script, can throw in one of them,
// reports scripted download percentages and calls `before` ahead of every step so a test
// can hold a phase on screen. Thread-safe for one update at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer_launcher.h"
#include "platform/update_framework.h"

namespace vesko::test {

struct FrameworkScript {
  std::expected<void, std::string> create = {};
  std::expected<std::optional<platform::UpdateRelease>, std::string> check = std::nullopt;
  std::expected<void, std::string> download = {};
  std::expected<void, std::string> apply = {};
  // "create", "check", "download" or "apply": that step throws std::runtime_error(throw_text).
  std::string throw_in;
  std::string throw_text = "scripted crash";
  std::vector<int> progress;
  // Called with the step's name before it runs.
  std::function<void(std::string_view step)> before;

  // Fluent forms for tables of scripts.
  FrameworkScript& offer(std::string version) {
    check = platform::UpdateRelease{std::move(version), ""};
    return *this;
  }
  FrameworkScript& fail(std::string_view step, std::string text) {
    if (step == "create") create = std::unexpected(text);
    if (step == "check") check = std::unexpected(text);
    if (step == "download") download = std::unexpected(text);
    if (step == "apply") apply = std::unexpected(text);
    return *this;
  }
  FrameworkScript& throw_at(std::string step, std::string text) {
    throw_in = std::move(step);
    throw_text = std::move(text);
    return *this;
  }
  FrameworkScript& report(std::vector<int> percents) {
    progress = std::move(percents);
    return *this;
  }
};
using Script = FrameworkScript;

class ScriptedUpdateFramework : public platform::UpdateFramework {
 public:
  explicit ScriptedUpdateFramework(FrameworkScript script = {})
      : script_(std::make_shared<FrameworkScript>(std::move(script))) {}

  void set_script(FrameworkScript script) {
    std::lock_guard lk(mu_);
    script_ = std::make_shared<FrameworkScript>(std::move(script));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::string feed_url() const {
    std::lock_guard lk(mu_);
    return feed_url_;
  }

  HookOutcome run_startup_hooks(const std::vector<std::string>&,
                                const std::function<void(const std::string&)>&) override {
    return HookOutcome::Continue;
  }
  bool is_installed() const override { return true; }

  std::expected<std::unique_ptr<platform::UpdateManager>, std::string> create_manager(const std::string& url) override {
    std::shared_ptr<FrameworkScript> s;
    {
      std::lock_guard lk(mu_);
      feed_url_ = url;
      s = script_;
    }
    step(*s, "create");
    if (!s->create) return std::unexpected(s->create.error());
    return std::make_unique<Manager>(*this, s);
  }

 private:
  class Manager : public platform::UpdateManager {
   public:
    Manager(ScriptedUpdateFramework& owner, std::shared_ptr<FrameworkScript> s) : owner_(owner), s_(std::move(s)) {}
    std::expected<std::optional<platform::UpdateRelease>, std::string> check() override {
      owner_.step(*s_, "check");
      return s_->check;
    }
    std::expected<void, std::string> download(
        const platform::UpdateRelease&,
        const std::function<void(std::uint64_t received, std::uint64_t total)>& progress) override {
      owner_.step(*s_, "download");
      // A scripted percentage p arrives as p bytes of a 100-byte package.
      for (int p : s_->progress) progress(static_cast<std::uint64_t>(std::max(p, 0)), 100);
      return s_->download;
    }
    std::expected<void, std::string> apply_and_restart(const platform::UpdateRelease&) override {
      owner_.step(*s_, "apply");
      return s_->apply;
    }

   private:
    ScriptedUpdateFramework& owner_;
    std::shared_ptr<FrameworkScript> s_;
  };

  void step(const FrameworkScript& s, std::string_view name) {
    {
      std::lock_guard lk(mu_);
      calls_.emplace_back(name);
    }
    if (s.before) s.before(name);
    if (s.throw_in == name) throw std::runtime_error(s.throw_text);
  }

  mutable std::mutex mu_;
  std::shared_ptr<FrameworkScript> script_;
  std::vector<std::string> calls_;
  std::string feed_url_;
};

// Records what would have been started; the exit request only counts.
class FakeInstallerLauncher : public platform::InstallerLauncher {
 public:
  std::expected<void, std::string> result = {};

  struct Launch {
    std::filesystem::path installer;
    std::vector<std::string> args;
    bool file_existed = false;
  };

  std::expected<void, std::string> launch_detached(const std::filesystem::path& installer,
                                                   const std::vector<std::string>& args) override {
    std::lock_guard lk(mu_);
    launches_.push_back({installer, args, std::filesystem::exists(installer)});
    return result;
  }
  void exit_application() override {
    std::lock_guard lk(mu_);
    ++exits_;
  }
  std::vector<Launch> launches() const {
    std::lock_guard lk(mu_);
    return launches_;
  }
  int exits() const {
    std::lock_guard lk(mu_);
    return exits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Launch> launches_;
  int exits_ = 0;
};

}  // namespace vesko::test
