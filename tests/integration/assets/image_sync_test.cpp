// The item image catalog task and the badge sync against the fake vendor on 127.0.0.1:
// first download, the conditional second run, healing, and the faults of the service.
#include <gtest/gtest.h>

#include <fstream>

#include "assets/badges.h"
#include "assets/catalog_sync.h"
#include "assets/image_scheme.h"
#include "common/fs.h"
#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/image_fixtures.h"
#include "support/fake_event_sink.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using fake::Fault;

// A file that cannot be opened yields an empty string, the same as an empty one. Tests that
// compare two results therefore also check that the text is not empty, or that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares the whole message, not a part of it, so the counts inside a message are checked as
// well. An empty `level` matches every level.
bool has_line(const AppLog& log, const std::string& message, const std::string& level = "") {
  for (const auto& e : log.entries())
    if (e.message == message && (level.empty() || e.level == level)) return true;
  return false;
}

// Joins the kept log into one text for failure messages, so a failed expectation shows what the
// run reported.
std::string lines(const AppLog& log) {
  std::string out;
  for (const auto& e : log.entries()) out += "[" + e.level + "] " + e.message + "\n";
  return out;
}

// Files left over from the temporaries of atomic writes.
int temporaries(const fs::path& dir) {
  int n = 0;
  // The error code keeps a missing folder from throwing: the loop then never starts and the count
  // is 0. A result of 0 therefore does not prove that the folder exists.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->path().extension() == ".tmp" || it->path().extension() == ".part") ++n;
  return n;
}

// The cache folder, the log and the events outlive a single run, so calling a run helper twice in
// one test acts as two program starts over the same disk. publish() has to come first, because the
// run helpers and requests() dereference `vendor_`.
class ImageSync : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.set_keeping(true);
    // Only describes the four items; nothing is on disk until publish(). A test can still change
    // `fixture_` in between, for example to turn bundle entries into pointers.
    fixture_ = fake::image_fixture_for({{"Dog", "pets"}, {"Cat", "pets"}, {"Cracked Egg", "eggs"}, {"Ball", "toys"}});
  }

  // Writes the fixture files on every call but starts the server only once, so a later call would
  // keep the running vendor. A failed ASSERT here leaves publish() alone, not the test that called
  // it.
  void publish() {
    fake::write_image_fixtures(tmp_.path() / "vendor", fixture_);
    if (vendor_) return;
    vendor_ = std::make_unique<fake::FakeVendor>(tmp_.path() / "vendor");
    ASSERT_GT(vendor_->start(), 0);
  }

  // The caller owns the catalog and can inspect it after the run. With `local` set, the sync reads
  // that folder instead of the downloaded cache.
  ItemCatalogOutcome run_items(AssetCatalog& catalog, std::optional<fs::path> local = std::nullopt) {
    ItemCatalogEnv env{catalog, log_, events_, DataService{nullptr, vendor_->base_url()}, app_data(), local};
    return init_and_sync_item_catalog(env);
  }
  // Uses a catalog that is dropped afterwards, so nothing in memory carries over to the next run
  // and only the files in the cache do.
  ItemCatalogOutcome run_items() {
    AssetCatalog catalog;
    return run_items(catalog);
  }

  fs::path app_data() const { return tmp_.path() / "app-data"; }
  fs::path cache() const { return app_data() / "assets" / "items"; }
  fs::path badges() const { return app_data() / "assets" / "badges"; }
  // Counts since the vendor started. Clearing the log or the events does not reset it, so
  // expectations after a second run are totals over both.
  int requests(const std::string& path) const { return vendor_->request_count(path); }
  BadgeSyncOutcome run_badges() { return sync_badges(log_, DataService{nullptr, vendor_->base_url()}, badges()); }

  // Members are destroyed in reverse order, so the vendor goes before the temporary folder it
  // serves from.
  test::TempDir tmp_;
  fake::ImageFixture fixture_;
  std::unique_ptr<fake::FakeVendor> vendor_;
  AppLog log_;
  test::FakeEventSink events_;
};

