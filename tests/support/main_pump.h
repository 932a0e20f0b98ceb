// Awaits a task on a runtime while the calling thread plays the main thread: whatever the
// task posts to the fake window host runs here until the task is done.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "common/runtime.h"
#include "support/fake_window_host.h"

namespace vesko::test {

template <class T, class MakeTask>
T await_with_main(Runtime& runtime, FakeWindowHost& windows, MakeTask make_task) {
  std::promise<T> done;
  auto answer = done.get_future();
  runtime.spawn([&]() -> Task<void> { done.set_value(co_await make_task()); });
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) windows.run_posted();
  return answer.get();
}

}  // namespace vesko::test
