// Bundle sync cases that need POSIX files and sockets: the private download folder with
// its permission bits and links, and the synced engine started and reached over its
// Unix socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "integration/assets/bundle_sync_fixture.h"

namespace vesko {
namespace {

// The archive is downloaded only into a folder of this user that no one else can write
// to: otherwise a planted link or a swapped archive could replace the engine after its
// digest check.
TEST_F(BundleSync, DownloadFolderIsPrivate) {
  publish("models", "1.0.0", bundle_zip("p"));
  const fs::path dl = tmp_.path() / "systmp" / "vesko-asset-sync";
  const fs::path victim = tmp_.path() / "victim.txt";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool ok;
  };
  const Case cases[] = {
      {"link to another folder",
       [&] {
         fs::create_directories(tmp_.path() / "elsewhere");
         fs::create_directories(dl.parent_path());
         fs::create_directory_symlink(tmp_.path() / "elsewhere", dl);
       },
       false},
      {"new folder", [] {}, true},
      {"left open to everyone",
       [&] {
         fs::create_directories(dl);
         fs::permissions(dl, fs::perms::all);
       },
       true},
      {"link planted in place of the archive",
       [&] {
         fs::create_directories(dl);
         fs::permissions(dl, fs::perms::all);
         fs::create_symlink(victim, dl / "models-tmp.zip");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_.path() / "systmp");
    fs::remove_all(tmp_.path() / "elsewhere");
    fs::remove_all(tmp_.path() / "app");
    spit(victim, "keep");
    c.prepare();
    const int before = downloads("models");
    auto r = sync_bundle(env(), models_);
    EXPECT_EQ(slurp(victim), "keep");
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(downloads("models"), before + 1);
      EXPECT_EQ(fs::status(dl).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_EQ(slurp(models_.dir / "data" / "p.txt"), "p");
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("not a private folder"), std::string::npos) << r.error();
      EXPECT_EQ(downloads("models"), before);
      EXPECT_FALSE(fs::exists(models_.dir));
      EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
    }
  }
}

#ifdef VESKO_FAKE_ENGINE_PATH
// Syncs an engine bundle that carries the fake engine, then starts the engine from the
// bundle folder and authenticates on its pipe.
TEST_F(BundleSync, SyncedEngineStartsFromTheBundleFolder) {
  const std::string engine = slurp(VESKO_FAKE_ENGINE_PATH);
  ASSERT_FALSE(engine.empty());
  test::ZipEntrySpec exe;
  exe.name = "ZavazEdizez.exe";
  exe.content = engine;
  exe.method = test::zipm::kZstd;
  exe.unix_mode = 0100755;
  publish("backend", "7.0.0", ZipBuilder().add(exe).build());
  auto r = sync_bundle(env(), backend_);
  ASSERT_TRUE(r) << r.error();
  const fs::path installed = backend_.dir / "ZavazEdizez.exe";
  ASSERT_EQ(slurp(installed), engine);

  const fs::path pipes = tmp_.path() / "p";
  fs::create_directories(pipes);
  spit(tmp_.path() / "script.json", R"({"after":"exit","exit_code":0})");
  const std::string password = "e2e-password";
  const std::string cmd = "echo " + password + " | VESKO_PIPE_DIR='" + pipes.string() + "' VESKO_FAKE_ENGINE_SCRIPT='" +
                          (tmp_.path() / "script.json").string() + "' timeout 20 '" + installed.string() +
                          "' --models m --values v --interval 1 --parent-pid " + std::to_string(::getpid());
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[512];
  std::string announced;
  while (std::fgets(line, sizeof line, out)) {
    if (std::string(line).find("[pipe] Listening on") != std::string::npos) {
      announced = line;
      break;
    }
  }
  ASSERT_FALSE(announced.empty());
  const std::string socket_path = (pipes / ("pettora-trade-" + sha256_hex(password).substr(0, 8))).string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string auth = "{\"otp\":\"" + password + "\",\"type\":\"auth\"}\n";
  ASSERT_EQ(::write(fd, auth.data(), auth.size()), static_cast<ssize_t>(auth.size()));
  std::string reply;
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') reply.push_back(ch);
  ::close(fd);
  EXPECT_EQ(reply, "{\"type\":\"auth_ok\"}");
  while (std::fgets(line, sizeof line, out)) {
  }
  EXPECT_EQ(::pclose(out), 0);
}
#endif

}  // namespace
}  // namespace vesko