TEST_F(ImageSync, FirstRunExtractsTheBundleAndTheSecondGetsNotModified) {
  publish();
  AssetCatalog catalog;
  auto first = run_items(catalog);
  ASSERT_FALSE(first.error) << *first.error << "\n" << lines(log_);
  EXPECT_TRUE(first.downloaded);
  EXPECT_EQ(first.written, 5u) << "the manifest and four pictures";
  EXPECT_EQ(first.healed, 0u);
  EXPECT_EQ(catalog.size(), 4u);
  // The item was published as "Cracked Egg"; the lower-case name must find it too.
  EXPECT_EQ(catalog.display_category("cracked egg").value_or(""), "eggs");
  EXPECT_TRUE(has_line(log_, "Asset catalog loaded: 4 items", "info")) << lines(log_);
  // The first number is written plus healed files, here 5 + 0, and the second is the number of
  // items. The manifest counts as a written file, which is how 5 can exceed 4.
  EXPECT_TRUE(has_line(log_, "Asset sync complete (5/4 healed)", "info")) << lines(log_);
  const std::string etag = slurp(cache() / ".items-zip.etag");
  EXPECT_FALSE(etag.empty());
  EXPECT_EQ(catalog.status().cached, 4u);
  EXPECT_EQ(temporaries(cache()), 0);
  // The pictures are served from the cache.
  ImageSources sources{&catalog, std::nullopt, badges()};
  // The path carries the item's name, not its file: "Dog" has to resolve through the catalog to
  // pets/dog.png.
  const auto dog = serve_item_image(&sources, "/item/Dog");
  EXPECT_EQ(dog.status, 200);
  EXPECT_EQ(dog.body, slurp(tmp_.path() / "vendor/images/items/pets/dog.png"));
  // Progress: one per written file, then the end.
  auto progress = events_.named("asset-download-progress");
  // Only a lower bound and the last event are checked here; the exact sequence is compared in the
  // healing test.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(to_json(progress.back().payload), R"({"done":4,"failed":0,"total":4})");
  EXPECT_EQ(requests("/api/data/assets/items/manifest"), 1);

  // The second start sends the ETag: 304, nothing extracted, the ETag file as it was.
  log_.clear();
  auto second = run_items();
  EXPECT_FALSE(second.error);
  EXPECT_FALSE(second.downloaded);
  EXPECT_EQ(second.healed, 0u);
  EXPECT_TRUE(has_line(log_, "Asset sync complete (0/4 healed)")) << lines(log_);
  EXPECT_EQ(slurp(cache() / ".items-zip.etag"), etag);
  // Two requests show that the second run did ask the vendor and was answered without a body,
  // rather than skipping the request.
  EXPECT_EQ(requests("/api/data/assets/items-bundle"), 2);
  EXPECT_EQ(requests("/api/data/assets/items/manifest"), 1) << "the cached manifest is used";
}

TEST_F(ImageSync, ADeletedPictureIsHealedAfterNotModified) {
  publish();
  ASSERT_FALSE(run_items().error);
  // Two kinds of damage: one picture is gone and the other exists with no content. Both must count
  // as missing, which gives the 2 healed below.
  fs::remove(cache() / "pets" / "cat.png");
  std::ofstream(cache() / "toys" / "ball.png", std::ios::trunc).flush();  // 0 bytes
  log_.clear();
  events_.clear();
  auto again = run_items();
  EXPECT_FALSE(again.downloaded);
  EXPECT_EQ(again.healed, 2u);
  EXPECT_TRUE(has_line(log_, "Asset sync complete (2/4 healed)")) << lines(log_);
  EXPECT_EQ(slurp(cache() / "pets" / "cat.png"), slurp(tmp_.path() / "vendor/images/items/pets/cat.png"));
  EXPECT_FALSE(slurp(cache() / "toys" / "ball.png").empty());
  // The first run took every picture from the bundle, so this single request belongs to the
  // healing.
  EXPECT_EQ(requests("/api/data/assets/items/pets/cat.png"), 1);
  EXPECT_EQ(temporaries(cache()), 0);
  // The pages follow the pictures fetched one by one, then hear the end.
  std::vector<std::string> progress;
  for (const auto& e : events_.named("asset-download-progress")) progress.push_back(to_json(e.payload));
  // While healing, `total` is the number of pictures to fetch, 2 here. The closing event switches
  // to the whole catalog, 4.
  EXPECT_EQ(progress,
            (std::vector<std::string>{R"({"done":1,"failed":0,"total":2})", R"({"done":2,"failed":0,"total":2})",
                                      R"({"done":4,"failed":0,"total":4})"}));
}

