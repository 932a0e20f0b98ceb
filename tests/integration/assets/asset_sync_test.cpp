// Versioned bundle sync against the fake vendor on 127.0.0.1 (the same sources on every
// system; asset_sync_posix_test.cpp holds the cases that need POSIX files and sockets).
#include "assets/asset_sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "common/crypto.h"
#include "integration/assets/bundle_sync_fixture.h"

namespace vesko {
namespace {

// Installs into an empty app folder, then syncs again at the same version. Both the progress
// events and the log lines are compared as exact text, so a change to their order or wording fails
// here.
TEST_F(BundleSync, FirstInstallThenUpToDate) {
  const std::string zip = bundle_zip("one");
  publish("backend", "1.4.0", zip);
  auto r = sync_bundle(env(), backend_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->updated);
  EXPECT_EQ(r->version, "1.4.0");
  const fs::path dir = tmp_.path() / "app" / "native-backend";
  EXPECT_EQ(slurp(dir / "data" / "one.txt"), "one");
  EXPECT_NE(fs::status(dir / "ZavazEdizez.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  // The version file is a sibling of the bundle folder, not inside it, so swapping the folder
  // leaves it alone and it has to be written as a separate step.
  EXPECT_EQ(slurp(tmp_.path() / "app" / "native-backend.version"), "1.4.0");
  // The new content is unpacked in a ".new" sibling and the former content is parked in an ".old"
  // one. Neither may outlive a successful sync, and neither may the downloaded archive.
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "native-backend.new"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "native-backend.old"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "systmp" / "vesko-asset-sync" / "backend-tmp.zip"));
  const auto size = zip.size();
  // "checking" goes out before the service has answered, hence the null version and zero total.
  // "extracting" still reports 0 bytes done; the full size on both sides comes with "ready".
  EXPECT_EQ(
      progress_texts(events_),
      (std::vector<std::string>{
          ev("backend", "checking", nullptr, 0, 0), ev("backend", "downloading", "1.4.0", 0, size), note("backend"),
          ev("backend", "extracting", "1.4.0", 0, size), ev("backend", "ready", "1.4.0", size, size)}));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  // "local=None" because there is no version file yet, and "has_entry=false" because the bundle
  // folder holds nothing. These two facts together with the remote version decide whether to
  // download.
  EXPECT_EQ(lines[0], "backend version check: local=None remote=1.4.0 cache_dir=" + dir.string() + " version_file=" +
                          (tmp_.path() / "app" / "native-backend.version").string() + " has_entry=false");
  EXPECT_EQ(lines[1], "backend dl start: remote_size=" + std::to_string(size) + " url=" + vendor_.base_url() +
                          "/api/overlay/backend/download");
  EXPECT_EQ(log_.entries()[0].source, "assets");
  EXPECT_EQ(log_.entries()[0].level, "info");

  // Without this the first run's five events would still be in the list compared below.
  events_.clear();
  auto again = sync_bundle(env(), backend_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->updated);
  EXPECT_EQ(again->version, "1.4.0");
  EXPECT_EQ(progress_texts(events_), (std::vector<std::string>{ev("backend", "checking", nullptr, 0, 0),
                                                               ev("backend", "up-to-date", "1.4.0", 0, 0)}));
  // Still the one download of the first run: a matching version ends the sync after the
  // description request.
  EXPECT_EQ(downloads("backend"), 1);
  EXPECT_NE(log_lines().back().find("local=Some(\"1.4.0\")"), std::string::npos);
}

// A matching version file is not enough to skip the download; the bundle folder must also hold
// something. Both conditions are tested by changing one at a time.
TEST_F(BundleSync, VersionFileIsTrimmedAndAnEmptyFolderIsDownloadedAgain) {
  publish("models", "1.4.0", bundle_zip("m"));
  // Any entry counts as content. The file is not part of the published archive, and the sync still
  // reports the bundle as current.
  spit(models_.dir / "old.bin", "x");
  spit(tmp_.path() / "app" / "models.version", "  1.4.0 \r\n\n");
  auto r = sync_bundle(env(), models_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->updated);
  EXPECT_EQ(downloads("models"), 0);

  // The folder now exists but is empty while the version file still says 1.4.0. Trusting the file
  // alone would leave the application without its models for good.
  fs::remove(models_.dir / "old.bin");
  auto again = sync_bundle(env(), models_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->updated);
  EXPECT_EQ(downloads("models"), 1);
}

// The version sent by the service is trimmed as well as the one read from disk. If only the local
// side were trimmed, "3.1.0" would never equal " 3.1.0\n" and every run would download the bundle
// again.
TEST_F(BundleSync, AVersionWithWhiteSpaceIsWrittenTrimmedAndDownloadedOnce) {
  publish("models", " 3.1.0\n", bundle_zip("m"));
  for (int run = 0; run < 3; ++run) {
    auto r = sync_bundle(env(), models_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "3.1.0");
    // Run 0 installs; runs 1 and 2 must find the trimmed version equal and leave the folder as it
    // is.
    EXPECT_EQ(r->updated, run == 0);
  }
  EXPECT_EQ(slurp(tmp_.path() / "app" / "models.version"), "3.1.0");
  EXPECT_EQ(downloads("models"), 1);
}

// An update replaces the folder as a whole and does not merge into it, so files that the new
// archive lacks disappear.
TEST_F(BundleSync, UpdateSwapsTheFolderAndWritesTheVersion) {
  spit(models_.dir / "old.txt", "old");
  spit(tmp_.path() / "app" / "models.version", "1.0.0");
  spit(tmp_.path() / "app" / "models.new" / "leftover", "x");  // from an earlier failed run
  publish("models", "2.0.0", bundle_zip("two"));
  auto r = sync_bundle(env(), models_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->updated);
  EXPECT_FALSE(fs::exists(models_.dir / "old.txt"));
  // The leftover was in "models.new" before the run. Had that folder not been emptied before
  // unpacking, the file would have been swapped in with the new content.
  EXPECT_FALSE(fs::exists(models_.dir / "leftover"));
  EXPECT_EQ(slurp(models_.dir / "data" / "two.txt"), "two");
  EXPECT_EQ(slurp(tmp_.path() / "app" / "models.version"), "2.0.0");
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "models.old"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "models.new"));
}

