// The update framework of installed copies: reading the feed, downloading against the
// fake vendor, applying a package step by step, the start-up hooks, and kills while a
// package is applied.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "fake_vendor/fake_vendor.h"
#include "platform/linux/update_framework_linux.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has the form of a SHA-256 in hex, which is what reading a feed looks at; no package has to match
// it there.
const std::string kDigest(64, 'a');

// ---------------------------------------------------------------------------------------
// The feed

TEST(FeedReading, PicksTheNewestCheckableReleaseAboveTheRunningOne) {
  // Builds one complete release: `entry("3.8.0")` names the file vesko-3.8.0.zip, with a size of
  // 100 and the digest above.
  auto entry = [](std::string v, std::string extra = "") {
    return R"({"version":")" + v + R"(","file":"vesko-)" + v + R"(.zip","size":100,"sha256":")" + kDigest + "\"" +
           extra + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    // An empty value still expects the call to succeed; a feed without a usable release is not an
    // error.
    std::optional<std::string> expected;  // none: no update
  };
  // Versions have to be compared number by number: as text, 3.9.9 would beat 3.10.0, and 3.7.9
  // would count as newer than the running 3.7.28. The size limit is tested one byte over, as 1 GiB
  // is 1073741824 bytes. Each unusable entry is passed over, so the last case still finds 3.8.1
  // beside two bad ones.
  const std::vector<Case> cases = {
      {"newest of several", R"({"releases":[)" + entry("3.8.0") + "," + entry("3.10.0") + "," + entry("3.9.9") + "]}",
       "3.10.0"},
      {"only older and equal", R"({"releases":[)" + entry("3.7.28") + "," + entry("3.7.9") + "]}", std::nullopt},
      {"empty list", R"({"releases":[]})", std::nullopt},
      {"without a digest", R"({"releases":[{"version":"3.9.0","file":"a.zip","size":100}]})", std::nullopt},
      {"digest not 64 hex", R"({"releases":[{"version":"3.9.0","file":"a.zip","size":100,"sha256":"abc"}]})",
       std::nullopt},
      {"without a size", R"({"releases":[{"version":"3.9.0","file":"a.zip","sha256":")" + kDigest + "\"}]}",
       std::nullopt},
      {"size zero or over 1 GiB",
       R"({"releases":[{"version":"3.9.0","file":"a.zip","size":0,"sha256":")" + kDigest +
           R"("},{"version":"3.9.1","file":"b.zip","size":1073741825,"sha256":")" + kDigest + "\"}]}",
       std::nullopt},
      {"file name leaving the feed",
       R"({"releases":[{"version":"3.9.0","file":"../a.zip","size":100,"sha256":")" + kDigest + "\"}]}", std::nullopt},
      {"version that cannot name a folder",
       R"({"releases":[{"version":"4.0.0/x","file":"a.zip","size":100,"sha256":")" + kDigest + "\"}]}", std::nullopt},
      {"bad entries beside a good one", R"({"releases":[17,{"version":"9.0.0"},)" + entry("3.8.1") + "]}", "3.8.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = newest_feed_release(c.body, "3.7.28");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Compared before the version is read, because the inner optional may only be dereferenced
    // when it holds a release.
    ASSERT_EQ(r->has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ((*r)->version, *c.expected);
    }
  }
  auto upper = newest_feed_release(R"({"releases":[)" + entry("3.8.0") + "]}", "3.7.28");
  ASSERT_TRUE(upper && *upper);
  EXPECT_EQ((*upper)->file, "vesko-3.8.0.zip");
  EXPECT_EQ((*upper)->size, 100u);
}

