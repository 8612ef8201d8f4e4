/*
 * Loads and saves one optional secret, in the Secret Service or in a file of the user's.
 * LinuxSecretStore combines the two: on each call it asks secret_service_reachable(), tries the
 * service first and turns to the file when the service is away, fails or, on loading, has nothing.
 * An empty optional means "signed out" in both directions: load() returns it when no secret is
 * found, and save() deletes when given it. The bus connection behind the reachability question is
 * shared by the whole process and guarded by a mutex.
 */
#include "platform/linux/secret_store_linux.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <sdbus-c++/sdbus-c++.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"

namespace velko {
namespace {

// A file of exactly 65536 bytes is still accepted; one byte more and it is read as no secret.
constexpr std::size_t kSecretLimit = 64 * 1024;
constexpr char kSecretService[] = "org.freedesktop.secrets";

class OwnerOnlyFileStore final : public SecretStore {
 public:
  explicit OwnerOnlyFileStore(std::filesystem::path file) : file_(std::move(file)) {}

  std::expected<std::optional<std::string>, std::string> load() override {
    // O_NOFOLLOW makes a link in the last path component fail with ELOOP, and O_NONBLOCK keeps the
    // open from hanging on a FIFO that has no writer.
    UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      // No file, or a link in its place: signed out; the next save replaces it.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::nullopt;
      return std::unexpected(os_error_text(errno));
    }
    struct stat info {};
    // Examined through the descriptor, not the path, so the file checked is the one read below
    // even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
    // Mode 0644 has 044 set under the mask 077, so it is changed to 0644 & 0700 = 0600 before any
    // byte is read.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), info.st_mode & 0700) != 0) {
      return std::unexpected(os_error_text(errno));
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      // Checked after each chunk, so a huge file costs at most one 4096-byte buffer beyond the
      // limit.
      if (bytes.size() > kSecretLimit) return std::nullopt;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }

  std::expected<void, std::string> save(const std::optional<std::string>& secret) override {
    if (!secret) {
      // A file that is already gone counts as deleted, so signing out twice succeeds.
      if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
      return {};
    }
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return std::unexpected(error.message());
    return replace_file_atomically(file_, *secret, 0600);
  }

 private:
  std::filesystem::path file_;
};

// The Secret Service through libsecret's simple interface, one item per key.
class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(const SecretStoreOptions& options) : options_(options) {
    // The schema keeps bare pointers into options_, this object's own copy of the strings. They
    // must stay unchanged while the schema is in use, and a copied store would point into the
    // object it was copied from.
    schema_.name = options_.schema.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {options_.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list.
    schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  std::expected<std::optional<std::string>, std::string> load() override {
    GError* error = nullptr;
    // The attribute names and values are variadic pairs closed by the last nullptr. A null result
    // without an error means that no item matches.
    gchar* found = secret_password_lookup_sync(&schema_, nullptr, &error, options_.attribute.c_str(),
                                               options_.key.c_str(), nullptr);
    if (error) return std::unexpected(take(error));
    if (!found) return std::nullopt;
    // Copied first, because the string from libsecret has to go back through
    // secret_password_free().
    std::string secret(found);
    secret_password_free(found);
    if (secret.empty()) return std::nullopt;
    return secret;
  }

  std::expected<void, std::string> save(const std::optional<std::string>& secret) override {
    GError* error = nullptr;
    if (secret) {
      secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, options_.label.c_str(), secret->c_str(), nullptr,
                                 &error, options_.attribute.c_str(), options_.key.c_str(), nullptr);
    } else {
      secret_password_clear_sync(&schema_, nullptr, &error, options_.attribute.c_str(), options_.key.c_str(), nullptr);
    }
    // Success is judged by the error alone: clearing returns false also when there was no item to
    // remove, which is fine here.
    if (error) return std::unexpected(take(error));
    return {};
  }

 private:
  // Takes over the error and frees it, so the message is copied out before that.
  static std::string take(GError* error) {
    std::string text = error->message ? error->message : "secret service error";
    g_error_free(error);
    return text;
  }

