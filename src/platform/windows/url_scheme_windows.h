// The sign-in URL scheme and the autostart entry on Windows: per-user registry keys.
#pragma once

#include <filesystem>
#include <string>

#include "platform/desktop.h"

namespace vesko::platform {

class WindowsUrlSchemeRegistrar final : public UrlSchemeRegistrar {
 public:
  // `classes_key` is the per-user classes key below HKEY_CURRENT_USER (tests pass their own).
  explicit WindowsUrlSchemeRegistrar(std::filesystem::path executable, std::wstring classes_key = L"Software\\Classes")
      : executable_(std::move(executable)), classes_(std::move(classes_key)) {}

  // Writes (again, on every start) <classes>\<scheme> with the default value
  // "URL:<description>", an empty "URL Protocol", DefaultIcon and shell\open\command
  // ("<exe>" "%1"). The scheme is 1-32 lower-case letters, digits, "+", "-" or ".".
  std::expected<void, std::string> register_scheme(const std::string& scheme, const std::string& description) override;

 private:
  std::filesystem::path executable_;
  std::wstring classes_;
};

// Start with the user's session: one value under the per-user Run key.
class WindowsAutostart {
 public:
  WindowsAutostart(std::wstring value_name, std::filesystem::path executable,
                   std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run")
      : name_(std::move(value_name)), executable_(std::move(executable)), key_(std::move(run_key)) {}

  std::expected<void, std::string> set_enabled(bool enabled);
  // True when the value exists and names this executable.
  std::expected<bool, std::string> is_enabled() const;
  std::wstring command() const;

 private:
  std::wstring name_;
  std::filesystem::path executable_;
  std::wstring key_;
};

}  // namespace vesko::platform