// Here the document itself is unusable: no JSON, no object at the top, or no `releases` array.
// That differs from an empty array, which is a valid feed with no update.
TEST(FeedReading, AMalformedFeedIsAnError) {
  for (const char* body : {"not json", "[1,2]", R"({"releases":{}})", R"({"other":[]})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(newest_feed_release(body, "3.7.28").has_value());
  }
}

// ---------------------------------------------------------------------------------------
// An installed root with version 1.0.0 current; packages of 2.0.0 built here.

// A stand-in program: reports `version` for --version and ends `hook` hooks with `hook_code`.
std::string program_script(const std::string& version, int version_code = 0, int hook_code = 0) {
  // The version is printed even when version_code is nonzero, so a case can show that the right
  // text with a failing exit status is not accepted. Other arguments end with 0.
  return "#!/bin/sh\ncase \"$1\" in\n  --version) echo " + version + "; exit " + std::to_string(version_code) +
         ";;\n  --vesko-hook) exit " + std::to_string(hook_code) + ";;\nesac\nexit 0\n";
}

// Builds the smallest package that can be applied, with the program at bin/vesko. The filler only
// adds bulk, for tests that need a larger download or a slower unpacking.
std::string package_zip(const std::string& program, std::string filler = "") {
  test::ZipBuilder zip;
  zip.file("bin/vesko", program).file("share/vesko.png", "png bytes");
  if (!filler.empty()) zip.file("share/filler.bin", std::move(filler));
  return zip.build();
}

// Sets up an install root as the framework expects it: a marker file, one folder for each version
// with bin/vesko inside, and a `current` link that names the version in use. The tests start from
// 1.0.0 and bring in 2.0.0 as a package. The root lies in a temporary folder, so each test has its
// own.
class InstalledRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "lib" / "vesko";
    fs::create_directories(root / "1.0.0" / "bin");
    // The marker is what makes a folder an install root; without it, a copy below counts as not
    // installed.
    ASSERT_TRUE(write_file_atomic(root / kInstallMarker, "").has_value());
    write_program(root / "1.0.0" / "bin" / "vesko", program_script("1.0.0"));
    // Follows the writing of the program, so that `current` names a version that can start.
    ASSERT_TRUE(make_current(root, "1.0.0").has_value());
    copy = InstalledCopy{root, "1.0.0"};
    // Taken from the application's own setup, so the tests unpack with the extractor the program
    // uses.
    options.extract = update_framework_setup().extract;
  }

  // The mode is set after the write, since the scripts are executed directly and need the execute
  // bit.
  static void write_program(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(write_file_atomic(p, text).has_value());
    ::chmod(p.c_str(), 0755);
  }

  // Puts the package where the start-up check looks for a finished download. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  fs::path put_package(const std::string& bytes) {
    const fs::path p = root / "packages" / "2.0.0.zip";
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(write_file_atomic(p, bytes).has_value());
    return p;
  }

  // `current` names a complete version that starts and says which one it is.
  void expect_current_starts(const std::string& version) {
    ASSERT_EQ(current_version(root), version);
    // Goes through the link and not through the version folder, so a dangling link or a program
    // without its execute bit fails here.
    const fs::path program = root / "current" / "bin" / "vesko";
    const std::string cmd = "'" + program.string() + "' --version";
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    EXPECT_EQ(::pclose(f), 0);
    // The newline comes from `echo`; comparing the whole output also catches anything else the
    // program prints.
    EXPECT_EQ(std::string(buf, n), version + "\n");
  }

  test::TempDir dir;
  fs::path root;
  InstalledCopy copy;
  ApplyOptions options;
};

TEST_F(InstalledRoot, ApplyMakesTheNewVersionCurrentAndKeepsThePreviousOne) {
  const std::string bytes = package_zip(program_script("2.0.0"));
  const fs::path pkg = put_package(bytes);
  // The digest is computed from the bytes in memory, not from the file, so it stands for what a
  // feed would have announced.
  auto program = apply_package(copy, pkg, "2.0.0", sha256_hex(bytes), options);
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(*program, root / "2.0.0" / "bin" / "vesko");
  expect_current_starts("2.0.0");
  EXPECT_TRUE(fs::exists(root / "1.0.0" / "bin" / "vesko"));
  // The version replaced is recorded by name, which lets a later clean-up tell it from older ones.
  EXPECT_EQ(read_file(root / "previous").value_or(""), "1.0.0\n");
  // Left for the first start of 2.0.0, which reports the new version once and must not do so
  // again.
  EXPECT_TRUE(fs::exists(root / "2.0.0.first-run"));
  EXPECT_FALSE(fs::exists(pkg));
  // The package is unpacked under this name and renamed when ready, so a half-filled folder never
  // bears a plain version name.
  EXPECT_FALSE(fs::exists(root / "2.0.0.partial"));
  EXPECT_TRUE(fs::is_symlink(root / "current"));
}