// For models the digest is optional, but one that is given must match. Letter case does not
// matter, and a digest of the wrong length is reported as a mismatch, not treated as missing.
TEST_F(BundleSync, DigestRules) {
  const std::string zip = bundle_zip("d");
  const std::string good = sha256_hex(zip);
  std::string upper = good;
  // The cast to unsigned char is required: toupper is undefined for negative values other than
  // EOF, and plain char may be signed.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string wrong = std::string(64, '0');
  struct Case {
    const char* what;
    std::string sha;
    bool ok;
  };
  const Case cases[] = {{"upper case", upper, true},
                        {"wrong", wrong, false},
                        {"63 digits", good.substr(0, 63), false},
                        {"missing for models", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must start uninstalled. After "upper case" succeeds, version 3.0.0 would otherwise
    // count as current and the wrong digest would never be looked at.
    fs::remove_all(tmp_.path() / "app");
    events_.clear();
    publish("models", "3.0.0", zip, c.sha);
    auto r = sync_bundle(env(), models_);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->updated);
      EXPECT_EQ(progress_texts(events_).size(), 5u);  // the note is sent also without a digest
    } else {
      ASSERT_FALSE(r);
      // The computed digest is printed in lower case and the expected one exactly as the service
      // sent it.
      EXPECT_EQ(r.error(), "models SHA-256 mismatch (got " + good + ", expected " + c.sha + ")");
      // The digest is checked before anything is unpacked, and the rejected archive is deleted. An
      // archive that passes this check but cannot be extracted is kept instead, see
      // ArchiveNameTakesOnlyASafeVersionTag.
      EXPECT_FALSE(fs::exists(models_.dir));
      EXPECT_FALSE(fs::exists(tmp_.path() / "systmp" / "vesko-asset-sync" / "models-tmp.zip"));
      // checking, downloading, then the failure with its text
      EXPECT_EQ(progress_texts(events_).size(), 3u);
      // The error event carries the same text as the returned error, so the pages and the caller
      // report the same failure.
      EXPECT_EQ(progress_texts(events_).back(),
                to_json(Json{{"bundle", "models"}, {"message", r.error()}, {"phase", "error"}}));
    }
  }
}