TEST_F(ImageSync, PointerEntriesAreHealedAndOnlySuccessfulWritesCount) {
  // Has to be set before publish(), which is what writes the bundle from the fixture.
  fixture_.lfs_pointer_files = {"pets/dog.png", "pets/cat.png"};
  publish();
  // The single file of cat is not available either: its heal fails.
  vendor_->set_fault("/api/data/assets/items/pets/cat.png", Fault{503});
  AssetCatalog catalog;
  auto out = run_items(catalog);
  ASSERT_FALSE(out.error) << lines(log_);
  EXPECT_EQ(out.written, 3u) << "manifest, egg and ball; the pointers are not written";
  EXPECT_EQ(out.healed, 1u);
  // 3 written plus 1 healed gives 4/4 although cat is still missing, because the manifest is among
  // the written files. The line alone does not say that all pictures are present.
  EXPECT_TRUE(has_line(log_, "Asset sync complete (4/4 healed)")) << lines(log_);
  EXPECT_EQ(slurp(cache() / "pets" / "dog.png"), slurp(tmp_.path() / "vendor/images/items/pets/dog.png"));
  EXPECT_FALSE(fs::exists(cache() / "pets" / "cat.png"));
  EXPECT_EQ(catalog.status().cached, 3u);
  // The end tells the pages which pictures are still missing.
  EXPECT_EQ(to_json(events_.named("asset-download-progress").back().payload), R"({"done":4,"failed":1,"total":4})");
  // Pass 1 fetched dog once and pass 2 did not need it again; cat was tried in both.
  EXPECT_EQ(requests("/api/data/assets/items/pets/dog.png"), 1);
  EXPECT_EQ(requests("/api/data/assets/items/pets/cat.png"), 2);
}

TEST_F(ImageSync, AManifestThatIsNoManifestIsNeitherCachedNorLoaded) {
  publish();
  // This fault keeps the status but empties the body, so the request succeeds and the content
  // check has to reject the answer.
  vendor_->set_fault("/api/data/assets/items/manifest", Fault{std::nullopt, {}, false, true});
  // The bundle must fail as well, since it carries a manifest of its own that would otherwise fill
  // the catalog.
  vendor_->set_fault("/api/data/assets/items-bundle", Fault{503});
  AssetCatalog catalog;
  auto out = run_items(catalog);
  EXPECT_FALSE(fs::exists(cache() / "manifest.json"));
  EXPECT_EQ(catalog.size(), 0u);
  EXPECT_TRUE(has_line(log_, "Asset catalog loaded: 0 items")) << lines(log_);
  EXPECT_TRUE(has_line(log_, "Asset manifest ignored: the answer is no image manifest", "warn")) << lines(log_);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "HTTP 503 for " + vendor_->base_url() + "/api/data/assets/items-bundle");
  EXPECT_TRUE(has_line(log_, "Asset sync failed: " + *out.error, "error")) << lines(log_);
  EXPECT_TRUE(events_.named("asset-download-progress").empty()) << "no items, nothing to tell";
}

