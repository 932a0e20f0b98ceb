// The installer path with the Linux installer launcher, which never starts the Windows
// installer.
#include "updates_fixture.h"

#include "common/crypto.h"
#include "platform/linux/installer_launcher_linux.h"

namespace vesko::updates::test {
namespace {

const std::string kBody(256 * 1024, 'i');

class LinuxInstall : public UpdaterFixture {
 protected:
  void SetUp() override { write_vendor_file("setup.exe", kBody); }
};

TEST_F(LinuxInstall, TheVerifiedInstallerIsNotStartedAndNotKept) {
  platform::LinuxInstallerLauncher linux_launcher;
  UpdaterDeps d = deps();
  // The updater gets a plain pointer, so the launcher is declared before it and outlives it.
  d.launcher = &linux_launcher;
  Updater u(std::move(d));
  u.state().replace(offered_update(kBody));
  auto r = u.install_update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "installer updates run on Windows only");
  // Reaching "installing" shows that the download and its digest check had passed; the refusal
  // comes from the launcher, after which the downloaded file is removed.
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "installing", "error"}));
  EXPECT_TRUE(files_left().empty());
  // The refusal does not lead to a second download.
  EXPECT_EQ(vendor_.request_count("/api/overlay/download"), 1);
}

}  // namespace
}  // namespace vesko::updates::test
