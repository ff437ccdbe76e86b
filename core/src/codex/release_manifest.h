#pragma once
// The release manifest codex.json of the release store: its strict reading, the reduction to one
// package and an optional mirror, the in-memory cache with its 30-second throttle, and the
// answer of release_info. The download takes its package from the same fetch.

#include "base/app_error.h"
#include "base/clock.h"
#include "base/json_record.h"
#include "base/log.h"
#include "codex/package_mirror.h"
#include "net/http_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

inline constexpr std::size_t kManifestBodyCap = 65'536;
inline constexpr std::uint64_t kMaxPackageSize = 8'589'934'592ULL;  // 8 GiB
inline constexpr std::size_t kMaxPackageUrls = 5;
// The download keeps an unfinished package under its file name with this suffix.
inline constexpr std::string_view kPartialSuffix = ".part";
// The longest package file name, in bytes: the file system's 255-byte limit for a name, less
// the room the partial file's suffix takes.
inline constexpr std::size_t kMaxPackageFileBytes = 255 - kPartialSuffix.size();

struct ReleasePackage {
  std::string version;
  std::string file;
  std::string sha256;             // lower case
  std::vector<std::string> urls;  // resolved, 1 to 5
  std::uint64_t size = 0;
  bool operator==(const ReleasePackage&) const = default;
};

struct ReleaseManifest {
  std::optional<ReleasePackage> package;
  std::optional<PackageMirror> mirror;
  bool operator==(const ReleaseManifest&) const = default;
};

// The last good manifest and when the store was last asked. Safe to share between threads.
class ReleaseCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Decision {
    bool fetch = false;                     // ask the store now (the attempt is recorded)
    std::optional<ReleaseManifest> answer;  // otherwise: this, or nothing
  };
  // Reuses a result while attempts are under 30 s apart, or while it is under 30 min old and
  // `force` is false; with nothing cached, attempts are still 30 s apart. A forced read after a
  // failed attempt is not held back: the user asked again because it failed.
  Decision decide(TimePoint now, bool force);
  void store(ReleaseManifest manifest, TimePoint now);
  // The attempt that `decide` started failed.
  void attempt_failed();
  std::optional<ReleaseManifest> last() const;

 private:
  mutable std::mutex mu_;
  std::optional<ReleaseManifest> result_;
  TimePoint fetched_at_{};
  std::optional<TimePoint> last_attempt_;
  bool last_attempt_failed_ = false;
};

// How the manifest is fetched: the release client, the store's base, time, the cache and the
// log folder.
struct ReleaseStore {
  const HttpClient* client = nullptr;
  std::string user_agent;
  std::optional<std::string> base;
  const Clock* clock = nullptr;
  ReleaseCache* cache = nullptr;
  LogHome log_home;  // no application home: failures are not logged
};

// The first five addresses resolved against the base, failures dropped, order kept.
std::vector<std::string> resolve_package_urls(const std::vector<std::string>& urls,
                                              std::string_view base);

// The network error of a failed transfer from the release store.
AppError map_download_error(const HttpError& e);

// Reads a manifest body strictly and reduces it. Fails with the format message when the body
// is not a manifest document; a document whose package or mirror does not pass simply lacks it.
Result<ReleaseManifest> read_release_manifest(std::string_view body, std::string_view base);

// The cached or freshly fetched manifest; nothing when none can be had. Failures are logged and
// answered with the last good result.
std::optional<ReleaseManifest> fetch_release_manifest(const ReleaseStore& store, bool force);

// What release_info answers: the online package, whether it is newer than the installed app, and
// the mirror to show (the manifest's, else the configured one).
struct ReleaseCodex {
  std::string version;
  std::string file;
  std::uint64_t size_bytes = 0;
};
BOOST_DESCRIBE_STRUCT(ReleaseCodex, (), (version, file, size_bytes))
struct MirrorNote {
  std::string label;
  std::optional<std::string> code;
};
BOOST_DESCRIBE_STRUCT(MirrorNote, (), (label, code))
struct ReleaseInfo {
  std::optional<ReleaseCodex> codex;
  bool codex_is_newer = false;
  std::optional<MirrorNote> mirror;
};
BOOST_DESCRIBE_STRUCT(ReleaseInfo, (), (codex, codex_is_newer, mirror))

// `installed_version` is none when no Codex app was found.
ReleaseInfo release_info_view(const std::optional<ReleaseManifest>& manifest,
                              const std::optional<std::string>& installed_version,
                              const std::optional<PackageMirror>& configured_mirror);

}  // namespace qiro
