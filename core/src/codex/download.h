#pragma once
// The resumable, verified download of the Codex package named by the release manifest into
// downloads.noindex of the application home: a ".part" file that later runs resume with a
// Range request, up to five addresses with three attempts each, and a SHA-256 check before the
// file takes its final name. One download runs at a time; a cancel stops it within one chunk.

#include "base/app_error.h"
#include "base/json_record.h"
#include "base/paths.h"
#include "codex/packages.h"
#include "codex/release_manifest.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

inline constexpr std::size_t kHashBlock = 1'048'576;

// (received, total) of the running download; total is always the manifest's size.
using DownloadProgressFn = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct DownloadDeps {
  ReleaseStore store;  // the manifest, the release client and the user-agent
  // paths.app_home holds downloads.noindex, and failures are logged there; in sandbox mode the
  // folder and its files must lie inside the sandbox folder.
  Paths paths;
  DownloadProgressFn progress;  // may be empty
  std::atomic<bool>* busy = nullptr;
  std::atomic<bool>* cancel = nullptr;
};

// The folder the package is downloaded into.
std::filesystem::path download_folder(const std::filesystem::path& app_home);

// The payload of "download-progress".
struct DownloadProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(DownloadProgress, (), (received, total))
inline constexpr std::string_view kDownloadProgressEvent = "download-progress";

// The start of a Content-Range value ("bytes 100-199/1000" gives 100); nothing when the value
// does not read as such.
std::optional<std::uint64_t> parse_content_range_start(std::string_view value);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 1 MiB blocks.
Result<std::string> file_sha256(const std::filesystem::path& file);

// Deletes every regular file of the folder except `keep`. Errors are ignored.
void remove_other_downloads(const std::filesystem::path& folder, const std::filesystem::path& keep);

// The whole download_codex: the busy flag, the manifest, reuse of a finished file, the attempts
// and the description of the verified file. Logs every failure except a cancel.
Result<PackageEntry> download_codex(const DownloadDeps& deps);

// Asks a running download to stop; no effect on a download that starts later.
inline void cancel_download(std::atomic<bool>& cancel) {
  cancel.store(true, std::memory_order_release);
}

}  // namespace qiro
