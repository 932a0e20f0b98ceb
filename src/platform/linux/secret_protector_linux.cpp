#include "platform/linux/secret_protector_linux.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "common/crypto.h"
#include "common/fs.h"

namespace vesko::platform {

namespace {

constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.vesko.overlay.SettingsKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}
constexpr const char* kPurpose = "settings-protection";

// Cancels a GCancellable after a time-out unless disarmed first, so no Secret Service call
// can hold start-up or a command for long.
class Deadline {
 public:
  Deadline(GCancellable* c, std::chrono::milliseconds timeout) : cancellable_(c) {
    thread_ = std::thread([this, timeout] {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

using BusRef = std::unique_ptr<GDBusConnection, GObjectDeleter>;

// The process's shared session bus while a Secret Service owns its name there, else
// null. Hold the reference while calling libsecret, which uses the same connection. The
// connection is the shared one, set up without a deadline: a second connection made
// beside it, or a cancelled set-up of it, fails the set-up for everyone in the process
// (the tray's indicator among them). The name check itself has the deadline.
BusRef secret_service_bus(std::chrono::milliseconds timeout) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;  // never auto-launch a bus
  GError* err = nullptr;
  BusRef bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!bus) {
    if (err) g_error_free(err);
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &err);
  if (!reply) {
    if (err) g_error_free(err);
    return nullptr;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned ? std::move(bus) : nullptr;
}

// What the service said about the key.
struct ServiceAnswer {
  enum Kind { Found, Absent, Unreachable } kind = Unreachable;
  Bytes key;
  std::string reason;
};

ServiceAnswer service_lookup(std::chrono::milliseconds timeout) {
  GError* err = nullptr;
  std::unique_ptr<GCancellable, GObjectDeleter> cancel(g_cancellable_new());
  gchar* text = nullptr;
  {
    Deadline d(cancel.get(), timeout);
    text = secret_password_lookup_sync(key_schema(), cancel.get(), &err, "purpose", kPurpose, nullptr);
  }
  if (err) {
    ServiceAnswer a{ServiceAnswer::Unreachable, {}, std::string("the Secret Service did not answer: ") + err->message};
    g_error_free(err);
    if (text) secret_password_free(text);
    return a;
  }
  if (text) {
    auto key = base64_decode(text);
    secret_password_free(text);
    if (!key || key->size() != kKeyBytes)
      return {ServiceAnswer::Unreachable, {}, "the protection key in the Secret Service is damaged"};
    return {ServiceAnswer::Found, std::move(*key), {}};
  }
  // No secret came back. An item in a locked keyring gives none either: it is absent only
  // when no item matches at all.
  GList* items = nullptr;
  {
    std::unique_ptr<GCancellable, GObjectDeleter> cancel2(g_cancellable_new());
    Deadline d(cancel2.get(), timeout);
    items =
        secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, cancel2.get(), &err, "purpose", kPurpose, nullptr);
  }
  if (err) {
    ServiceAnswer a{ServiceAnswer::Unreachable, {}, std::string("the Secret Service did not answer: ") + err->message};
    g_error_free(err);
    g_list_free_full(items, g_object_unref);
    return a;
  }
  const bool any = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (any) return {ServiceAnswer::Unreachable, {}, "the keyring that holds the protection key is locked"};
  return {ServiceAnswer::Absent, {}, {}};
}

bool service_store(const Bytes& key, std::chrono::milliseconds timeout) {
  GError* err = nullptr;
  std::unique_ptr<GCancellable, GObjectDeleter> cancel(g_cancellable_new());
  std::string text = base64_encode(key.data(), key.size());
  gboolean ok = FALSE;
  {
    Deadline d(cancel.get(), timeout);
    ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "VESKO settings protection key",
                                    text.c_str(), cancel.get(), &err, "purpose", kPurpose, nullptr);
  }
  sodium_memzero(text.data(), text.size());
  if (err) g_error_free(err);
  return ok;
}

constexpr std::string_view kRecordService = "secret-service";
constexpr std::string_view kRecordFile = "file";

enum class Recorded { None, Service, File };

std::expected<Recorded, std::string> read_record(const std::filesystem::path& path) {
  if (!path_exists(path)) return Recorded::None;
  auto text = read_file(path);
  if (!text) return std::unexpected("cannot read " + path.string() + ": " + text.error());
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  if (*text == kRecordService) return Recorded::Service;
  if (*text == kRecordFile) return Recorded::File;
  return std::unexpected("the key record " + path.string() + " is damaged");
}

std::expected<void, std::string> write_record(const std::filesystem::path& path, std::string_view store) {
  create_dirs_best_effort(path.parent_path());
  auto w = write_file_atomic(path, std::string(store) + "\n", 0600);
  if (!w) return std::unexpected("cannot record where the protection key lives: " + w.error());
  return {};
}

}  // namespace

std::expected<std::optional<Bytes>, std::string> read_key_file(const std::filesystem::path& path) {
  if (!path_exists(path)) return std::optional<Bytes>{};
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  auto key = base64_decode(*text);
  sodium_memzero(text->data(), text->size());
  if (!key || key->size() != kKeyBytes) return std::unexpected("the key file " + path.string() + " is damaged");
  return std::optional<Bytes>{std::move(*key)};
}

std::expected<void, std::string> write_key_file(const std::filesystem::path& path, const Bytes& key) {
  create_dirs_best_effort(path.parent_path());
  std::string text = base64_encode(key.data(), key.size());
  // O_EXCL: two processes creating a key at once must not silently end up with two keys.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const std::string err = std::strerror(errno);
    sodium_memzero(text.data(), text.size());
    return std::unexpected("cannot create " + path.string() + ": " + err);
  }
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  sodium_memzero(text.data(), text.size());
  if (!ok) {
    ::unlink(path.c_str());
    return std::unexpected("cannot write " + path.string());
  }
  return {};
}

