/*
 * Runs the single-instance lock between real processes and checks the byte form of the handed-over
 * arguments. The first two tests take a name in this process, then start the helper program, whose
 * printed "first" or "second" shows what its own acquire returned. The process id in each name
 * keeps concurrent test runs apart. The last test calls the encoder and decoder directly.
 */
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/windows/single_instance_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

TEST(WindowsSingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  const std::string name = "vesko-test-instance-" + std::to_string(::GetCurrentProcessId());
  WindowsSingleInstance first(name);
  ASSERT_EQ(first.acquire({}).value_or(false), true);
  EXPECT_EQ(first.acquire({}).value_or(false), true) << "acquiring again in the same process";

  // The callback fills `received` under this mutex and the wait below reads it under the same one,
  // so delivery may come from another thread, before or after the wait begins.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> received;
  first.on_second_launch([&](std::vector<std::string> args) {
    std::lock_guard lk(mu);
    received.push_back(std::move(args));
    cv.notify_all();
  });

  // A space, embedded quotes and an empty string must survive both the helper's command line and
  // the hand-over, since the result is compared whole.
  const std::vector<std::string> args = {"vesko-auth://callback?code=a b&state=\"x\"", "", "--flag"};
  std::vector<std::string> helper_args = {"instance", name};
  helper_args.insert(helper_args.end(), args.begin(), args.end());
  auto second = test::spawn_helper(helper_args);
  EXPECT_EQ(test::read_all_stdout(*second), "second\r\n");
  EXPECT_EQ(test::wait_exit(*second), 0);

  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return !received.empty(); }));
  EXPECT_EQ(received.front(), args);
}

TEST(WindowsSingleInstance, OtherNamesAreOtherInstances) {
  const std::string name = "vesko-test-other-" + std::to_string(::GetCurrentProcessId());
  WindowsSingleInstance a(name);
  ASSERT_EQ(a.acquire({}).value_or(false), true);
  auto other = test::spawn_helper({"instance", name + "-b"});
  EXPECT_EQ(test::read_all_stdout(*other), "first\r\n");
  EXPECT_NE(a.mutex_name().find(L"S-1-"), std::wstring::npos) << "the names carry the user's SID";
  EXPECT_EQ(a.pipe_name().rfind(L"\\\\.\\pipe\\", 0), 0u);
}

TEST(WindowsSingleInstance, ArgumentMessagesDecodeOnlyWhenWhole) {
  // The explicit length 3 keeps the zero byte; the plain literal would end at "b".
  const std::vector<std::string> args = {"a", "", std::string("b\0c", 3)};
  const std::string msg = encode_instance_args(args);
  EXPECT_EQ(decode_instance_args(msg), args);
  EXPECT_EQ(decode_instance_args(""), std::vector<std::string>{});
  EXPECT_FALSE(decode_instance_args(msg.substr(0, msg.size() - 1)));
  EXPECT_FALSE(decode_instance_args(std::string("\xFF\xFF\xFF\x7F", 4)));
  EXPECT_FALSE(decode_instance_args("ab"));
}

}  // namespace
}  // namespace vesko::platform
