#include "platform/linux/secret_protector_linux.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "common/crypto.h"
#include "common/fs.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

using platform::LinuxSecretProtector;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 0777;
}

TEST(LinuxSecretProtector, KeyFileIsCreatedPrivateAndReusedByTheNextProcess) {
  test::TempDir dir;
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

  const std::vector<std::pair<const char*, Bytes>> broken = {
      {"empty", {}},
      {"shorter than nonce and tag", Bytes(a->begin(), a->begin() + 39)},
      {"flipped text byte",
       [&] {
         Bytes x = *a;
         x.back() ^= 1;
         return x;
       }()},
      {"flipped nonce byte",
       [&] {
         Bytes x = *a;
         x[0] ^= 1;
         return x;
       }()},
      {"flipped tag byte",
       [&] {
         Bytes x = *a;
         x[30] ^= 1;
         return x;
       }()},
  };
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
  EXPECT_EQ(*read_file(dir.path() / LinuxSecretProtector::kKeyFileName), "not a key");
}

TEST(LinuxSecretProtector, SettingsFileNeverHoldsThePlainText) {
  test::TempDir dir;
  auto protector = std::make_shared<LinuxSecretProtector>(dir.path(), LinuxSecretProtector::KeyStore::FileOnly);
  auto store = SettingsStore::load(dir.path() / "settings.json", protector);
  store->set("refreshToken", "refresh-me-please");
  const std::string text = *read_file(dir.path() / "settings.json");
  EXPECT_EQ(text.find("refresh-me-please"), std::string::npos);
  EXPECT_EQ(mode_of(dir.path() / "settings.json"), 0600u);
  // The key file does not hold it either.
  EXPECT_EQ(read_file(protector->key_file_path())->find("refresh-me-please"), std::string::npos);

  auto reloaded =
      SettingsStore::load(dir.path() / "settings.json",
                          std::make_shared<LinuxSecretProtector>(dir.path(), LinuxSecretProtector::KeyStore::FileOnly));
  EXPECT_EQ(reloaded->get("refreshToken"), "refresh-me-please");

  // Without the key (settings copied to another account) the credential reads as empty.
  auto elsewhere = SettingsStore::load(
      dir.path() / "settings.json",
      std::make_shared<LinuxSecretProtector>(dir.path() / "elsewhere", LinuxSecretProtector::KeyStore::FileOnly));
  EXPECT_EQ(elsewhere->get("refreshToken"), "");
}

TEST(LinuxSecretProtector, AutoModeWithoutASessionBusFallsBackToTheKeyFile) {
  test::TempDir dir;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved_value = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  LinuxSecretProtector p(dir.path(), LinuxSecretProtector::KeyStore::Auto, std::chrono::milliseconds(300));
  auto s = p.protect(bytes_of("x"));
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(path_exists(p.key_file_path()));
  EXPECT_EQ(mode_of(p.key_file_path()), 0600u);
}

// The environment variable for the scope of one test, put back afterwards.
class BusAddress {
 public:
  explicit BusAddress(const char* value) {
    if (const char* s = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = s;
    if (value)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", value, 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ~BusAddress() {
    if (saved_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> saved_;
};

// Where the key was made is recorded, and that store stays the key's only home.
TEST(LinuxSecretProtector, TheRecordedStoreIsTheOnlyOneAsked) {
  using KS = LinuxSecretProtector::KeyStore;
  BusAddress no_bus(nullptr);

  // A key file run records "file", and a later run with the service in reach keeps it.
  {
    test::TempDir dir;
    LinuxSecretProtector first(dir.path(), KS::FileOnly);
    auto sealed = first.protect(bytes_of("kept"));
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(*read_file(first.key_record_path()), "file\n");
    LinuxSecretProtector later(dir.path(), KS::Auto, std::chrono::milliseconds(300));
    auto opened = later.unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, bytes_of("kept"));
  }

  // A key kept in the Secret Service: a run without the service makes no key file, and
  // says why; the same holds for a run that is told to use the key file only.
  for (KS mode : {KS::Auto, KS::FileOnly}) {
    test::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.path() / LinuxSecretProtector::kKeyRecordName, "secret-service\n", 0600));
    LinuxSecretProtector p(dir.path(), mode, std::chrono::milliseconds(300));
    auto ready = p.ready();
    ASSERT_FALSE(ready);
    EXPECT_NE(ready.error().find("Secret Service"), std::string::npos) << ready.error();
    EXPECT_FALSE(p.protect(bytes_of("x")));
    EXPECT_FALSE(path_exists(p.key_file_path()));
    EXPECT_EQ(*read_file(p.key_record_path()), "secret-service\n");
  }

