// Small desktop services: pointer position, opener, URL scheme, single instance, clipboard.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesko::platform {

struct PointerPosition {
  int x = 0;  // physical pixels, screen coordinates
  int y = 0;
};

class PointerSource {
 public:
  virtual ~PointerSource() = default;
  virtual std::optional<PointerPosition> position() = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL or a folder in the system's default handler.
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
};

class UrlSchemeRegistrar {
 public:
  virtual ~UrlSchemeRegistrar() = default;
  // Registers `scheme` for the current user so the system opens its URLs with this
  // executable; `description` is the registry text on Windows.
  virtual std::expected<void, std::string> register_scheme(const std::string& scheme,
                                                           const std::string& description) = 0;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when this process is the first instance; otherwise the arguments were handed to
  // the running instance and the caller ends with exit code 0.
  virtual std::expected<bool, std::string> acquire(const std::vector<std::string>& args) = 0;
  // Called (on the main thread) with each later launch's arguments.
  virtual void on_second_launch(std::function<void(std::vector<std::string>)> callback) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
};

}  // namespace vesko::platform
