/*
 * Checks LinuxAutostart against real files in a temporary folder named after the process id: the
 * exact text of the desktop entry, switching it on and off repeatedly, and the error when its
 * folder cannot be created.
 */
#include "platform/linux/autostart_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LinuxAutostart, WritesTheEntryWhenOnAndRemovesItWhenOff) {
  const fs::path dir = fs::temp_directory_path() / ("vesko-autostart-" + std::to_string(::getpid())) / "autostart";
  fs::remove_all(dir.parent_path());
  // The arguments cover a space, quotes, a dollar sign and a percent sign. In the Exec line a
  // quote or dollar gets two backslashes, one for the quoting and one for the file's string
  // escaping, and % becomes %% because a single one starts a field code.
  vesko::LinuxAutostart a(dir, "com.vesko.overlay", {"/opt/ve sko/vesko", "--from=\"x\"$HOME", "100%"});
  EXPECT_FALSE(a.enabled());
  ASSERT_TRUE(a.set_enabled(true).has_value());
  EXPECT_TRUE(a.enabled());
  const std::string text = read(dir / "com.vesko.overlay.desktop");
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=VESKO\n"
            "Comment=Start when you log in\n"
            "Exec=\"/opt/ve sko/vesko\" \"--from=\\\\\"x\\\\\"\\\\$HOME\" \"100%%\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Written again unchanged; then removed, and removing twice is fine.
  ASSERT_TRUE(a.set_enabled(true).has_value());
  EXPECT_EQ(read(dir / "com.vesko.overlay.desktop"), text);
  ASSERT_TRUE(a.set_enabled(false).has_value());
  EXPECT_FALSE(fs::exists(dir / "com.vesko.overlay.desktop"));
  ASSERT_TRUE(a.set_enabled(false).has_value());
  fs::remove_all(dir.parent_path());
}

TEST(LinuxAutostart, AFolderThatCannotBeMadeIsAnError) {
  const fs::path base = fs::temp_directory_path() / ("vesko-autostart-file-" + std::to_string(::getpid()));
  fs::remove_all(base);
  // The temporary stream closes at the end of this statement. A regular file now stands where the
  // parent folder would be, so creating "autostart" below it must fail.
  std::ofstream(base) << "a file, not a folder";
  vesko::LinuxAutostart a(base / "autostart", "id", {"/bin/true"});
  auto r = a.set_enabled(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("could not create"), std::string::npos);
  fs::remove_all(base);
}

}  // namespace
