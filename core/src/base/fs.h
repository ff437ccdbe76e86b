#pragma once
// Atomic writes and the small file helpers that go with them.

#include "base/app_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

// Writes content to a temporary file beside the target (".<name>.<12 hex>.tmp", created
// exclusively with mode 0600), flushes it to disk, renames it over the target and flushes the
// folder. A symlinked target keeps its link: the file it points to is replaced.
Status write_atomic(const fs::path& target, std::string_view content);

// Restricts write_atomic to targets inside `root` (after following links); used in sandbox mode.
Status write_atomic_within(const fs::path& root, const fs::path& target, std::string_view content);

// Creates the folder (and parents) when missing; the folder itself gets mode 0700.
Status ensure_private_dir(const fs::path& dir);

// 2n lower-case hexadecimal digits from a cryptographically strong source.
std::string random_hex(std::size_t n);

// code io, "读写文件失败：" + the system's error text.
AppError io_error(const std::error_code& ec);
AppError io_error_errno(int err);

void set_mode(const fs::path& p, fs::perms mode);

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_display_string(const fs::path& p);

fs::path parent_or_self(const fs::path& p);

// Reads a whole file. Missing file: an empty optional; other failures: io error.
Result<std::optional<std::string>> read_file_if_exists(const fs::path& p);
Result<std::string> read_file(const fs::path& p);

// True when `inner`, after resolving links as far as it exists, lies under `root`.
bool path_is_within(const fs::path& root, const fs::path& inner);

}  // namespace qiro
