// An updater over the fake vendor service on 127.0.0.1, a recording event sink, the
// scripted framework and a launcher that only records.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/fs.h"
#include "common/runtime.h"
#include "fake_vendor/fake_vendor.h"
#include "support/fake_event_sink.h"
#include "support/fake_update_framework.h"
#include "support/temp_dir.h"
#include "updates/updater.h"

namespace vesko::updates::test {

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T run_task(Runtime& runtime, Task<T> task) {
  // The promise is shared with the completion handler because the waiting thread can return from
  // this function while set_value is still finishing on a runtime thread; a promise on the stack
  // could be gone by then.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // On an exception asio passes a default-made value beside it, so T must be default constructible
  // and the value is used only when e is null.
  asio::co_spawn(runtime.io(), std::move(task), [promise](std::exception_ptr e, T value) {
    if (e)
      promise->set_exception(e);
    else
      promise->set_value(std::move(value));
  });
  // Blocks the caller and rethrows what the coroutine threw. Calling it from a runtime thread
  // would hold up a worker that the coroutine may need.
  return future.get();
}

// The updater's state once a check found version 3.8.0, whose installer is `body`.
inline Json offered_update(const std::string& body) {
  // Digest and size are computed from the body, so they agree with whatever bytes a test serves.
  return Json{{"available", true},          {"currentVersion", "3.7.28"}, {"error", nullptr},
              {"sha256", sha256_hex(body)}, {"sizeBytes", body.size()},   {"version", "3.8.0"}};
}

inline fake::Fault status_fault(int status) {
  fake::Fault f;
  f.status = status;
  return f;
}
inline fake::Fault truncate_fault() {
  fake::Fault f;
  f.truncate = true;
  return f;
}
inline fake::Fault wrong_shape_fault() {
  fake::Fault f;
  f.wrong_shape = true;
  return f;
}

// Owns the fakes and lends them to the updater by pointer. Members are destroyed in reverse order:
// the updater goes first, then the runtime, then the fakes they use, and the temporary directory
// last.
class UpdaterFixture : public ::testing::Test {
 public:
  UpdaterFixture() : vendor_(dir_.path() / "vendor") {
    // The directory must exist before offer() writes its mode file into it.
    std::filesystem::create_directories(dir_.path() / "vendor" / "update");
    offer("newer");
    EXPECT_GT(vendor_.start(), 0);
  }
  ~UpdaterFixture() override {
    // The runtime stops before the vendor and before any member is destroyed, so no running task
    // is left using them.
    runtime_.stop();
    vendor_.stop();
  }

  // The offer of the update endpoint (see tools/fake_vendor/update_routes.cpp).
  void offer(const std::string& mode) { write_vendor_file("mode", mode); }
  void write_vendor_file(const std::string& name, const std::string& bytes) {
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(write_file_atomic(dir_.path() / "vendor" / "update" / name, bytes).has_value());
  }

  // A test that needs something different changes a field of this result and builds its own
  // Updater, which must not outlive the fixture.
  UpdaterDeps deps() {
    UpdaterDeps d;
    d.running_version = "3.7.28";
    const std::string base = vendor_.base_url();
    d.api_base_url = [base] { return base; };
    d.events = &events_;
    d.framework = &framework_;
    d.launcher = &launcher_;
    d.download_dir = downloads();
    // Waits between steps take no time.
    d.pause = [](std::chrono::milliseconds) {};
    if (stall_limit_) d.installer_stall_limit = *stall_limit_;
    return d;
  }
  Updater& updater() {
    // Built on first use, so stall_limit_ must be set before the first call.
    if (!updater_) updater_ = std::make_unique<Updater>(deps());
    return *updater_;
  }
  std::filesystem::path downloads() const { return dir_.path() / "private"; }
  std::filesystem::path installer_dir() const { return downloads() / "vesko-updater"; }
  std::vector<std::string> files_left() const {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing directory counts as no files. The names come in no fixed order.
    if (!std::filesystem::exists(installer_dir(), ec)) return out;
    for (const auto& e : std::filesystem::directory_iterator(installer_dir()))
      out.push_back(e.path().filename().string());
    return out;
  }
  std::vector<Json> statuses() const {
    std::vector<Json> out;
    for (const auto& e : events_.named(kUpdaterStatusEvent)) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : statuses()) out.push_back(p.value("phase", std::string("?")));
    return out;
  }

  vesko::test::TempDir dir_;
  fake::FakeVendor vendor_;
  vesko::test::FakeEventSink events_;
  vesko::test::ScriptedUpdateFramework framework_;
  vesko::test::FakeInstallerLauncher launcher_;
  Runtime runtime_{2, 2};
  std::unique_ptr<Updater> updater_;
  // The installer download's stall limit, when a test shortens it.
  std::optional<std::chrono::seconds> stall_limit_;
};

}  // namespace vesko::updates::test
