#include "base/secret_store.h"

#include "base/fs.h"
#include "base/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qiro {

namespace fs = std::filesystem;

fs::path secret_path(const fs::path& dir, std::string_view key) {
  return dir / (sha256_hex(key) + ".secret");
}

// The folder must be ours and closed to others: a secret in a folder that someone else can
// list or replace is not a secret.
Status FileSecretStore::check_dir() const {
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return io_error_errno(errno);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return app_error(code::kIo, "密钥目录不属于当前用户，已拒绝使用。");
  }
  if ((st.st_mode & 0077) != 0) {
    // Tighten a folder that we own but that was left open (for example by an older version).
    if (::chmod(dir_.c_str(), 0700) != 0) return io_error_errno(errno);
  }
  return {};
}

Result<std::optional<std::string>> FileSecretStore::get(std::string_view key) {
  QIRO_TRY(check_dir());
  auto r = read_file_if_exists(secret_path(dir_, key));
  if (!r.ok()) return std::move(r).error();
  if (r.value() && !is_valid_utf8(*r.value())) return io_error_errno(EILSEQ);
  return std::move(r).value();
}

Status FileSecretStore::set(std::string_view key, std::string_view value) {
  const fs::path file = secret_path(dir_, key);
  // Checked before the folder is made, so a refused store leaves nothing behind.
  QIRO_TRY(guard_within(root_, file));
  QIRO_TRY(check_dir());
  QIRO_TRY(ensure_private_dir(dir_));
  QIRO_TRY(check_dir());
  return write_atomic(file, value);
}

Status FileSecretStore::remove(std::string_view key) {
  return remove_within(root_, secret_path(dir_, key));
}

}  // namespace qiro
