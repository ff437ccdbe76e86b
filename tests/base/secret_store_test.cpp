/*
 * Tests FileSecretStore, which keeps each key's value in its own file inside a given folder. The
 * file name is the SHA-256 hex of the key plus ".secret", so keys that differ only in case or
 * origin never share a file. Files are written with mode 0600 and the folder with 0700. Reading an
 * unset key creates nothing, and a folder that is a link, or a file that is not valid UTF-8, gives
 * an "io" error. The factory is checked to pick the file store in sandbox mode.
 */
#include "base/secret_store.h"

#include "base/fs.h"
#include "base/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qiro {
namespace {

using test::TempDir;

// Returns only the permission bits. If `stat` fails, the zeroed struct gives 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FileSecretStore, GetOfUnsetKeyCreatesNothing) {
  TempDir home;
  FileSecretStore store(home / "secrets");
  // An unset key is a successful read with an empty optional, not an error.
  auto r = store.get("session|https://a.example");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_FALSE(std::filesystem::exists(home / "secrets"));
  // Removing a key that was never set also succeeds.
  EXPECT_TRUE(store.remove("never set").ok());
}

TEST(FileSecretStore, RoundTripKeepsBytesAndModes) {
  TempDir home;
  FileSecretStore store(home / "secrets");
  // Leading spaces and trailing newlines are part of the value and must come back byte for byte.
  const std::string value = "  {\"cookie\":\"c\",\"user_id\":7}\n\n";
  ASSERT_TRUE(store.set("session|https://a.example", value).ok());
  EXPECT_EQ(store.get("session|https://a.example").value(), value);
  auto file = secret_path(home / "secrets", "session|https://a.example");
  EXPECT_EQ(file.filename().string(), sha256_hex("session|https://a.example") + ".secret");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(home / "secrets"), 0700u);
  ASSERT_TRUE(store.remove("session|https://a.example").ok());
  EXPECT_FALSE(store.get("session|https://a.example").value().has_value());
}

TEST(FileSecretStore, KeysDifferingInCaseOrOriginAreSeparate) {
  TempDir home;
  FileSecretStore store(home / "secrets");
  ASSERT_TRUE(store.set("Key", "upper").ok());
  ASSERT_TRUE(store.set("key", "lower").ok());
  EXPECT_EQ(store.get("Key").value(), "upper");
  EXPECT_EQ(store.get("key").value(), "lower");
  // The two keys differ only in origin, yet they map to different files because the whole key is
  // hashed.
  EXPECT_NE(secret_path("d", "session|https://a"), secret_path("d", "session|https://b"));
}

TEST(FileSecretStore, InvalidUtf8IsAnIoError) {
  TempDir home;
  FileSecretStore store(home / "secrets");
  // The bytes 0xFF 0xFE are written straight to the key's file, bypassing `set`, so `get` meets
  // text that is not valid UTF-8.
  ASSERT_TRUE(write_atomic(secret_path(home / "secrets", "k"), "\xff\xfe").ok());
  EXPECT_EQ(store.get("k").error().code, "io");
}

TEST(FileSecretStore, OpenFolderIsTightened) {
  TempDir home;
  // A folder that already exists with mode 0755 is tightened to 0700 by the next `set`.
  std::filesystem::create_directories(home / "secrets");
  ::chmod((home / "secrets").c_str(), 0755);
  FileSecretStore store(home / "secrets");
  ASSERT_TRUE(store.set("k", "v").ok());
  EXPECT_EQ(mode_of(home / "secrets"), 0700u);
}

TEST(FileSecretStore, FolderThatIsALinkIsRefused) {
  TempDir home;
  TempDir elsewhere;
  // Both writing and reading refuse a secrets folder that is a symlink.
  std::filesystem::create_directory_symlink(elsewhere.path(), home / "secrets");
  FileSecretStore store(home / "secrets");
  EXPECT_EQ(store.set("k", "v").error().code, "io");
  EXPECT_EQ(store.get("k").error().code, "io");
}

TEST(SecretStoreFactory, SandboxUsesFiles) {
  TempDir home;
  Paths paths;
  paths.app_home = home.path();
  paths.sandbox = true;
  paths.sandbox_dir = home.path();
  // With sandbox on, the store writes its files under home/secrets.
  auto store = make_secret_store(paths);
  ASSERT_TRUE(store->set("k", "v").ok());
  EXPECT_TRUE(std::filesystem::exists(secret_path(home / "secrets", "k")));
}

}  // namespace
}  // namespace qiro
