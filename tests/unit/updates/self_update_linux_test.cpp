// The self-update commands over the Linux update framework, in a copy that is not installed
// (a test program): the check stores the framework's reason, the update answers it and
// sends no phase.
#include "platform/linux/update_framework_linux.h"
#include "updates_fixture.h"

namespace vesko::updates::test {
namespace {

using NotInstalled = UpdaterFixture;

TEST_F(NotInstalled, TheCheckStoresWhyAndTheUpdateAnswersItWithoutAPhase) {
  platform::LinuxUpdateFramework linux_framework;
  ASSERT_FALSE(linux_framework.is_installed());
  UpdaterDeps d = deps();
  d.framework = &linux_framework;
  Updater u(std::move(d));
  const Json r = run_task(runtime_, u.velopack_check(runtime_));
  EXPECT_EQ(r["error"], "this copy is not installed; updates apply to installed copies");
  EXPECT_EQ(u.update_info(), r);

  const auto answer = run_task(runtime_, u.velopack_update(runtime_));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "this copy is not installed; updates apply to installed copies");
  EXPECT_TRUE(statuses().empty());
}

}  // namespace
}  // namespace vesko::updates::test