// Unlike models, the backend is refused when its digest is missing or is not a digest at all. The
// refusal comes before the archive is requested, so the installed copy and its version stay
// untouched.
TEST_F(BundleSync, BackendNeedsADigestAndKeepsItsInstalledCopy) {
  spit(backend_.dir / "ZavazEdizez.exe", "installed");
  spit(tmp_.path() / "app" / "native-backend.version", "1.0.0");
  for (const std::string& sha : {std::string(""), std::string("not-a-digest")}) {
    SCOPED_TRACE(sha);
    publish("backend", "2.0.0", bundle_zip("b"), sha);
    auto r = sync_bundle(env(), backend_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "backend has no SHA-256 digest");
  }
  // Counted over both cases: neither of them got as far as asking for the archive.
  EXPECT_EQ(downloads("backend"), 0);
  EXPECT_EQ(slurp(backend_.dir / "ZavazEdizez.exe"), "installed");
  EXPECT_EQ(slurp(tmp_.path() / "app" / "native-backend.version"), "1.0.0");
}

// When no description can be had, installed content is good enough and the sync succeeds without
// an update; an empty folder makes the same situation an error. The version file does not decide
// this, it only supplies the version that is reported.
TEST_F(BundleSync, UnreachableAndMissingService) {
  // A port that was free a moment ago and has no listener now.
  fake::FakeVendor gone(tmp_.path() / "nothing");
  // Starting the second vendor yields a real port, and stopping it leaves an address where
  // connections fail.
  ASSERT_GT(gone.start(), 0);
  const std::string dead = gone.base_url();
  gone.stop();
  struct Case {
    const char* what;
    bool reachable;  // false: nobody listens; true: the service answers 404
    bool content;
    bool version_file;
    std::string error;  // prefix; "" for success
  };
  const Case cases[] = {
      {"unreachable, empty", false, false, false, "models fetch failed: "},
      {"unreachable, installed", false, true, true, ""},
      {"unreachable, content without version", false, true, false, ""},
      {"404, empty", true, false, false, "models not available on server"},
      {"404, installed", true, true, true, ""},
      {"404, content without version", true, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_.path() / "app");
    if (c.content) spit(models_.dir / "m.bin", "m");
    if (c.version_file) spit(tmp_.path() / "app" / "models.version", "0.9.0\n");
    // Nothing is published in this test, so the running vendor answers 404 for the description.
    auto r = sync_bundle(env(c.reachable ? "" : dead), models_);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      // Only the prefix is compared, because the rest of an unreachable service's text comes from
      // the HTTP client and may differ between systems.
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(r->updated);
      // The file's "0.9.0\n" is reported as "0.9.0". Content without a version file still
      // succeeds, but with no version rather than an empty one.
      EXPECT_EQ(r->version, c.version_file ? std::optional<std::string>("0.9.0") : std::nullopt);
    }
  }
}

// The four steps share one folder and rely on each failure installing nothing: if one of them left
// version 1.0.0 behind, the next would not reach the download.
TEST_F(BundleSync, StatusFailures) {
  publish("models", "1.0.0", bundle_zip("s"));
  vendor_.set_fault("/api/overlay/models/latest", fake::Fault{.status = 500});
  auto r = sync_bundle(env(), models_);
  ASSERT_FALSE(r);
  // A failure on the description is prefixed with the bundle name; the same kind of failure on the
  // archive, checked below, is the bare status text with its URL.
  EXPECT_EQ(r.error(), "models HTTP 500 Internal Server Error (" + vendor_.base_url() + "/api/overlay/models/latest)");

  vendor_.clear_faults();
  vendor_.set_fault("/api/overlay/models/download", fake::Fault{.status = 403});
  r = sync_bundle(env(), models_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 403 Forbidden (" + vendor_.base_url() + "/api/overlay/models/download)");

  // A body cut off half-way fails with the client's text and installs nothing.
  vendor_.clear_faults();
  fake::Fault cut;
  cut.truncate = true;
  vendor_.set_fault("/api/overlay/models/download", cut);
  r = sync_bundle(env(), models_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(fs::exists(models_.dir));
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "models.version"));

  vendor_.clear_faults();
  fake::Fault shape;
  shape.wrong_shape = true;
  vendor_.set_fault("/api/overlay/models/latest", shape);
  r = sync_bundle(env(), models_);  // JSON but no object: version "", no digest; still downloads
  ASSERT_TRUE(r) << r.error();
  // The version is an empty string here, not an absent value as in the cases where the service
  // could not be asked.
  EXPECT_EQ(r->version, "");
}

