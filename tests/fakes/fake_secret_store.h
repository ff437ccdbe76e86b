/*
 * Keeps secrets in a map behind a mutex, with three public switches that make get, set or remove
 * return an I/O error before touching the map.
 */
#pragma once
// A secret store in memory, with switches to make it fail (shared by the tests).

#include "base/secret_store.h"

#include <map>
#include <mutex>
#include <string>

namespace qiro::test {

class FakeSecretStore : public SecretStore {
 public:
  // A missing key is a success with an empty optional, which is different from the error that
  // fail_get forces.
  Result<std::optional<std::string>> get(std::string_view key) override {
    std::lock_guard lock(mu_);
    if (fail_get) return app_error(code::kIo, "读写文件失败：测试");
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu_);
    if (fail_set) return app_error(code::kIo, "读写文件失败：测试");
    values_[std::string(key)] = std::string(value);
    return {};
  }
  // Removing a key that is not present still succeeds.
  Status remove(std::string_view key) override {
    std::lock_guard lock(mu_);
    if (fail_remove) return app_error(code::kIo, "读写文件失败：测试");
    values_.erase(std::string(key));
    return {};
  }
  // peek ignores the fail switches, so a test can inspect what was stored even while the store is
  // set to fail.
  std::optional<std::string> peek(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  bool fail_get = false;
  bool fail_set = false;
  bool fail_remove = false;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;
};

}  // namespace qiro::test
