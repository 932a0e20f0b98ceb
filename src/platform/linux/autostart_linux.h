// XDG autostart: $XDG_CONFIG_HOME/autostart/<id>.desktop (~/.config when unset).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace vesko {

class LinuxAutostart final : public Autostart {
 public:
  // `exec_args`: the program and its arguments as the entry starts them.
  LinuxAutostart(std::filesystem::path autostart_dir, std::string id, std::vector<std::string> exec_args);

  // The autostart folder of the environment (XDG_CONFIG_HOME, else HOME/.config).
  static std::filesystem::path default_dir();

  std::expected<void, std::string> set_enabled(bool enabled) override;
  bool enabled() const override;

  std::filesystem::path entry_path() const { return dir_ / (id_ + ".desktop"); }
  std::string entry_text() const;

 private:
  std::filesystem::path dir_;
  std::string id_;
  std::vector<std::string> exec_args_;
};

}  // namespace vesko