// An answer other than 404 that is unusable stops the sync even though the archive itself is
// published and could be fetched.
TEST_F(BundleSync, DescriptionFailuresDownloadNothing) {
  const std::string latest = vendor_.base_url() + "/api/overlay/models/latest";
  struct Case {
    const char* what;
    std::optional<int> status;  // fault on the description
    std::string body;           // "" keeps the published description
    std::string error;          // exact text; "" only checks that it names the URL
  };
  // The blank body is a single space because an empty string in this table means "leave the
  // description alone". Status 599 checks the text used when a code has no registered reason
  // phrase.
  const Case cases[] = {
      {"unregistered status", 599, "", "models HTTP 599 <unknown status code> (" + latest + ")"},
      {"client error", 418, "", "models HTTP 418 I'm a teapot (" + latest + ")"},
      {"not JSON", std::nullopt, "version 1.0.0", ""},
      {"empty body", std::nullopt, " ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults stay set until cleared; the 418 of the second case would otherwise hide the broken
    // bodies of the next two.
    vendor_.clear_faults();
    fs::remove_all(tmp_.path() / "app");
    publish("models", "1.0.0", bundle_zip("x"));
    // Must follow publish(), which writes the description that this line overwrites.
    if (!c.body.empty()) spit(root() / "models" / "latest.json", c.body);
    if (c.status) vendor_.set_fault("/api/overlay/models/latest", fake::Fault{.status = *c.status});
    auto r = sync_bundle(env(), models_);
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_NE(r.error().find(latest), std::string::npos) << r.error();
    }
    EXPECT_FALSE(fs::exists(models_.dir));
  }
  EXPECT_EQ(downloads("models"), 0);
}

// The swap takes two renames: "models" to "models.old", then "models.new" to "models". This test
// fails the first one, so the installed folder has never moved and nothing needs restoring.
TEST_F(BundleSync, FailedMoveOfTheInstalledFolderKeepsIt) {
  spit(models_.dir / "old.txt", "old");
  spit(tmp_.path() / "app" / "models.version", "1.0.0");
  publish("models", "2.0.0", bundle_zip("new"));
  BundleSyncEnv e = env();
  // Only the move away from the installed folder fails, as when a file in it is in use; other
  // renames go through to the real file system.
  e.rename = [this](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (from == models_.dir)
      ec = std::make_error_code(std::errc::device_or_resource_busy);
    else
      fs::rename(from, to, ec);
  };
  auto r = sync_bundle(e, models_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("models.old"), std::string::npos) << r.error();
  EXPECT_EQ(slurp(models_.dir / "old.txt"), "old");
  // The old version must stay on record. It still differs from 2.0.0, which is what makes the next
  // sync try again.
  EXPECT_EQ(slurp(tmp_.path() / "app" / "models.version"), "1.0.0");
  // The new folder stays where it is until the next download replaces it.
  EXPECT_EQ(slurp(tmp_.path() / "app" / "models.new" / "data" / "new.txt"), "new");

  // This run uses the plain environment, so the rename works. It also has to cope with the
  // "models.new" left by the failed run.
  auto again = sync_bundle(env(), models_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->updated);
  EXPECT_EQ(slurp(models_.dir / "data" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(models_.dir / "old.txt"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "models.new"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "models.old"));
}

// The version is written after the folder swap. A failure in between leaves new content without a
// matching version, which costs another download; the reverse order could record 2.0.0 over old
// content.
TEST_F(BundleSync, UnwritableVersionFileFailsWithTheNewContentInPlace) {
  publish("models", "2.0.0", bundle_zip("v"));
  // A directory that is not empty sits under the version file's name, so the file can be neither
  // created nor replaced there.
  fs::create_directories(tmp_.path() / "app" / "models.version" / "blocker");
  auto r = sync_bundle(env(), models_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(slurp(models_.dir / "data" / "v.txt"), "v");
  const auto texts = progress_texts(events_);
  ASSERT_GE(texts.size(), 2u);
  // The error follows "extracting" directly: "ready" must not be sent until the version is on
  // disk.
  EXPECT_EQ(texts[texts.size() - 2], ev("models", "extracting", "2.0.0", 0, bundle_zip("v").size()));
  EXPECT_EQ(texts.back(), to_json(Json{{"bundle", "models"}, {"message", r.error()}, {"phase", "error"}}));
}

// Fails the second rename of the swap, when the old folder has already been moved aside and
// "models" does not exist. The sync must move "models.old" back before it returns the error.
TEST_F(BundleSync, FailedRenameRestoresThePreviousContent) {
  spit(models_.dir / "old.txt", "old");
  spit(tmp_.path() / "app" / "models.version", "1.0.0");
  publish("models", "2.0.0", bundle_zip("new"));
  BundleSyncEnv e = env();
  // Matching on the source name lets both the move to "models.old" and the move back succeed.
  e.rename = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (from.filename() == "models.new")
      ec = std::make_error_code(std::errc::permission_denied);
    else
      fs::rename(from, to, ec);
  };
  auto r = sync_bundle(e, models_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("models.new"), std::string::npos) << r.error();
  EXPECT_EQ(slurp(models_.dir / "old.txt"), "old");
  EXPECT_EQ(slurp(tmp_.path() / "app" / "models.version"), "1.0.0");
  // Gone because it was renamed back, not copied; the content check above shows that it was not
  // simply deleted.
  EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "models.old"));
}