// The cases share one root, and each relies on the one before it having left 1.0.0 current and
// nothing of 2.0.0 behind. A step that forgets to clean up therefore also disturbs the cases after
// it.
TEST_F(InstalledRoot, EveryFailingStepLeavesCurrentAsItWas) {
  struct Case {
    const char* name;
    std::string package;
    std::string digest;  // empty: the package's own
    // Names the step before which an error is injected; without a value, the package or its digest
    // has to cause the failure.
    std::optional<ApplyStep> fail_at;
    std::string error_part;
  };
  const std::string good = package_zip(program_script("2.0.0"));
  const std::vector<Case> cases = {
      {"digest differs", good, std::string(64, 'b'), {}, "SHA-256 mismatch: got " + sha256_hex(good)},
      {"not a zip", "this is no archive", "", {}, "cannot unpack the update"},
      {"a name leaving the folder",
       test::ZipBuilder().file("bin/vesko", program_script("2.0.0")).file("../escape", "x").build(),
       "",
       {},
       "cannot be unpacked safely"},
      {"no program", test::ZipBuilder().file("share/vesko.png", "png").build(), "", {}, "the update has no bin/vesko"},
      {"program of another version", package_zip(program_script("1.9.0")), "", {}, "reports version '1.9.0'"},
      {"program that fails to report", package_zip(program_script("2.0.0", 3)), "", {}, "reports version"},
      {"program whose hook fails", package_zip(program_script("2.0.0", 0, 1)), "", {}, "updated hook"},
      {"unpacking breaks", good, "", ApplyStep::Unpack, "disk full"},
      {"renaming breaks", good, "", ApplyStep::Rename, "disk full"},
      {"the swap breaks", good, "", ApplyStep::Swap, "disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pkg = put_package(c.package);
    ApplyOptions o = options;
    if (c.fail_at)
      o.before_step = [&](ApplyStep s) -> std::expected<void, std::string> {
        // Returning an error stops the apply before the chosen step, which stands in for a full
        // disk without having to fill one.
        if (s == *c.fail_at) return std::unexpected(std::string("disk full"));
        return {};
      };
    // Using the package's own digest lets a bad package pass the first check, so that the failure
    // comes from the later step under test.
    auto r = apply_package(copy, pkg, "2.0.0", c.digest.empty() ? sha256_hex(c.package) : c.digest, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    expect_current_starts("1.0.0");
    EXPECT_FALSE(fs::exists(root / "2.0.0.partial"));
    // Both names are checked because a failure can come before or after the partial folder gets
    // its final name.
    EXPECT_FALSE(fs::exists(root / "2.0.0"));
    // The archive entry `../escape` would land here if names were joined to the target folder
    // unchecked.
    EXPECT_FALSE(fs::exists(root / "escape"));
  }
}

TEST_F(InstalledRoot, ASecondUpdateIsRefusedWhileTheLockIsHeld) {
  // The first lock has to stay alive during the second try. Both come from the same process, so
  // the refusal must not depend on the holder being another one.
  auto first = UpdateLock::try_take(root);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = UpdateLock::try_take(root);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "another update is being applied");
}

// ---------------------------------------------------------------------------------------
// Start-up hooks

struct Restarts {
  // One entry for each restart asked for: the size tells whether it happened, and the path tells
  // which version would start.
  std::vector<fs::path> programs;
};

// Builds options for a copy running as `version` under `root`. The restart callback only records
// the path, so the test process lives on. It holds `restarts` by reference, so that object has to
// outlive the framework.
LinuxUpdateOptions framework_options(const fs::path& root, const std::string& version, Restarts& restarts) {
  LinuxUpdateOptions o;
  o.running_version = version;
  o.extract = update_framework_setup().extract;
  // The framework finds its install root from this path, which has the form
  // root/version/bin/vesko.
  o.executable = root / version / "bin" / "vesko";
  o.restart = [&restarts](const fs::path& program) -> std::expected<void, std::string> {
    restarts.programs.push_back(program);
    return {};
  };
  return o;
}

TEST_F(InstalledRoot, HookArgumentsEndTheProcessAndWriteOneLogLine) {
  Restarts restarts;
  LinuxUpdateFramework framework(framework_options(root, "1.0.0", restarts));
  ASSERT_TRUE(framework.is_installed());
  for (const char* hook : {"install", "updated", "obsolete", "uninstall"}) {
    SCOPED_TRACE(hook);
    // Exit tells the caller to end the process here: a hook call does its work and must not go on
    // to a normal start.
    EXPECT_EQ(framework.run_startup_hooks({kHookFlag, hook, "1.0.0"}, {}), UpdateFramework::HookOutcome::Exit);
  }
  const std::string log = read_file(root / "update.log").value_or("");
  // Four hooks give four newlines, so each call adds exactly one line and none overwrites the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  EXPECT_NE(log.find("hook updated 1.0.0"), std::string::npos);
  // A hook name without its version is no hook.
  EXPECT_EQ(framework.run_startup_hooks({kHookFlag, "updated"}, {}), UpdateFramework::HookOutcome::Continue);
  EXPECT_TRUE(restarts.programs.empty());
}

TEST_F(InstalledRoot, FirstRunIsReportedOnceAfterAnInstallOrUpdate) {
  // Stands for the marker that applying an update leaves behind.
  ASSERT_TRUE(write_file_atomic(root / "1.0.0.first-run", "").has_value());
  Restarts restarts;
  int calls = 0;
  std::string seen;
  auto hook = [&](const std::string& v) {
    ++calls;
    seen = v;
  };
  {
    // The second call on the same object must stay silent too, so `calls` remains 1.
    LinuxUpdateFramework framework(framework_options(root, "1.0.0", restarts));
    EXPECT_EQ(framework.run_startup_hooks({}, hook), UpdateFramework::HookOutcome::Continue);
    EXPECT_EQ(framework.run_startup_hooks({}, hook), UpdateFramework::HookOutcome::Continue);
  }
  // A new object stands for a later start of the program. It shares no memory with the first, so
  // what keeps the hook from running again has to be on disk.
  LinuxUpdateFramework later(framework_options(root, "1.0.0", restarts));
  EXPECT_EQ(later.run_startup_hooks({}, hook), UpdateFramework::HookOutcome::Continue);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "1.0.0");
}

