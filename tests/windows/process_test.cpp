/*
 * Drives the process spawner with a real helper program whose first argument picks what it does:
 * print its arguments, echo, test a handle, print a variable or wait. What the helper prints and
 * its exit code show what really crossed the process boundary. Quoting is also checked directly on
 * the text, and the last test covers starts that must fail with a telling error.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "common/win_text.h"
#include "platform/windows/process_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

// Hex keeps line breaks and non-ASCII bytes out of the compared output. The unsigned char matters:
// byte 0xC3 gives indexes 12 and 3, "c3", while a negative char would index outside the table.
std::string hex(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Each case goes through CreateProcessW to a real child, which prints the argv its C
// runtime split from the command line.
TEST(WindowsProcessSpawner, ArgumentsArriveExactlyAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {"two words", "tab\there"},
      {""},
      {"", "", "x"},
      {"say \"hi\""},
      {"\""},
      {"trailing\\"},
      {"C:\\Program Files\\"},
      {"back\\\\slashes\\\\"},
      {"back\\\"quote"},
      {"\\\\server\\share\\"},
      {"a\\\\\"b"},
      {"--password=p a$s%w\"o'r^d&|<>"},
      {"ünïcödé 名前"},
      {"line\nbreak"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> with_mode = {"argv"};
    with_mode.insert(with_mode.end(), args.begin(), args.end());
    auto child = test::spawn_helper(with_mode);
    std::string expected;
    // Each argument takes one line, so {""} expects an empty line before "end" and differs from no
    // argument at all.
    for (const auto& a : args) expected += hex(a) + "\r\n";
    expected += "end\r\n";
    EXPECT_EQ(test::read_all_stdout(*child), expected) << "arguments: " << testing::PrintToString(args);
    EXPECT_EQ(test::wait_exit(*child), 0);
  }
}

TEST(WindowsProcessSpawner, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(quote_windows_argument(L"plain"), L"plain");
  EXPECT_EQ(quote_windows_argument(L""), L"\"\"");
  // The final backslash is doubled because it stands before the closing quote, which it would
  // otherwise escape.
  EXPECT_EQ(quote_windows_argument(L"a b\\"), L"\"a b\\\\\"");
  EXPECT_EQ(build_command_line(L"C:\\x y\\p.exe", {L"1"}), L"\"C:\\x y\\p.exe\" 1");
}

TEST(WindowsProcessSpawner, PipesTheThreeStreamsAndReportsTheExitCode) {
  auto child = test::spawn_helper({"echo"});
  ASSERT_TRUE(child->write_stdin("ping\n"));
  // The input is closed before reading to the end: an echoing child that still waits for input
  // would keep its output open.
  child->close_stdin();
  EXPECT_EQ(test::read_all_stdout(*child), "ping\n");
  char buf[16];
  EXPECT_EQ(child->read_stderr(buf, sizeof(buf)).value_or(99), 0u);
  EXPECT_EQ(test::wait_exit(*child), 3);
  EXPECT_FALSE(child->write_stdin("late")) << "writing after close_stdin must fail, not crash";
}

TEST(WindowsProcessSpawner, InheritsNoOtherHandle) {
  // An inheritable handle of the parent must not reach the child.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE ev = ::CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  // Handle values belong to one process, so the child gets the number as text and looks whether it
  // is open there.
  auto child = test::spawn_helper({"handle-open", std::to_string(reinterpret_cast<std::uintptr_t>(ev))});
  EXPECT_EQ(test::read_all_stdout(*child), "closed\r\n");
  ::CloseHandle(ev);
}

TEST(WindowsProcessSpawner, AddsAndReplacesEnvironmentVariables) {
  ::SetEnvironmentVariableW(L"VESKO_TEST_VAR", L"parent");
  WindowsProcessSpawner spawner;
  SpawnOptions o;
  o.program = test::helper_path();
  o.args = {"env", "VESKO_TEST_VAR"};
  // The lower-case name is deliberate: Windows ignores case in variable names, so this must
  // replace the parent's value and not add a second entry.
  o.extra_env = {{"vesko_test_var", "child value"}};
  auto child = spawner.spawn(o);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(test::read_all_stdout(**child), "child value\r\n");
  ::SetEnvironmentVariableW(L"VESKO_TEST_VAR", nullptr);
}

TEST(WindowsProcessSpawner, TerminateEndsAWaitingChild) {
  auto child = test::spawn_helper({"wait"});
  EXPECT_FALSE(child->try_wait());
  EXPECT_GT(child->pid(), 0);
  ASSERT_TRUE(child->terminate());
  // Nothing waits in between, so terminate must return only once the exit can be seen.
  EXPECT_TRUE(child->try_wait().has_value());
  EXPECT_TRUE(child->terminate()) << "a second terminate is harmless";
}

TEST(WindowsProcessSpawner, RefusesWhatCannotStart) {
  WindowsProcessSpawner spawner;
  struct Case {
    SpawnOptions options;
    std::string text;
  };
  test::TempDir dir;
  // The options are filled by position, with the environment fourth. The length 3 keeps the NUL
  // inside the argument; without it the string would stop at "a" and be valid.
  std::vector<Case> cases = {
      {{dir.path() / "missing.exe", {}, {}, {}}, "cannot start"},
      {{"", {}, {}, {}}, "without a name"},
      {{test::helper_path(), {std::string("a\0b", 3)}, {}, {}}, "NUL"},
      {{test::helper_path(), {}, {}, {{"A=B", "x"}}}, "environment"},
  };
  for (const auto& c : cases) {
    auto r = spawner.spawn(c.options);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace vesko::platform