// The service chooses the version, so its text must not be able to steer the archive's path.
// Versions that give no usable tag fall back to "tmp".
TEST_F(BundleSync, ArchiveNameTakesOnlyASafeVersionTag) {
  struct Case {
    std::string version;
    std::string file;
  };
  // The 14 characters of "20240601abcdef" are cut to the first 12, "20240601abcd", while
  // "123456789012" is exactly 12 and stays whole. The dotted, path-like and spaced versions all
  // become "tmp".
  const Case cases[] = {{"1.2.3", "models-tmp.zip"},
                        {"20240601abcdef", "models-20240601abcd.zip"},
                        {"123456789012", "models-123456789012.zip"},
                        {"../../../../etc/passwd", "models-tmp.zip"},
                        {"1.0.0 beta build 7", "models-tmp.zip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ("models-" + bundle_version_tag(c.version) + ".zip", c.file);
    // An archive that fails to extract stays in the download folder under its name.
    fs::remove_all(tmp_.path() / "systmp");
    // The content is no archive, so the sync fails at extraction and leaves the download behind,
    // where its real name can be checked against the helper's result.
    publish("models", c.version, "this is not a zip archive");
    auto r = sync_bundle(env(), models_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::exists(tmp_.path() / "systmp" / "vesko-asset-sync" / c.file));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : fs::recursive_directory_iterator(tmp_.path() / "systmp")) ++files;
    // A version used as a path would have created further folders or put the file elsewhere, and
    // the count would differ.
    EXPECT_EQ(files, 2u);  // the folder and the archive
  }
}

