#pragma once
// Atomic writes and the small file helpers that go with them.

#include "base/app_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qiro {

namespace fs = std::filesystem;

// Writes content to a temporary file beside the target (".<name>.<12 hex>.tmp", created
// exclusively with mode 0600), flushes it to disk, renames it over the target and flushes the
// folder. A symlinked target keeps its link: the file it points to is replaced.
Status write_atomic(const fs::path& target, std::string_view content);

// Refuses (sandbox_guard) a target (a file, or a folder about to be made or written in) that,
// links followed, lies outside `root`; used in sandbox mode. An empty root sets no limit.
Status guard_within(const fs::path& root, const fs::path& target);

// write_atomic for a target that guard_within lets through; nothing is written otherwise.
Status write_atomic_within(const fs::path& root, const fs::path& target, std::string_view content);

// Removes one file; a link at the end is removed itself, never what it points to, so only the
// folder holding it is guarded. A missing file is no error.
Status remove_within(const fs::path& root, const fs::path& target);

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

// `root` with its links resolved as far as it exists (empty stays empty), for a holder that checks
// many paths against it; path_is_within_resolved then takes it without resolving it again.
fs::path resolve_root(const fs::path& root);
bool path_is_within_resolved(const fs::path& resolved_root, const fs::path& inner);

// A folder's entries, listed with the non-throwing calls (a name too long or a folder that goes
// away while it is read must not end the launcher). `complete` is false when the folder could
// not be opened or the listing broke off; `entries` then holds what was read before.
struct FolderListing {
  std::vector<fs::directory_entry> entries;
  bool complete = false;
};
FolderListing list_folder(const fs::path& dir);

}  // namespace qiro