LinuxSecretProtector::LinuxSecretProtector(std::filesystem::path app_data_dir, KeyStore store,
                                           std::chrono::milliseconds service_timeout)
    : app_data_dir_(std::move(app_data_dir)), store_(store), service_timeout_(service_timeout) {
  crypto_init();
}

std::expected<Bytes, std::string> LinuxSecretProtector::key() {
  std::lock_guard lk(mu_);
  if (key_) return *key_;
  const auto now = std::chrono::steady_clock::now();
  if (last_failure_ && now - last_failure_->first < kRetryAfter) return std::unexpected(last_failure_->second);
  auto k = load_or_create_key_locked();
  if (k) {
    key_ = *k;
    last_failure_.reset();
  } else {
    // Do not make every read wait for a service that does not answer.
    last_failure_ = std::pair{now, k.error()};
  }
  return k;
}

std::expected<Bytes, std::string> LinuxSecretProtector::load_or_create_key_locked() {
  auto recorded = read_record(key_record_path());
  if (!recorded) return std::unexpected(recorded.error());
  switch (*recorded) {
    case Recorded::Service:
      return key_from_service_locked(true);
    case Recorded::File:
      return key_from_file_locked(true);
    case Recorded::None:
      break;
  }
  // The first run, or data from before the record: a key file that exists is the key.
  if (path_exists(key_file_path())) return key_from_file_locked(false);
  if (store_ == KeyStore::Auto) {
    if (BusRef bus = secret_service_bus(service_timeout_)) return key_from_service_locked(false);
  }
  return key_from_file_locked(false);
}

