#pragma once
// Key-value store of secrets (the site session, the launcher's API keys).

#include "base/app_error.h"
#include "base/paths.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  virtual Status set(std::string_view key, std::string_view value) = 0;
  virtual Status remove(std::string_view key) = 0;  // "delete"
};

// One 0600 file per key in a 0700 folder, named by the key's SHA-256 in hex plus ".secret".
// With a `root` (the sandbox folder in sandbox mode) nothing is written or removed where the
// path, links followed, leaves it.
class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path dir, std::filesystem::path root = {})
      : dir_(std::move(dir)), root_(std::move(root)) {}
  Result<std::optional<std::string>> get(std::string_view key) override;
  Status set(std::string_view key, std::string_view value) override;
  Status remove(std::string_view key) override;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  Status check_dir() const;
  std::filesystem::path dir_;
  std::filesystem::path root_;
};

std::filesystem::path secret_path(const std::filesystem::path& dir, std::string_view key);

// The system's Secret Service where one answers on the session bus, else the file store in
// <app_home>/secrets (kept inside the sandbox folder in sandbox mode).
std::unique_ptr<SecretStore> make_secret_store(const Paths& paths);

}  // namespace qiro
