/*
 * Checks the POSIX side of start-up: finding the service address in the environment, marking a
 * first run, running work on a thread with a chosen stack, and reporting the process id. The
 * address and first-run tests work on variables of the whole process, so they hold a ScopedEnv for
 * as long as they need a value. The thread tests look from inside the new thread and compare with
 * what the caller saw.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>
#include <cstdlib>
#include <optional>

#include "common/os_info.h"
#include "platform/linux/update_framework_linux.h"
#include "platform/no_update_framework.h"
#include "support/scoped_env.h"

namespace vesko {
namespace {

TEST(ApiBaseUrl, Table) {
  const std::string def = kDefaultApiBase;
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, def},
      {"", ""},
      {"/", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"https://example.test/api/v2/", "https://example.test/api/v2"},
      {"https://example.test//a//", "https://example.test//a"},
      {"https://exämple.test/", "https://exämple.test"},
      {"http://bad\xff.test/", def},            // not UTF-8: as if unset
      {std::string("http://x\xc0\xaf/"), def},  // overlong form
  };
  for (const auto& [value, expected] : cases) {
    test::ScopedEnv env("PETTORA_API_BASE", value);
    EXPECT_EQ(api_base_url(), expected) << (value ? *value : "<unset>");
  }
  EXPECT_EQ(def.rfind("https://", 0), 0u);
  EXPECT_NE(def.back(), '/');
  EXPECT_EQ(def.find('/', 8), std::string::npos);  // an origin: no path
}

TEST(ApiBaseUrl, ReadsTheEnvironmentOnEveryCall) {
  test::ScopedEnv env("PETTORA_API_BASE", "http://one.test");
  EXPECT_EQ(api_base_url(), "http://one.test");
  ::setenv("PETTORA_API_BASE", "http://two.test/", 1);
  // The variable changed while the guard was alive, so an address remembered from the first call
  // would still be one.test.
  EXPECT_EQ(api_base_url(), "http://two.test");
}

TEST(StartupHooks, FirstRunSetsTheMarkerOnlyWhenTheFrameworkReportsIt) {
  test::ScopedEnv env("VESKO_FIRST_RUN", std::nullopt);
  platform::LinuxUpdateFramework plain;
  EXPECT_EQ(plain.run_startup_hooks({"--anything"}, on_first_run), platform::UpdateFramework::HookOutcome::Continue);
  EXPECT_EQ(std::getenv("VESKO_FIRST_RUN"), nullptr);

  platform::NoUpdateFramework first("not installed", std::string("3.7.28"));
  int calls = 0;
  std::string seen;
  // Counts and records before passing the version on, so one run checks both the framework's call
  // and the marker that on_first_run sets.
  auto hook = [&](const std::string& v) {
    ++calls;
    seen = v;
    on_first_run(v);
  };
  EXPECT_EQ(first.run_startup_hooks({}, hook), platform::UpdateFramework::HookOutcome::Continue);
  EXPECT_EQ(first.run_startup_hooks({}, hook), platform::UpdateFramework::HookOutcome::Continue);
  EXPECT_EQ(calls, 1);  // at most once per process
  EXPECT_EQ(seen, "3.7.28");
  ASSERT_NE(std::getenv("VESKO_FIRST_RUN"), nullptr);
  EXPECT_STREQ(std::getenv("VESKO_FIRST_RUN"), "1");
  EXPECT_FALSE(first.is_installed());
}

TEST(ConfigurationThread, RunsOnItsOwnThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = ::pthread_self();
  // The lambda writes the caller's locals by reference and they are read right after, so the call
  // must not return before the thread has finished.
  run_on_thread_with_stack(kConfigThreadStack, [&] {
    other_thread = !::pthread_equal(caller, ::pthread_self());
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda; stack then stays 0 and the size check below fails
    // too.
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
    // Use a good part of the stack: more than a default thread would allow under ASan.
    volatile char big[2 * 1024 * 1024];
    big[0] = 1;
    big[sizeof(big) - 1] = 1;
  });
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(kConfigThreadStack, 8388608u);
  EXPECT_GE(stack, kConfigThreadStack);
}

TEST(ConfigurationThread, ImpossibleStackEndsTheProcessWithTheMessage) {
  // EXPECT_EXIT runs the statement in a child process, so the exit with code 1 does not end the
  // test run.
  EXPECT_EXIT(run_on_thread_with_stack(1, [] {}), ::testing::ExitedWithCode(1),
              "unable to create thread with 8MiB stack");
}

TEST(ProcessId, IsThisProcesssId) { EXPECT_EQ(current_process_id(), static_cast<int>(::getpid())); }

}  // namespace
}  // namespace vesko