// The key in the Secret Service. `recorded`: an earlier run made it there, so no other
// store may stand in for it.
std::expected<Bytes, std::string> LinuxSecretProtector::key_from_service_locked(bool recorded) {
  BusRef bus = store_ == KeyStore::Auto ? secret_service_bus(service_timeout_) : nullptr;
  if (!bus)
    return std::unexpected(
        "the protection key is kept in the Secret Service, which is not running; no second key "
        "is made (start the keyring, or remove " +
        key_record_path().string() + " to begin again with a new key and sign in anew)");
  ServiceAnswer found = service_lookup(service_timeout_);
  if (found.kind == ServiceAnswer::Found) {
    if (!recorded)
      if (auto w = write_record(key_record_path(), kRecordService); !w) return std::unexpected(w.error());
    return std::move(found.key);
  }
  if (found.kind == ServiceAnswer::Unreachable) return std::unexpected(found.reason);

  // The service answers that it holds no key: the first run, or the item was removed
  // (values sealed under the removed key stay unreadable).
  Bytes fresh = random_bytes(kKeyBytes);
  if (service_store(fresh, service_timeout_)) {
    // Only a key the service really keeps may protect anything; when another process
    // stored one at the same moment, the service's copy wins for both.
    ServiceAnswer back = service_lookup(service_timeout_);
    sodium_memzero(fresh.data(), fresh.size());
    if (back.kind != ServiceAnswer::Found)
      return std::unexpected(back.reason.empty() ? std::string("the Secret Service did not keep the protection key")
                                                 : back.reason);
    if (auto w = write_record(key_record_path(), kRecordService); !w) return std::unexpected(w.error());
    return std::move(back.key);
  }
  sodium_memzero(fresh.data(), fresh.size());
  if (recorded) return std::unexpected(std::string("the Secret Service refused to keep the protection key"));
  // A service that will not store anything (no default keyring): the key file instead.
  return key_from_file_locked(false);
}

std::expected<Bytes, std::string> LinuxSecretProtector::key_from_file_locked(bool recorded) {
  auto from_file = read_key_file(key_file_path());
  if (!from_file) return std::unexpected(from_file.error());
  if (*from_file) {
    if (!recorded)
      if (auto w = write_record(key_record_path(), kRecordFile); !w) return std::unexpected(w.error());
    return std::move(**from_file);
  }
  // No key file: the first run, or the file was removed.
  Bytes fresh = random_bytes(kKeyBytes);
  if (auto w = write_key_file(key_file_path(), fresh); !w) {
    sodium_memzero(fresh.data(), fresh.size());
    // Another process may have created the file first: use its key.
    auto again = read_key_file(key_file_path());
    if (!again || !*again) return std::unexpected(w.error());
    fresh = std::move(**again);
  }
  if (auto w = write_record(key_record_path(), kRecordFile); !w) {
    sodium_memzero(fresh.data(), fresh.size());
    return std::unexpected(w.error());
  }
  return fresh;
}

std::expected<void, std::string> LinuxSecretProtector::ready() {
  auto k = key();
  if (!k) return std::unexpected(k.error());
  sodium_memzero(k->data(), k->size());
  return {};
}

std::expected<Bytes, std::string> LinuxSecretProtector::protect(const Bytes& plain) {
  auto k = key();
  if (!k) return std::unexpected(k.error());
  Bytes out(kNonceBytes + kMacBytes + plain.size());
  randombytes_buf(out.data(), kNonceBytes);
  if (crypto_secretbox_easy(out.data() + kNonceBytes, plain.data(), plain.size(), out.data(), k->data()) != 0)
    return std::unexpected("encryption failed");
  sodium_memzero(k->data(), k->size());
  return out;
}

std::expected<Bytes, std::string> LinuxSecretProtector::unprotect(const Bytes& sealed) {
  if (sealed.size() < kNonceBytes + kMacBytes) return std::unexpected("sealed value too short");
  auto k = key();
  if (!k) return std::unexpected(k.error());
  Bytes out(sealed.size() - kNonceBytes - kMacBytes);
  const int rc = crypto_secretbox_open_easy(out.data(), sealed.data() + kNonceBytes, sealed.size() - kNonceBytes,
                                            sealed.data(), k->data());
  sodium_memzero(k->data(), k->size());
  if (rc != 0) return std::unexpected("sealed value does not open with this user's key");
  return out;
}

}  // namespace vesko::platform
