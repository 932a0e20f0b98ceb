/*
 * Runs a real Updater against a fake vendor, a scripted framework and a fake launcher, then
 * returns the payload it left in the event sink. The sample supplies only the inputs: its version,
 * digest and size become the release on offer, and its phase picks the update path to run. Each
 * call builds its own VendorWorld, so no state passes from one sample to the next. A caller gets
 * nullopt when the expected event was not sent.
 */
#include "unit/contract/update_samples.h"

#include <filesystem>
#include <future>
#include <memory>

#include <asio/co_spawn.hpp>

#include "common/crypto.h"
#include "common/fs.h"
#include "fake_vendor/fake_vendor.h"
#include "platform/linux/update_framework_linux.h"
#include "platform/no_update_framework.h"
#include "support/fake_event_sink.h"
#include "support/fake_update_framework.h"
#include "support/temp_dir.h"
#include "updates/updater.h"

namespace vesko::contract {
namespace {

struct UpdateParts final : UpdateSampleParts {
  platform::UpdateFramework* framework() override {
    // The two arms point to unrelated derived types, so one needs the cast to give the conditional
    // a common type.
    return linux ? static_cast<platform::UpdateFramework*>(&linux_framework) : &scripted;
  }
  platform::InstallerLauncher* launcher() override { return &fake_launcher; }

  bool linux = false;
  test::ScriptedUpdateFramework scripted;
  // What the Linux framework answers in a copy that is not installed (as this test program
  // is); its own tests check that it gives this text.
  platform::NoUpdateFramework linux_framework{platform::kNotInstalled};
  test::FakeInstallerLauncher fake_launcher;
};

// A fake vendor serving one release, and an updater over it.
struct VendorWorld {
  explicit VendorWorld(const Json& latest) : vendor(dir.path() / "vendor") {
    std::filesystem::create_directories(dir.path() / "vendor" / "update");
    // A null latest leaves latest.json absent, while an empty object is still written.
    if (!latest.is_null()) (void)write_file_atomic(dir.path() / "vendor" / "update" / "latest.json", to_json(latest));
    vendor.start();
  }
  ~VendorWorld() { vendor.stop(); }
  // The result points into this world, so the world must be declared before the updater that uses
  // it and outlive it.
  updates::UpdaterDeps deps() {
    updates::UpdaterDeps d;
    d.running_version = "3.7.28";
    const std::string base = vendor.base_url();
    d.api_base_url = [base] { return base; };
    d.events = &events;
    d.framework = &framework;
    d.launcher = &launcher;
    d.download_dir = dir.path() / "private";
    d.pause = [](std::chrono::milliseconds) {};
    return d;
  }
  // Must stay above vendor, whose initializer reads dir.path(); it is also destroyed after vendor.
  test::TempDir dir;
  fake::FakeVendor vendor;
  test::FakeEventSink events;
  test::ScriptedUpdateFramework framework;
  test::FakeInstallerLauncher launcher;
};

// Two kinds of "downloading" event share a phase name, and the presence of receivedBytes tells
// them apart.
std::optional<Json> first_with_phase(const test::FakeEventSink& sink, const std::string& phase, bool progress) {
  for (const auto& e : sink.named(updates::kUpdaterStatusEvent))
    if (e.payload.value("phase", "") == phase && e.payload.contains("receivedBytes") == progress) return e.payload;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<UpdateSampleParts> update_parts_for(const std::string& file) {
  auto parts = std::make_shared<UpdateParts>();
  test::FrameworkScript script;
  // The match is exact: "velopack_check--linux" gets no offer, but framework() then returns the
  // Linux one and the script goes unused.
  if (file == "velopack_check") script.offer("3.8.0");
  parts->scripted.set_script(script);
  parts->linux = file.ends_with("--linux");
  return parts;
}

std::optional<Json> make_update_available(const Json& sample) {
  Json latest = Json::object();
  for (const char* k : {"sha256", "sizeBytes", "version"})
    if (sample.contains(k)) latest[k] = sample[k];
  VendorWorld world(latest);
  updates::Updater u(world.deps());
  u.check_for_update();
  const auto sent = world.events.named(updates::kUpdateAvailableEvent);
  // A duplicate event counts as a failure, just like a missing one.
  if (sent.size() != 1) return std::nullopt;
  return sent.front().payload;
}

std::optional<Json> make_updater_status(const Json& sample) {
  const std::string phase = sample.value("phase", "");
  const std::string version = sample.value("version", "3.8.0");
  if (phase == "checking" || phase == "up-to-date" || phase == "installing" ||
      (phase == "downloading" && !sample.contains("receivedBytes"))) {
    // The self-update path sends these.
    VendorWorld world(nullptr);
    test::FrameworkScript script;
    // Without an offer the framework has no newer release, which leads to "up-to-date"; the other
    // phases need one.
    if (phase != "up-to-date") script.offer(version);
    world.framework.set_script(script);
    updates::Updater u(world.deps());
    Runtime runtime(1, 1);
    // Shared with the completion handler, because wait() can return while set_value() is still
    // running on the runtime's thread. The handler ignores the exception and result, so a failed
    // update also ends the wait.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    asio::co_spawn(runtime.io(), u.velopack_update(runtime),
                   [done](std::exception_ptr, std::expected<bool, std::string>) { done->set_value(); });
    fut.wait();
    runtime.stop();
    return first_with_phase(world.events, phase, false);
  }
  if (phase == "downloading" || phase == "error") {
    // The installer path: progress from a slow download; an error from a digest mismatch.
    const std::string body(256 * 1024, 'i');
    VendorWorld world(nullptr);
    (void)write_file_atomic(world.dir.path() / "vendor" / "update" / "setup.exe", body);
    (void)write_file_atomic(world.dir.path() / "vendor" / "update" / "slow_ms", "40");
    updates::Updater u(world.deps());
    // Seeds the state directly instead of running a check. For "error" only the digest is wrong:
    // sizeBytes is still 262144, the length of the body served.
    u.state().replace(Json{{"available", true},
                           {"currentVersion", "3.7.28"},
                           {"error", nullptr},
                           {"sha256", phase == "error" ? sha256_hex("other") : sha256_hex(body)},
                           {"sizeBytes", body.size()},
                           {"version", version}});
    (void)u.install_update();
    return first_with_phase(world.events, phase, phase == "downloading");
  }
  return std::nullopt;
}

}  // namespace vesko::contract