TEST_F(BundleSync, SlowDownloadSendsThrottledTicks) {
  // Random bytes do not compress, so the archive stays near 300 KiB and really arrives in many
  // pieces. The fixed seed gives the same bytes on every run.
  std::mt19937 rng(1);
  std::string noise(300 * 1024, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  const std::string zip = ZipBuilder().file("big.bin", noise).build();
  publish("models", "5.0.0", zip);
  spit(root() / "models" / "slow_ms", "40");  // 19 pieces, ~0.7 s
  auto r = sync_bundle(env(), models_);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::uint64_t> ticks;
  // Ticks share the phase "downloading" with the announcement sent before the transfer; the null
  // version tells them apart.
  for (const auto& e : events_.named("asset-sync-progress"))
    if (e.payload.value("phase", "") == "downloading" && e.payload["version"].is_null()) {
      EXPECT_EQ(e.payload["total"], zip.size());
      ticks.push_back(e.payload["downloaded"].get<std::uint64_t>());
    }
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_LT(ticks.size(), 10u);  // throttled: far fewer ticks than the 19 pieces
  EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
  // The last tick may equal the archive size but not exceed it.
  EXPECT_LT(ticks.back(), zip.size() + 1);
  // Every tick event has its own log line. Passing true makes log_lines include these lines.
  std::size_t tick_lines = 0;
  for (const auto& line : log_lines(true)) tick_lines += line.rfind("models dl tick: ", 0) == 0;
  EXPECT_EQ(tick_lines, ticks.size());
}

// "Wipe All Data" holds the writes while a slow download runs: the transfer is cancelled at
// its next piece, nothing is extracted, swapped in or versioned, the pages hear of no
// failure (the service did not fail), and a sync asked for afterwards sends no request.
TEST_F(BundleSync, AHeldSyncStopsItsDownloadQuietlyAndNoNewOneStarts) {
  std::mt19937 rng(2);
  std::string noise(600 * 1024, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  publish("models", "5.1.0", ZipBuilder().file("big.bin", noise).build());
  spit(root() / "models" / "slow_ms", "100");  // 38 pieces, ~4 s
  BundleSyncEnv held = env();
  held.hold = std::make_shared<WriteHold>();
  // Written by the sync thread and read here only after join(), so it needs no lock.
  std::expected<BundleSyncOutcome, std::string> outcome;
  std::thread sync([&] { outcome = sync_bundle(held, models_); });
  // A tick proves that archive bytes are arriving. Holding earlier could stop the sync before the
  // transfer and would not test the cancelling.
  const auto under_way = [&] {
    for (const auto& e : events_.named("asset-sync-progress"))
      if (is_download_tick(e.payload)) return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !under_way() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(under_way()) << "the download did not start";

  held.hold->hold();
  EXPECT_TRUE(held.hold->wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(5)))
      << "the download did not end at its next piece";
  sync.join();  // the only writer has ended: nothing can come back after this
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kWritesHeld);
  for (const char* left : {"models", "models.new", "models.old", "models.version"})
    EXPECT_FALSE(fs::exists(tmp_.path() / "app" / left)) << left;
  for (const auto& e : events_.named("asset-sync-progress")) {
    const std::string phase = e.payload.value("phase", "");
    EXPECT_TRUE(phase == "checking" || phase == "downloading" || phase == "note") << to_json(e.payload);
  }

  // Taken after the first sync so that the comparison below counts only requests made by the
  // second one.
  const int checks = vendor_.request_count("/api/overlay/models/latest");
  auto again = sync_bundle(held, models_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kWritesHeld);
  EXPECT_EQ(vendor_.request_count("/api/overlay/models/latest"), checks) << "a held sync asked the service";
  EXPECT_EQ(downloads("models"), 1);
}

// Runs of the same bundle take turns. The later one checks the version after the earlier one has
// finished, finds it current and does not download.
TEST_F(BundleSync, TwoRunsOfOneBundleDoNotOverlap) {
  const std::string zip = ZipBuilder().file("a.bin", std::string(200 * 1024, 'a')).build();
  publish("models", "6.0.0", zip);
  // About 13 pieces at 10 ms each keep the first run busy long enough for the second to arrive
  // during it.
  spit(root() / "models" / "slow_ms", "10");
  std::expected<BundleSyncOutcome, std::string> a, b;
  std::thread t1([&] { a = sync_bundle(env(), models_); });
  std::thread t2([&] { b = sync_bundle(env(), models_); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->updated, b->updated);  // the second one found the first one's result
  EXPECT_EQ(downloads("models"), 1);
  EXPECT_EQ(slurp(models_.dir / "a.bin").size(), 200u * 1024);
}

// Four callers want the same bundles while the first download is slow. If each waiting caller kept
// a blocking thread, the unrelated job would queue behind them and finish late.
TEST_F(BundleSync, CallersWaitingForABundleHoldNoBlockingThread) {
  const std::string zip = ZipBuilder().file("a.bin", std::string(200 * 1024, 'a')).build();
  publish("models", "7.0.0", zip);
  publish("backend", "7.0.0", bundle_zip("b"));
  spit(root() / "models" / "slow_ms", "60");  // ~0.8 s for the first download
  Runtime rt(2, 2);
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<int> answered{0};
  const BundleSyncEnv e = env();
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&, i]() -> Task<void> {
      fs::path app_dir = tmp_.path() / "app";
      Json answer = co_await ensure_bundles_current_async(rt, e, app_dir, models_.dir);
      {
        std::lock_guard lk(mu);
        order.push_back("ensure " + std::to_string(i) + (answer["models"]["error"].is_null() ? "" : " failed"));
      }
      // Counted after the entry is stored, so once the counter reads 4 all four entries are in the
      // list.
      ++answered;
    });
  }
  // By now the first download is under way but far from its ~0.8 s end, and the other callers are
  // waiting for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::promise<void> unrelated;
  rt.spawn([&]() -> Task<void> {
    // The job does no work of its own, so its place in the order shows just how long it waited for
    // a thread.
    auto job = [] { return 0; };
    (void)co_await rt.run_blocking(std::move(job));
    {
      std::lock_guard lk(mu);
      order.push_back("unrelated");
    }
    unrelated.set_value();
  });
  unrelated.get_future().wait();
  // Gives the callers up to 20 s (2000 times 10 ms) in place of waiting forever; the check after
  // stop() reports any that did not answer.
  for (int i = 0; i < 2000 && answered.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  rt.stop();
  ASSERT_EQ(answered.load(), 4);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], "unrelated");
  for (const auto& o : order) EXPECT_EQ(o.find("failed"), std::string::npos) << o;
  EXPECT_EQ(downloads("models"), 1);
}

