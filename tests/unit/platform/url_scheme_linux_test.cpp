/*
 * Checks how a Linux desktop is told to open a URL scheme with this program. Two helpers are
 * tested as text in, text out: one quotes a path for an Exec line, the other edits the content of
 * a mimeapps list. The registrar tests then go through real files: register_scheme writes a
 * desktop entry and the default association, and both are read back. Its data and config folders
 * lie inside a TempDir, so the associations of the user running the tests stay untouched.
 */
#include "platform/linux/url_scheme_linux.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "support/temp_dir.h"

namespace vesko::platform {
namespace {

TEST(DesktopExecQuote, EscapesWhatTheLauncherInterprets) {
  EXPECT_EQ(desktop_exec_quote("/opt/vesko/vesko"), "\"/opt/vesko/vesko\"");
  // Without the C++ escapes the input ends in z\w%u. Dollar, backtick, quote and backslash each
  // gain a backslash, but % is doubled, since a lone %u is a field code the launcher replaces. The
  // space needs only the outer quotes.
  EXPECT_EQ(desktop_exec_quote("/home/a b/$x`y\"z\\w%u"), "\"/home/a b/\\$x\\`y\\\"z\\\\w%%u\"");
}

TEST(SetDefaultApplication, Table) {
  const std::string m = "x-scheme-handler/vesko-auth";
  // Both members hold the whole file text, so line order and blank lines count too: a missing
  // group is appended after one blank line, but empty input gets no blank line in front.
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/vesko-auth=v.desktop\n"},
      {"[Default Applications]\ntext/plain=ed.desktop\n",
       "[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/vesko-auth=v.desktop\n"},
      // An older registration is replaced in place; other groups and lines stay.
      {"[Added Associations]\nx-scheme-handler/vesko-auth=old.desktop\n[Default Applications]\n"
       "x-scheme-handler/vesko-auth=old.desktop\ntext/plain=ed.desktop\n",
       "[Added Associations]\nx-scheme-handler/vesko-auth=old.desktop\n[Default Applications]\n"
       "x-scheme-handler/vesko-auth=v.desktop\ntext/plain=ed.desktop\n"},
      // The entry goes into the group even when another group follows it.
      {"[Default Applications]\ntext/plain=ed.desktop\n[Removed Associations]\na=b\n",
       "[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/vesko-auth=v.desktop\n"
       "[Removed Associations]\na=b\n"},
      {"[Added Associations]\na=b\n",
       "[Added Associations]\na=b\n\n[Default Applications]\n"
       "x-scheme-handler/vesko-auth=v.desktop\n"},
      // A similar type is not touched.
      {"[Default Applications]\nx-scheme-handler/vesko-authx=o.desktop\n",
       "[Default Applications]\nx-scheme-handler/vesko-authx=o.desktop\nx-scheme-handler/vesko-auth=v.desktop\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_default_application(c.before, m, "v.desktop"), c.after) << c.before;
}

TEST(LinuxUrlSchemeRegistrar, WritesTheEntryAndTheDefaultAgainOnEveryStart) {
  test::TempDir dir;
  LinuxUrlSchemeRegistrar reg(dir.path() / "data", dir.path() / "config", "/opt/ve sko/vesko");
  ASSERT_TRUE(reg.register_scheme("vesko-auth", "URL:com.vesko.overlay protocol"));
  const auto entry = read_file(reg.desktop_file("vesko-auth"));
  ASSERT_TRUE(entry);
  // The path is quoted because of its space, while %u stays outside the quotes and undoubled so
  // that the launcher puts the URL there.
  EXPECT_NE(entry->find("Exec=\"/opt/ve sko/vesko\" %u\n"), std::string::npos);
  EXPECT_NE(entry->find("MimeType=x-scheme-handler/vesko-auth;\n"), std::string::npos);
  EXPECT_NE(entry->find("Comment=URL:com.vesko.overlay protocol\n"), std::string::npos);
  EXPECT_EQ(*read_file(reg.mimeapps_file()),
            "[Default Applications]\nx-scheme-handler/vesko-auth=vesko-auth-handler.desktop\n");

  // A moved executable is written again; the user's other associations stay.
  ASSERT_TRUE(write_file_atomic(reg.mimeapps_file(),
                                "[Default Applications]\ntext/plain=ed.desktop\n"
                                "x-scheme-handler/vesko-auth=other.desktop\n"));
  // Shares both folders with the first registrar, so it has to overwrite the existing entry.
  LinuxUrlSchemeRegistrar moved(dir.path() / "data", dir.path() / "config", "/usr/bin/vesko");
  ASSERT_TRUE(moved.register_scheme("vesko-auth", "URL:com.vesko.overlay protocol"));
  EXPECT_NE(read_file(moved.desktop_file("vesko-auth"))->find("Exec=\"/usr/bin/vesko\" %u"), std::string::npos);
  EXPECT_EQ(*read_file(reg.mimeapps_file()),
            "[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/vesko-auth=vesko-auth-handler.desktop\n");
}

TEST(LinuxUrlSchemeRegistrar, RefusesSchemesThatCouldLeaveTheFolder) {
  test::TempDir dir;
  LinuxUrlSchemeRegistrar reg(dir.path() / "data", dir.path() / "config", "/usr/bin/vesko");
  // The scheme becomes part of a file name and of a line in the list, so separators and line
  // breaks must be refused.
  for (const char* bad : {"", "../x", "a/b", "a b", "a\nb"}) EXPECT_FALSE(reg.register_scheme(bad, "d")) << bad;
  EXPECT_FALSE(path_exists(dir.path() / "config" / "mimeapps.list"));
}

}  // namespace
}  // namespace vesko::platform