TEST_F(ImageSync, ABundleWhoseManifestIsNoManifestKeepsTheCachedOne) {
  publish();
  ASSERT_FALSE(run_items().error);
  const std::string cached = slurp(cache() / "manifest.json");
  // A new bundle (new ETag) whose manifest.json is an error page.
  const std::string dog = slurp(tmp_.path() / "vendor/images/items/pets/dog.png");
  // Replaces the served file behind the running vendor. The dog entry keeps its real bytes, so the
  // manifest is the only bad entry in the archive.
  std::ofstream(tmp_.path() / "vendor/images/items.zip", std::ios::binary | std::ios::trunc)
      << fake::stored_zip({{"manifest.json", "<html>maintenance</html>"}, {"pets/dog.png", dog}});
  log_.clear();
  auto second = run_items();
  ASSERT_FALSE(second.error) << lines(log_);
  EXPECT_TRUE(second.downloaded);
  EXPECT_EQ(slurp(cache() / "manifest.json"), cached);
  EXPECT_TRUE(has_line(log_, "Asset manifest ignored: the bundle's manifest is no image manifest", "warn"))
      << lines(log_);
  // The next start still knows every item.
  AssetCatalog next;
  auto third = run_items(next);
  EXPECT_FALSE(third.error);
  // The new bundle's ETag was stored even though its manifest was refused. Together with the kept
  // manifest that is enough for a conditional request, so the bad bundle is not downloaded again.
  EXPECT_FALSE(third.downloaded);
  EXPECT_EQ(next.size(), 4u);

  // Without a cached manifest to go back to, the bundle's non-manifest is not kept either.
  fs::remove(cache() / "manifest.json");
  vendor_->set_fault("/api/data/assets/items/manifest", Fault{500});
  AssetCatalog fresh;
  auto fourth = run_items(fresh);
  // With the manifest gone the ETag is not sent, so the same bundle arrives in full and its
  // manifest is refused once more.
  EXPECT_TRUE(fourth.downloaded);
  EXPECT_FALSE(fs::exists(cache() / "manifest.json"));
  EXPECT_EQ(fresh.size(), 0u);
}

TEST_F(ImageSync, AnEmptyBundleFailsAndLeavesNoEtag) {
  publish();
  vendor_->set_fault("/api/data/assets/items-bundle", Fault{std::nullopt, {}, false, true});
  auto out = run_items();
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "items.zip download returned an empty body");
  EXPECT_TRUE(has_line(log_, "Asset sync failed: items.zip download returned an empty body", "error"));
  // A stored ETag would make later starts ask conditionally for a bundle that was never extracted.
  EXPECT_FALSE(fs::exists(cache() / ".items-zip.etag"));
  // The manifest from the manifest route still fills the catalog, and the pages hear
  // that the run is over with every picture missing.
  EXPECT_TRUE(fs::exists(cache() / "manifest.json"));
  auto progress = events_.named("asset-download-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(to_json(progress.back().payload), R"({"done":4,"failed":4,"total":4})");
}

TEST_F(ImageSync, TheEtagIsSentOnlyWhileItsManifestIsThere) {
  publish();
  ASSERT_FALSE(run_items().error);
  fs::remove(cache() / "manifest.json");
  // Closes the manifest route, so the manifest found below can only have come from the bundle.
  vendor_->set_fault("/api/data/assets/items/manifest", Fault{500});
  auto again = run_items();
  EXPECT_TRUE(again.downloaded) << "without the manifest the whole bundle comes again";
  EXPECT_TRUE(fs::exists(cache() / "manifest.json"));

  // An ETag file edited into a second line never becomes a header of its own.
  const std::string etag = slurp(cache() / ".items-zip.etag");
  std::ofstream(cache() / ".items-zip.etag", std::ios::trunc) << etag << "\r\nX-Injected: 1\n";
  auto edited = run_items();
  EXPECT_FALSE(edited.error);
  // Sending even the first line alone would have matched and brought a 304. A full download shows
  // that the edited value was dropped as a whole, and the run then writes the proper ETag back.
  EXPECT_TRUE(edited.downloaded) << "the edited ETag was sent";
  EXPECT_EQ(slurp(cache() / ".items-zip.etag"), etag);
}