// A client that answers the description and refuses the archive, recording the request.
class CapturingClient : public HttpClient {
 public:
  // The request is recorded before it is answered, so the refused archive request can be inspected
  // too. The description has a negative size and no digest, which models accept.
  std::expected<HttpResponse, std::string> send(const HttpRequest& req) override {
    requests.push_back(req);
    if (req.url.ends_with("/latest")) {
      HttpResponse r;
      r.status = 200;
      r.body = R"({"version":"9","size":-5})";
      return r;
    }
    return std::unexpected("the answer is larger than the limit");
  }
  std::vector<HttpRequest> requests;
};

// No large body is sent. The test checks that the archive request carries the size limit and that
// the client's refusal is returned unchanged.
TEST_F(BundleSync, DownloadsOverTwoGiBAreRefusedAndBadSizesReadAsZero) {
  auto client = std::make_shared<CapturingClient>();
  BundleSyncEnv e = env();
  e.http = client;
  auto r = sync_bundle(e, models_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the answer is larger than the limit");
  // One description and one archive request: a refused download is not tried again.
  ASSERT_EQ(client->requests.size(), 2u);
  EXPECT_EQ(client->requests[1].max_body_bytes, kMaxBundleDownloadBytes);
  // Index 0 is "checking". The size of -5 from the description is announced as 0 instead of
  // wrapping round to a huge unsigned total.
  EXPECT_EQ(progress_texts(events_)[1], ev("models", "downloading", "9", 0, 0));
}

// One bundle's failure does not stop the other: the backend reports its error in its own entry
// while the models are installed.
TEST_F(BundleSync, EnsureBundlesCurrentReportsEachBundle) {
  publish("backend", "1.0.0", bundle_zip("b"), "");  // no digest: the backend fails
  publish("models", "2.0.0", bundle_zip("m"));
  const Json answer = ensure_bundles_current(env(), tmp_.path() / "app", models_.dir);
  // One updated bundle is enough for "anyUpdated". A failed bundle reports a null version, a
  // successful one a null error.
  EXPECT_EQ(to_json(answer),
            R"({"anyUpdated":true,"backend":{"error":"backend has no SHA-256 digest","updated":false,"version":null},)"
            R"("models":{"error":null,"updated":true,"version":"2.0.0"}})");
  // The backend folder exists although its sync failed, so callers may find it present but empty.
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "app" / "native-backend"));

  const Json again = ensure_bundles_current(env(), tmp_.path() / "app", models_.dir);
  // The backend fails again and the models are current. Neither counts as an update, yet the
  // installed models version is still reported.
  EXPECT_EQ(again["anyUpdated"], false);
  EXPECT_EQ(again["models"]["version"], "2.0.0");
}

}  // namespace
}  // namespace vesko