TEST_F(InstalledRoot, ADownloadedNewerReleaseIsAppliedAtStartOnlyWithItsDigest) {
  const std::string bytes = package_zip(program_script("2.0.0"));
  {
    // Without the digest recorded beside it the package is dropped, never unpacked.
    const fs::path pkg = put_package(bytes);
    Restarts restarts;
    LinuxUpdateFramework framework(framework_options(root, "1.0.0", restarts));
    // Continue and not an error: a package that cannot be checked must not keep the program from
    // starting.
    EXPECT_EQ(framework.run_startup_hooks({}, {}), UpdateFramework::HookOutcome::Continue);
    EXPECT_FALSE(fs::exists(pkg));
    EXPECT_TRUE(restarts.programs.empty());
    expect_current_starts("1.0.0");
  }
  const fs::path pkg = put_package(bytes);
  // The digest lies beside the package under its full name plus a suffix, here
  // packages/2.0.0.zip.sha256, and ends with a newline that reading has to allow for.
  ASSERT_TRUE(write_file_atomic(fs::path(pkg.string() + ".sha256"), sha256_hex(bytes) + "\n").has_value());
  Restarts restarts;
  LinuxUpdateFramework framework(framework_options(root, "1.0.0", restarts));
  // Exit because the restart into 2.0.0 has been asked for and the old process has to make room.
  EXPECT_EQ(framework.run_startup_hooks({}, {}), UpdateFramework::HookOutcome::Exit);
  ASSERT_EQ(restarts.programs.size(), 1u);
  EXPECT_EQ(restarts.programs[0], root / "2.0.0" / "bin" / "vesko");
  expect_current_starts("2.0.0");
}

