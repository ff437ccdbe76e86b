/*
 * Keeps the launcher's secrets in the desktop Secret Service through libsecret when one is
 * reachable, else in the file store. The three store methods share one schema whose single string
 * attribute "key" holds the SHA-256 hex of the caller's key, so the raw key never becomes an
 * attribute. Every libsecret failure becomes an I/O AppError through secret_error.
 */
#include "base/secret_store.h"

#include "base/text.h"

#include <libsecret/secret.h>

namespace qiro {
namespace {

const SecretSchema* schema() {
  // Static, so every call passes the same schema address; the attribute list ends with an entry
  // whose name is nullptr.
  static const SecretSchema s = {
      "com.qiroapi.rirudezuvidiz.Secret",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// Takes ownership of err and frees it; the message carries libsecret's text, or "unknown" when
// there is none.
AppError secret_error(GError* err) {
  std::string msg = "读写系统钥匙串失败：";
  msg += err && err->message ? err->message : "unknown";
  if (err) g_error_free(err);
  return app_error_owned(code::kIo, std::move(msg));
}

// The desktop's Secret Service (GNOME Keyring, KWallet) over the session bus. Items are looked
// up by the SHA-256 of the key, like the file names of the file store.
class SystemSecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override {
    GError* err = nullptr;
    std::string id = sha256_hex(key);
    gchar* v = secret_password_lookup_sync(schema(), nullptr, &err, "key", id.c_str(), nullptr);
    if (err) return secret_error(err);
    // No error and no value means the item is absent, which is not a failure.
    if (!v) return std::optional<std::string>();
    // Copied out before secret_password_free so the result outlives libsecret's buffer.
    std::string out(v);
    secret_password_free(v);
    return std::optional<std::string>(std::move(out));
  }

  Status set(std::string_view key, std::string_view value) override {
    GError* err = nullptr;
    std::string id = sha256_hex(key);
    std::string val(value);
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Qiro launcher", val.c_str(),
                               nullptr, &err, "key", id.c_str(), nullptr);
    if (err) return secret_error(err);
    return {};
  }

  Status remove(std::string_view key) override {
    GError* err = nullptr;
    std::string id = sha256_hex(key);
    secret_password_clear_sync(schema(), nullptr, &err, "key", id.c_str(), nullptr);
    if (err) return secret_error(err);
    return {};
  }
};

bool secret_service_reachable() {
  // Without a session bus address there is no bus to ask, so no connection is attempted.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (err) {
    g_error_free(err);
    return false;
  }
  if (!svc) return false;
  g_object_unref(svc);
  return true;
}

}  // namespace

std::unique_ptr<SecretStore> make_secret_store(const Paths& paths) {
  // Sandbox mode always takes the file store, whose writes write_root keeps inside the sandbox
  // folder.
  if (!paths.sandbox && secret_service_reachable()) return std::make_unique<SystemSecretStore>();
  return std::make_unique<FileSecretStore>(paths.app_home / "secrets", write_root(paths));
}

}  // namespace qiro