  // A record that names no store fails and is left for the user to see.
  {
    test::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.path() / LinuxSecretProtector::kKeyRecordName, "cloud", 0600));
    LinuxSecretProtector p(dir.path(), KS::FileOnly);
    EXPECT_FALSE(p.ready());
    EXPECT_FALSE(path_exists(p.key_file_path()));
    EXPECT_EQ(*read_file(p.key_record_path()), "cloud");
  }

  // A recorded key file that was removed is gone for good: a new key is made (values
  // sealed under the old one stay unreadable).
  {
    test::TempDir dir;
    LinuxSecretProtector first(dir.path(), KS::FileOnly);
    auto sealed = first.protect(bytes_of("old"));
    ASSERT_TRUE(sealed);
    std::filesystem::remove(first.key_file_path());
    LinuxSecretProtector later(dir.path(), KS::FileOnly);
    EXPECT_TRUE(later.ready());
    EXPECT_TRUE(path_exists(later.key_file_path()));
    EXPECT_FALSE(later.unprotect(*sealed));
  }
}

// A private session bus on which no Secret Service runs.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    address_ = line;
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

TEST(LinuxSecretProtector, SessionBusWithoutASecretServiceFallsBackQuickly) {
  PrivateSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  test::TempDir dir;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved_value = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  const auto t0 = std::chrono::steady_clock::now();
  LinuxSecretProtector p(dir.path(), LinuxSecretProtector::KeyStore::Auto, std::chrono::milliseconds(1000));
  auto s = p.protect(bytes_of("x"));
  const auto took = std::chrono::steady_clock::now() - t0;
  if (saved)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(s) << s.error();
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(path_exists(p.key_file_path()));
  EXPECT_EQ(mode_of(p.key_file_path()), 0600u);
  EXPECT_TRUE(p.unprotect(*s));
}

// Owns the Secret Service's bus name without answering for it, as a hung or locked
// service would behave.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn_) {
      if (err) g_error_free(err);
      return;
    }
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    if (r) {
      guint32 code = 0;
      g_variant_get(r, "(u)", &code);
      owned_ = code == 1;  // primary owner
      g_variant_unref(r);
    }
    if (err) g_error_free(err);
  }
  ~SilentSecretService() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  bool owned() const { return owned_; }

 private:
  GDBusConnection* conn_ = nullptr;
  bool owned_ = false;
};

TEST(LinuxSecretProtector, ServiceThatDoesNotAnswerNeverGetsASecondKey) {
  PrivateSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  SilentSecretService service(bus.address());
  ASSERT_TRUE(service.owned());
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved_value = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  // No key anywhere we can see: protection fails rather than inventing a key that would
  // shadow the one the service may hold.
  test::TempDir dir;
  const auto t0 = std::chrono::steady_clock::now();
  LinuxSecretProtector p(dir.path(), LinuxSecretProtector::KeyStore::Auto, std::chrono::milliseconds(300));
  auto s = p.protect(bytes_of("x"));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(s);
  EXPECT_FALSE(path_exists(p.key_file_path()));
  EXPECT_LT(took, std::chrono::seconds(3));
  // The failure is remembered for a while: the next call does not wait again.
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.protect(bytes_of("y")));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(100));

  // A key file from a run without a service stays in use.
  test::TempDir with_file;
  LinuxSecretProtector file_only(with_file.path(), LinuxSecretProtector::KeyStore::FileOnly);
  auto sealed = file_only.protect(bytes_of("kept"));
  ASSERT_TRUE(sealed);
  LinuxSecretProtector later(with_file.path(), LinuxSecretProtector::KeyStore::Auto, std::chrono::milliseconds(300));
  auto opened = later.unprotect(*sealed);

  if (saved)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, bytes_of("kept"));
}

}  // namespace
}  // namespace vesko
