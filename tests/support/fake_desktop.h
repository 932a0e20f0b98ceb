// Fakes of the small desktop services: pointer position, clipboard, opener and the
// process probe. Thread-safe where a test's worker threads may reach them.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/process.h"

namespace vesko::test {

class FakePointer : public platform::PointerSource {
 public:
  void set(std::optional<platform::PointerPosition> p) {
    std::lock_guard lk(mu_);
    pos_ = p;
  }
  std::optional<platform::PointerPosition> position() override {
    std::lock_guard lk(mu_);
    return pos_;
  }

 private:
  std::mutex mu_;
  std::optional<platform::PointerPosition> pos_;
};

class FakeClipboard : public platform::Clipboard {
 public:
  std::optional<std::string> error;  // when set, set_text fails with it
  std::vector<std::string> texts;
  std::expected<void, std::string> set_text(const std::string& text) override {
    if (error) return std::unexpected(*error);
    texts.push_back(text);
    return {};
  }
};

class FakeOpener : public platform::Opener {
 public:
  std::optional<std::string> error;
  // The error names the target first, as the desktop's opener does ("cannot open <target>: ...").
  bool error_naming_target = false;
  std::vector<std::string> opened;
  std::expected<void, std::string> open(const std::string& target) override {
    opened.push_back(target);
    if (error && error_naming_target) return std::unexpected("cannot open " + target + ": " + *error);
    if (error) return std::unexpected(*error);
    return {};
  }
};

class FakeProcessProbe : public platform::ProcessProbe {
 public:
  std::expected<bool, std::string> answer = false;
  std::vector<std::string> asked;
  std::expected<bool, std::string> is_running(const std::string& image_name) override {
    asked.push_back(image_name);
    return answer;
  }
};

}  // namespace vesko::test