TEST_F(InstalledRoot, AStartOfTheCurrentVersionRemovesAllButItAndThePreviousOne) {
  // Neither of these is current or previous, so both have to go.
  for (const char* v : {"0.8.0", "0.9.0"}) write_program(root / v / "bin" / "vesko", program_script(v));
  // What an interrupted update to yet another version would leave behind.
  fs::create_directories(root / "3.0.0.partial" / "bin");
  const std::string bytes = package_zip(program_script("2.0.0"));
  // After this, 2.0.0 is current and 1.0.0 is recorded as the previous version, the two that must
  // survive the clean-up.
  ASSERT_TRUE(apply_package(copy, put_package(bytes), "2.0.0", sha256_hex(bytes), options).has_value());
  Restarts restarts;
  // The framework runs as 2.0.0, the same version `current` names, which is the condition for the
  // clean-up tested here.
  LinuxUpdateFramework framework(framework_options(root, "2.0.0", restarts));
  EXPECT_EQ(framework.run_startup_hooks({}, {}), UpdateFramework::HookOutcome::Continue);
  EXPECT_TRUE(fs::exists(root / "2.0.0"));
  EXPECT_TRUE(fs::exists(root / "1.0.0"));
  EXPECT_FALSE(fs::exists(root / "0.8.0"));
  EXPECT_FALSE(fs::exists(root / "0.9.0"));
  EXPECT_FALSE(fs::exists(root / "3.0.0.partial"));
}

TEST(UpdateFrameworkLocator, ACopyOutsideAnInstallRootIsNotInstalled) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "build" / "1.0.0" / "bin");
  LinuxUpdateOptions o;
  o.running_version = "1.0.0";
  // The layout alone is right, with a version folder and bin/vesko in it, so only the absent
  // marker makes the difference.
  o.executable = dir.path() / "build" / "1.0.0" / "bin" / "vesko";  // no marker in build/
  LinuxUpdateFramework framework(o);
  EXPECT_FALSE(framework.is_installed());
  auto m = framework.create_manager("http://127.0.0.1:1/api/overlay/velopack");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "this copy is not installed; updates apply to installed copies");
  // A program that does not lie in a version's bin folder belongs to no install root.
  EXPECT_FALSE(locate_installed_copy(dir.path() / "vesko").has_value());
}

// ---------------------------------------------------------------------------------------
// Against the fake vendor's feed

class FeedUpdate : public InstalledRoot {
 protected:
  // The base set-up comes first, as it makes the installed 1.0.0 that is to be updated. The fake
  // vendor takes its behaviour from files in its `feed` folder, so these are written before it
  // starts.
  void SetUp() override {
    InstalledRoot::SetUp();
    fs::create_directories(vendor_dir.path() / "feed");
    package = package_zip(program_script("2.0.0"), std::string(300 * 1024, 'p'));
    ASSERT_TRUE(write_file_atomic(vendor_dir.path() / "feed" / "package.zip", package).has_value());
    ASSERT_TRUE(write_file_atomic(vendor_dir.path() / "feed" / "version", "2.0.0").has_value());
    ASSERT_TRUE(write_file_atomic(vendor_dir.path() / "feed" / "current", "1.0.0").has_value());
    ASSERT_TRUE(write_file_atomic(vendor_dir.path() / "feed" / "stall_ms", "5000").has_value());
    vendor = std::make_unique<fake::FakeVendor>(vendor_dir.path());
    ASSERT_GT(vendor->start(), 0);
  }
  void TearDown() override { vendor->stop(); }

