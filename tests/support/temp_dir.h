/*
 * Test helpers for temporary state. TempDir makes a uniquely named folder under the system temp
 * directory with `mkdtemp` and deletes it with everything in it when destroyed. ScopedEnv sets or
 * clears an environment variable and puts back the earlier value, or its absence, when it goes out
 * of scope.
 */
#pragma once
// A fresh private folder per test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qiro::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qiro-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path(tmpl);
  }
  ~TempDir() {
    // Errors are swallowed through `ec` so a destructor never throws.
    std::error_code ec;
    // Gives the owner full rights on the folder itself first, so a test that made it read-only
    // does not block its removal.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Remembers whether the variable existed, so the destructor can tell an empty old value from
    // no value at all.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace qiro::test