  SecretStoreOptions options_;
  SecretSchema schema_{};
};

class LinuxSecretStore final : public SecretStore {
 public:
  explicit LinuxSecretStore(const SecretStoreOptions& options)
      : service_(std::make_shared<SecretServiceStore>(options)),
        file_(options.fallback_file ? make_owner_only_file_store(*options.fallback_file) : nullptr) {}

  std::expected<std::optional<std::string>, std::string> load() override {
    if (secret_service_reachable()) {
      auto kept = service_->load();
      // The first test is for no error, the second for a secret being there; either one failing
      // leads on to the file.
      if (kept && *kept) return kept;
      // A token written while the service was away (or could not take it).
      if (!file_) return kept;
      auto from_file = file_->load();
      if (from_file && *from_file) return from_file;
      // With nothing usable in the file, the answer of the service stands, so its error is not
      // lost behind an empty file.
      return kept;
    }
    // Having no store at all reads as signed out, whereas save() reports it as an error.
    if (!file_) return std::nullopt;
    return file_->load();
  }

  std::expected<void, std::string> save(const std::optional<std::string>& secret) override {
    if (secret_service_reachable()) {
      auto saved = service_->save(secret);
      if (saved) {
        // Removes an older copy, which load() could otherwise bring back once the service has
        // none; a failure here does not undo the save.
        if (file_) (void)file_->save(std::nullopt);
        return saved;
      }
      // A locked or refusing keyring: keep the token in the file instead.
      if (!file_) return saved;
    }
    if (!file_) return std::unexpected(std::string("no secret store"));
    auto written = file_->save(secret);
    // Signing out tries the service once more, as it may have refused before or come up since;
    // load() looks there first and would find an item left behind.
    if (written && !secret && secret_service_reachable()) (void)service_->save(std::nullopt);
    return written;
  }

 private:
  std::shared_ptr<SecretStore> service_;
  std::shared_ptr<SecretStore> file_;
};

}  // namespace

namespace {

// One connection to the session bus for every question, opened at the first
// and opened again after a failure (the bus may have gone away).
struct BusQuestions {
  // Held during the bus calls too, so questions from several threads run one after another.
  std::mutex mutex;
  // The address the connection was opened for; a different one in the environment leads to a new
  // connection.
  std::string address;
  std::unique_ptr<sdbus::IConnection> connection;
  // Declared after the connection it uses, so it is destroyed before it.
  std::unique_ptr<sdbus::IProxy> bus;
};

BusQuestions& bus_questions() {
  static BusQuestions questions;
  return questions;
}

}  // namespace

bool secret_service_reachable() {
  // Without a session bus address libsecret would try to start one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  BusQuestions& questions = bus_questions();
  std::lock_guard lock(questions.mutex);
  try {
    if (!questions.bus || questions.address != address) {
      // The old proxy goes before the connection under it is replaced.
      questions.bus.reset();
      questions.connection = sdbus::createSessionBusConnection();
      questions.bus = sdbus::createProxy(*questions.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
      questions.address = address;
    }
    auto& bus = questions.bus;
    bool owned = false;
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(std::chrono::seconds(2))
        .withArguments(std::string(kSecretService))
        .storeResultsTo(owned);
    if (owned) return true;
    // A service that is not running but can be activated counts as reachable too, since the bus
    // starts it at the first call. Each of the two questions has its own limit of two seconds.
    std::vector<std::string> activatable;
    bus->callMethod("ListActivatableNames")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(std::chrono::seconds(2))
        .storeResultsTo(activatable);
    for (const auto& name : activatable) {
      if (name == kSecretService) return true;
    }
  } catch (const sdbus::Error&) {
    // No bus to ask: the file keeps the secret; the next question reconnects.
    questions.bus.reset();
    questions.connection.reset();
  }
  return false;
}

std::shared_ptr<SecretStore> make_owner_only_file_store(std::filesystem::path file) {
  return std::make_shared<OwnerOnlyFileStore>(std::move(file));
}

// Building the store touches neither the bus nor the file; that begins with the first load() or
// save().
std::shared_ptr<SecretStore> make_linux_secret_store(const SecretStoreOptions& options) {
  return std::make_shared<LinuxSecretStore>(options);
}

}  // namespace velko