  // Called while the vendor is running, and repeatedly in one test, so the vendor has to read the
  // file anew when it serves a request.
  void set_mode(const std::string& mode) {
    ASSERT_TRUE(write_file_atomic(vendor_dir.path() / "feed" / "mode", mode).has_value());
  }
  std::unique_ptr<LinuxUpdateFramework> framework(Restarts& restarts) {
    auto o = framework_options(root, "1.0.0", restarts);
    // Shorter than the 5000 ms the vendor stalls for, so the download gives up after about 1 s of
    // silence, before the vendor goes on.
    o.stall_limit = 1s;
    return std::make_unique<LinuxUpdateFramework>(o);
  }
  std::string feed() const { return vendor->base_url() + "/api/overlay/velopack"; }
  // A folder that was never created counts as empty, since a failed download need not have made
  // one.
  bool packages_empty() const {
    std::error_code ec;
    return !fs::exists(root / "packages") || fs::is_empty(root / "packages", ec);
  }

  test::TempDir vendor_dir;
  std::unique_ptr<fake::FakeVendor> vendor;
  std::string package;
};

TEST_F(FeedUpdate, ChecksDownloadsAppliesAndRestartsIntoTheNewVersion) {
  Restarts restarts;
  auto fw = framework(restarts);
  auto manager = fw->create_manager(feed());
  ASSERT_TRUE(manager.has_value()) << manager.error();
  // The result has two layers: the outer one tells whether the feed could be read, the inner one
  // whether it offers something newer.
  auto found = (*manager)->check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "2.0.0");
  std::vector<std::uint64_t> received;
  auto got = (*manager)->download(**found, [&](std::uint64_t r, std::uint64_t total) {
    // The callback gets the running sum, not the size of each piece, so the values may not fall
    // and the last one equals the total.
    received.push_back(r);
    EXPECT_EQ(total, package.size());
  });
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), package.size());
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  // Works on the package the download stored, so it has to come after a successful download of the
  // same release.
  auto applied = (*manager)->apply_and_restart(**found);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  ASSERT_EQ(restarts.programs.size(), 1u);
  EXPECT_EQ(restarts.programs[0], root / "2.0.0" / "bin" / "vesko");
  expect_current_starts("2.0.0");
  // Checks the whole folder, so neither the package nor a digest file beside it may stay behind.
  EXPECT_TRUE(packages_empty());
}