TEST_F(ImageSync, WithoutACacheFolderNothingIsRequestedOrWritten) {
  publish();
  fs::create_directories(app_data());
  // A plain file named "assets" makes it impossible to create assets/items beneath it.
  std::ofstream(app_data() / "assets") << "a file where the folder should be";
  const fs::path cwd = fs::current_path();
  // If the sync fell back to an empty cache path, its files would land in the working directory.
  // Moving that into the temporary folder lets the checks below see them. The setting is
  // process-wide, so it is restored before the first ASSERT can leave the test.
  fs::current_path(tmp_.path());
  auto out = run_items();
  fs::current_path(cwd);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(requests("/api/data/assets/items-bundle"), 0);
  EXPECT_EQ(requests("/api/data/assets/items/manifest"), 0);
  EXPECT_FALSE(fs::exists(tmp_.path() / "manifest.json"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "pets"));
  bool init_failed = false;
  for (const auto& e : log_.entries()) init_failed |= e.message.starts_with("Asset catalog init failed: ");
  EXPECT_TRUE(init_failed) << lines(log_);
}

// The vendor's own picture folder serves as the local one. It is complete, so nothing is healed,
// and the cache folder is not even created.
TEST_F(ImageSync, ALocalFolderIsUsedAsItIsWithoutAnyRequest) {
  publish();
  const fs::path local = tmp_.path() / "vendor/images/items";
  AssetCatalog catalog;
  auto out = run_items(catalog, local);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(catalog.size(), 4u);
  EXPECT_EQ(catalog.status().cached, 4u);
  EXPECT_TRUE(has_line(log_, "Asset sync complete (0/4 healed)")) << lines(log_);
  EXPECT_EQ(requests("/api/data/assets/items-bundle"), 0);
  EXPECT_FALSE(fs::exists(cache()));
}

// The search starts in the folder that holds the given program path and moves up one parent at a
// time.
TEST(FindLocalAssetDir, PrefersTheProductFolderAndClimbsTenLevelsAtMost) {
  test::TempDir tmp;
  const fs::path deep = tmp.path() / "a/b/c/d/e/f/g/h/i/j/k";
  fs::create_directories(deep);
  fs::create_directories(tmp.path() / "a/data/assets/items");
  // From k, a is the eleventh folder: out of reach.
  EXPECT_FALSE(find_local_asset_dir(deep / "vesko", "items"));
  EXPECT_EQ(find_local_asset_dir(tmp.path() / "a/b/vesko", "items").value_or(""), tmp.path() / "a/data/assets/items");
  fs::create_directories(tmp.path() / "a/b/VESKO/data/assets/items");
  EXPECT_EQ(find_local_asset_dir(tmp.path() / "a/b/vesko", "items").value_or(""),
            tmp.path() / "a/b/VESKO/data/assets/items");
  // Counting k as the first folder, b is the tenth and just within reach, while a, the eleventh,
  // was not.
  EXPECT_EQ(find_local_asset_dir(deep / "vesko", "items").value_or(""), tmp.path() / "a/b/VESKO/data/assets/items");
  EXPECT_FALSE(find_local_asset_dir(std::nullopt, "items"));
}

// ---------------------------------------------------------------------------------------
// Badges

TEST_F(ImageSync, BadgesDownloadOnceThenAMissingBadgeIsFetchedByItsName) {
  publish();
  auto first = run_badges();
  ASSERT_FALSE(first.error) << lines(log_);
  EXPECT_TRUE(first.downloaded);
  for (auto file : kBadgeFiles) EXPECT_TRUE(fs::exists(badges() / file)) << file;
  EXPECT_TRUE(has_line(log_, "Badge bundle synced", "info"));
  const std::string etag = slurp(badges() / ".badges-zip.etag");
  ASSERT_FALSE(etag.empty());

  // The healing request uses the badge's name without its extension, so mega.png is fetched from
  // badges/mega.
  fs::remove(badges() / "mega.png");
  auto second = run_badges();
  EXPECT_FALSE(second.downloaded) << "only mega is gone: the ETag still goes out";
  EXPECT_EQ(second.healed, 1u);
  EXPECT_EQ(requests("/api/data/assets/badges/mega"), 1);
  EXPECT_TRUE(fs::exists(badges() / "mega.png"));
  EXPECT_EQ(slurp(badges() / ".badges-zip.etag"), etag);
  EXPECT_EQ(temporaries(badges()), 0);
}

