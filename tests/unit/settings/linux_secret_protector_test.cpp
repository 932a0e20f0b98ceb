/*
 * Tests sealing secrets under a key kept in a private file, first through protect and unprotect,
 * then through SettingsStore. A second protector on the same folder stands in for a later process:
 * it shares only the files on disk with the first, so opening an earlier seal shows that the key
 * was read back. A protector on a different folder has a different key and must fail. All but the
 * last test use FileOnly; that one uses Auto with the session bus address removed.
 */
#include "platform/linux/secret_protector_linux.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/crypto.h"
#include "common/fs.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

using platform::LinuxSecretProtector;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Keeps only the permission bits. A failed stat gives 0xffff, which the 0777 mask can never yield,
// so a missing file cannot pass as 0600.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 0777;
}

TEST(LinuxSecretProtector, KeyFileIsCreatedPrivateAndReusedByTheNextProcess) {
  test::TempDir dir;
  // The test does not create this subfolder, so protect has to make it before it can store the
  // key.
  const auto data = dir.path() / "com.vesko.overlay";
  Bytes sealed;
  {
    LinuxSecretProtector p(data, LinuxSecretProtector::KeyStore::FileOnly);
    auto s = p.protect(bytes_of("hunter2"));
    ASSERT_TRUE(s) << s.error();
    sealed = *s;
    EXPECT_EQ(sealed.size(), 24u + 16u + 7u);  // nonce, tag, text
    EXPECT_EQ(mode_of(p.key_file_path()), 0600u);
    auto key = platform::read_key_file(p.key_file_path());
    // Both the outer result and the key inside it can be empty, so each is checked before the
    // double dereference below.
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->size(), 32u);
  }
  LinuxSecretProtector again(data, LinuxSecretProtector::KeyStore::FileOnly);
  auto plain = again.unprotect(sealed);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, bytes_of("hunter2"));
}

TEST(LinuxSecretProtector, SealsAreFreshAndTamperingIsDetected) {
  test::TempDir dir;
  LinuxSecretProtector p(dir.path(), LinuxSecretProtector::KeyStore::FileOnly);
  auto a = p.protect(bytes_of("same"));
  auto b = p.protect(bytes_of("same"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // a new nonce each time

  // Offsets follow the layout nonce 0 to 23, tag 24 to 39, then text. A cut to 39 bytes is one
  // short of the 40 that even an empty text needs, x[30] falls in the tag, and back() is the last
  // byte of "same".
  const std::vector<std::pair<const char*, Bytes>> broken = {
      {"empty", {}},
      {"shorter than nonce and tag", Bytes(a->begin(), a->begin() + 39)},
      {"flipped text byte", [&] { Bytes x = *a; x.back() ^= 1; return x; }()},
      {"flipped nonce byte", [&] { Bytes x = *a; x[0] ^= 1; return x; }()},
      {"flipped tag byte", [&] { Bytes x = *a; x[30] ^= 1; return x; }()},
  };
  // The protector that made the seal is asked, so its key is right and only the damage can cause
  // the refusal.
  for (const auto& [name, sealed] : broken) EXPECT_FALSE(p.unprotect(sealed)) << name;

  // Another user's key (another data folder) cannot open it.
  test::TempDir other;
  LinuxSecretProtector stranger(other.path(), LinuxSecretProtector::KeyStore::FileOnly);
  EXPECT_FALSE(stranger.unprotect(*a));
}

TEST(LinuxSecretProtector, DamagedKeyFileFailsInsteadOfReplacingTheKey) {
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / LinuxSecretProtector::kKeyFileName, "not a key", 0600));
  LinuxSecretProtector p(dir.path(), LinuxSecretProtector::KeyStore::FileOnly);
  EXPECT_FALSE(p.protect(bytes_of("x")));
  // The bytes must survive: overwriting them with a new key would end any chance of opening values
  // sealed under the old one.
  EXPECT_EQ(*read_file(dir.path() / LinuxSecretProtector::kKeyFileName), "not a key");
}

TEST(LinuxSecretProtector, SettingsFileNeverHoldsThePlainText) {
  test::TempDir dir;
  auto protector = std::make_shared<LinuxSecretProtector>(dir.path(), LinuxSecretProtector::KeyStore::FileOnly);
  auto store = SettingsStore::load(dir.path() / "settings.json", protector);
  store->set("refreshToken", "refresh-me-please");
  // No save call comes between set and this read, so set itself must have written the file.
  const std::string text = *read_file(dir.path() / "settings.json");
  EXPECT_EQ(text.find("refresh-me-please"), std::string::npos);
  EXPECT_EQ(mode_of(dir.path() / "settings.json"), 0600u);
  // The key file does not hold it either.
  EXPECT_EQ(read_file(protector->key_file_path())->find("refresh-me-please"), std::string::npos);

  auto reloaded = SettingsStore::load(dir.path() / "settings.json",
                                      std::make_shared<LinuxSecretProtector>(
                                          dir.path(), LinuxSecretProtector::KeyStore::FileOnly));
  EXPECT_EQ(reloaded->get("refreshToken"), "refresh-me-please");

  // Without the key (settings copied to another account) the credential reads as empty.
  auto elsewhere = SettingsStore::load(dir.path() / "settings.json",
                                       std::make_shared<LinuxSecretProtector>(
                                           dir.path() / "elsewhere", LinuxSecretProtector::KeyStore::FileOnly));
  EXPECT_EQ(elsewhere->get("refreshToken"), "");
}

TEST(LinuxSecretProtector, AutoModeWithoutASessionBusFallsBackToTheKeyFile) {
  test::TempDir dir;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the pointer from getenv may no longer be valid once the variable is removed.
  std::string saved_value = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  LinuxSecretProtector p(dir.path(), LinuxSecretProtector::KeyStore::Auto, std::chrono::milliseconds(300));
  auto s = p.protect(bytes_of("x"));
  // Restored before the assertions, since a failing ASSERT_TRUE returns at once and would leave
  // the variable unset for later tests in this process.
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(path_exists(p.key_file_path()));
  EXPECT_EQ(mode_of(p.key_file_path()), 0600u);
}

}  // namespace
}  // namespace vesko
