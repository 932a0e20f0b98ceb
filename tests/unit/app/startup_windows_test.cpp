// Start-up on Windows: the service address and the first-run mark come from, and go to,
// the process environment in UTF-16.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/startup.h"
#include "common/os_info.h"
#include "common/win_text.h"

namespace vesko {
namespace {

// Sets or clears one variable of the process environment for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    if (auto old = platform::win::environment_utf8(name)) old_ = platform::win::widen(*old);
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(WindowsApiBaseUrl, ReadsTheEnvironmentInUtf16) {
  const std::string def = kDefaultApiBase;
  struct Case {
    const wchar_t* value;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, def},
      {L"", ""},
      {L"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {L"https://ex\u00e4mple.test/", "https://ex\xC3\xA4mple.test"},
      {L"https://\U0001F600.test/a/", "https://\xF0\x9F\x98\x80.test/a"},
      {L"http://x\xD800/", def},  // an unpaired high surrogate: as if unset
      {L"http://x\xDC00/", def},  // a lone low surrogate
      {L"http://x\xD800", def},   // a high surrogate at the end
  };
  for (const auto& c : cases) {
    ScopedEnv env(L"PETTORA_API_BASE", c.value);
    EXPECT_EQ(api_base_url(), c.expected) << (c.value ? platform::win::narrow(c.value) : "<unset>");
  }
  // A long value, beyond the first buffer.
  const std::wstring long_value = L"http://127.0.0.1:1/" + std::wstring(1000, L'a') + L"/";
  ScopedEnv env(L"PETTORA_API_BASE", long_value.c_str());
  EXPECT_EQ(api_base_url(), "http://127.0.0.1:1/" + std::string(1000, 'a'));
  ::SetEnvironmentVariableW(L"PETTORA_API_BASE", L"http://two.test/");
  EXPECT_EQ(api_base_url(), "http://two.test");
}

TEST(WindowsStartup, FirstRunSetsTheMarkerForThisProcess) {
  ScopedEnv env(L"VESKO_FIRST_RUN", nullptr);
  on_first_run("1.2.3");
  EXPECT_EQ(platform::win::environment_utf8(L"VESKO_FIRST_RUN"), "1");
  const char* crt = std::getenv("VESKO_FIRST_RUN");
  ASSERT_NE(crt, nullptr);
  EXPECT_STREQ(crt, "1");
}

TEST(ConfigurationThreadWindows, RunsOnItsOwnThreadWithTheRequestedStack) {
  const DWORD caller = ::GetCurrentThreadId();
  DWORD inside = caller;
  run_on_thread_with_stack(kConfigThreadStack, [&] {
    inside = ::GetCurrentThreadId();
    // Use a good part of the stack: more than a default 1 MiB thread would allow.
    volatile char big[2 * 1024 * 1024];
    big[0] = 1;
    big[sizeof(big) - 1] = 1;
  });
  EXPECT_NE(inside, caller);
}

TEST(ProcessIdWindows, IsThisProcesssId) { EXPECT_EQ(current_process_id(), static_cast<int>(::GetCurrentProcessId())); }

}  // namespace
}  // namespace vesko