TEST_F(ImageSync, BadgeEtagOnlyWhileABadgeIsLeft) {
  publish();
  ASSERT_FALSE(run_badges().error);
  // One badge stays behind. For badges there is no manifest to decide whether the ETag may be
  // sent; a single remaining file is enough.
  for (auto file : {"fly.png", "ride.png", "mega.png"}) fs::remove(badges() / file);
  auto neon_only = run_badges();
  EXPECT_FALSE(neon_only.downloaded);
  EXPECT_EQ(neon_only.healed, 3u);
  // The run before has fetched the three back, so all of them have to be removed again.
  for (auto file : kBadgeFiles) fs::remove(badges() / file);
  auto none = run_badges();
  EXPECT_TRUE(none.downloaded) << "no badge left: no If-None-Match, the whole bundle";
}

TEST_F(ImageSync, PointerBadgesAreFetchedOnceAndPointerAnswersAreNotWritten) {
  fixture_.lfs_pointer_badges = {"fly.png", "ride.png"};
  publish();
  // The single ride file is a pointer too.
  const std::string ride = slurp(tmp_.path() / "vendor/images/badges/ride.png");
  // Must follow publish(), which writes the real picture to this path. Now both the bundle entry
  // and the single file of ride are pointers, while fly's single file is a real picture.
  std::ofstream(tmp_.path() / "vendor/images/badges/ride.png", std::ios::trunc) << fake::lfs_pointer_for(ride);
  auto out = run_badges();
  ASSERT_FALSE(out.error) << lines(log_);
  EXPECT_EQ(out.healed, 1u);
  EXPECT_EQ(requests("/api/data/assets/badges/fly"), 1);
  // A badge that cannot be healed is tried once per run, unlike an item picture, which gets two
  // passes.
  EXPECT_EQ(requests("/api/data/assets/badges/ride"), 1);
  EXPECT_TRUE(fs::exists(badges() / "fly.png"));
  EXPECT_FALSE(fs::exists(badges() / "ride.png"));
}

TEST_F(ImageSync, BadgeBundleFaultsAreLoggedAsFailures) {
  publish();
  const struct {
    Fault fault;
    std::string error;
  } cases[] = {
      {Fault{std::nullopt, {}, false, true}, "badges.zip empty"},
      {Fault{500}, "HTTP 500 for " + vendor_->base_url() + "/api/data/assets/badges-bundle"},
  };
  // Each round sets the fault for the same route again, replacing the one before. No round
  // succeeds, so there must be no ETag file after either.
  for (const auto& c : cases) {
    vendor_->set_fault("/api/data/assets/badges-bundle", c.fault);
    log_.clear();
    auto out = run_badges();
    ASSERT_TRUE(out.error) << c.error;
    EXPECT_EQ(*out.error, c.error);
    // A failed badge sync is logged as a warning, whereas a failed item sync is logged as an
    // error.
    EXPECT_TRUE(has_line(log_, "Badge bundle sync failed: " + c.error, "warn")) << lines(log_);
    EXPECT_FALSE(fs::exists(badges() / ".badges-zip.etag"));
  }
}

// The extension is stripped repeatedly, so "x.png.png" becomes "x" and not "x.png". What remains
// is percent-encoded, turning the space in "a b" into %20.
TEST(BadgeFilePath, DropsEveryTrailingPngAndEncodesTheRest) {
  EXPECT_EQ(badge_file_path("fly.png"), "/api/data/assets/badges/fly");
  EXPECT_EQ(badge_file_path("x.png.png"), "/api/data/assets/badges/x");
  EXPECT_EQ(badge_file_path("a b.png"), "/api/data/assets/badges/a%20b");
}

}  // namespace
}  // namespace vesko