TEST_F(FeedUpdate, EveryBrokenDownloadFailsAndLeavesNoPackage) {
  struct Case {
    const char* mode;
    std::string error_part;
  };
  // Each mode leaves the feed itself readable, so the check succeeds and it is the download that
  // has to notice the fault.
  const std::vector<Case> cases = {
      {"wrong-digest", "SHA-256 mismatch: got " + sha256_hex(package)},
      {"short-body", "not the " + std::to_string(package.size()) + " the feed announced"},
      {"stall", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    set_mode(c.mode);
    Restarts restarts;
    auto fw = framework(restarts);
    auto manager = fw->create_manager(feed());
    ASSERT_TRUE(manager.has_value());
    auto found = (*manager)->check();
    ASSERT_TRUE(found && *found);
    auto got = (*manager)->download(**found, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
    EXPECT_TRUE(packages_empty());
    // The failed download left nothing to apply, so this has to fail without touching `current` or
    // asking for a restart.
    EXPECT_FALSE((*manager)->apply_and_restart(**found).has_value());
    expect_current_starts("1.0.0");
    EXPECT_TRUE(restarts.programs.empty());
  }
}

TEST_F(FeedUpdate, AFeedWithNothingNewerIsNoUpdate) {
  set_mode("no-newer");
  Restarts restarts;
  auto fw = framework(restarts);
  auto manager = fw->create_manager(feed());
  ASSERT_TRUE(manager.has_value());
  auto found = (*manager)->check();
  ASSERT_TRUE(found.has_value()) << found.error();
  // The call succeeds with an empty inner value, so a caller can tell being up to date from a feed
  // that could not be read.
  EXPECT_FALSE(found->has_value());
}

// ---------------------------------------------------------------------------------------
// Kills while a package is applied

TEST_F(InstalledRoot, AKillAtAnyMomentOfApplyingLeavesACompleteCurrentVersion) {
  // Large enough that unpacking takes a while, so the kills land in every step.
  std::string filler(24 << 20, '\0');
  // Random bytes hardly compress, so the package stays near 24 MiB and unpacking has that much to
  // write; a run of equal bytes would shrink to very little. The fixed seed gives the same bytes
  // on each run.
  std::mt19937 gen(20260);
  for (auto& c : filler) c = static_cast<char>(gen());
  const std::string bytes = package_zip(program_script("2.0.0"), filler);
  const std::string digest = sha256_hex(bytes);

  auto run_child = [&]() -> pid_t {
    // Put in place before each fork, because a run that succeeds removes the package.
    const fs::path pkg = put_package(bytes);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves through `_exit`, so it runs neither the destructors that would delete the
      // shared temporary folder nor the rest of the tests.
      auto r = apply_package(copy, pkg, "2.0.0", digest, options);
      ::_exit(r ? 0 : 1);
    }
    return pid;
  };
  // Returns the raw status, which has to be read with WIFEXITED and WEXITSTATUS, and reaps the
  // child so that none is left over.
  auto wait_child = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  auto reset = [&] {
    // The link is turned back before 2.0.0 is removed; the other order would leave `current`
    // pointing at nothing for a while.
    if (current_version(root) != "1.0.0") {
      ASSERT_TRUE(make_current(root, "1.0.0").has_value());
    }
    std::error_code ec;
    fs::remove_all(root / "2.0.0", ec);
  };

  // One whole run, to know how long applying takes here.
  const auto t0 = std::chrono::steady_clock::now();
  const int whole = wait_child(run_child());
  const auto span = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0);
  expect_current_starts("2.0.0");
  reset();

  // Kill times are spread evenly over the measured run: if it took 800 ms, they lie between 0 and
  // 800000 microseconds.
  std::uniform_int_distribution<long long> moment(0,
                                                  std::chrono::duration_cast<std::chrono::microseconds>(span).count());
  int landed_before_swap = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = run_child();
    // The child may end before the kill, but its pid stays taken until it is reaped below, so the
    // signal cannot hit another process.
    std::this_thread::sleep_for(std::chrono::microseconds(moment(gen)));
    ::kill(pid, SIGKILL);
    wait_child(pid);
    const auto now = current_version(root);
    // The swap has to be all or nothing: `current` names the old version or the new one, and the
    // next check shows that the one named is complete.
    ASSERT_TRUE(now == "1.0.0" || now == "2.0.0");
    expect_current_starts(*now);
    if (now == "1.0.0") ++landed_before_swap;
    // Whatever the kill left behind, the next attempt completes.
    if (now == "1.0.0") {
      std::error_code ec;
      // The killed child may have left its lock file; the error code covers the case that there is
      // none.
      fs::remove(root / ".update.lock", ec);
      // The package is written again, while any partly unpacked folder stays where it is, so this
      // attempt has to cope with it.
      auto again = apply_package(copy, put_package(bytes), "2.0.0", digest, options);
      ASSERT_TRUE(again.has_value()) << again.error();
      expect_current_starts("2.0.0");
    }
    // Each round needs 1.0.0 current and no 2.0.0 folder, whichever way the kill fell.
    reset();
  }
  // Guards the test itself: if all 20 kills came after the swap, no interrupted update would have
  // been tried.
  EXPECT_GT(landed_before_swap, 0);
}

}  // namespace
}  // namespace vesko::platform
