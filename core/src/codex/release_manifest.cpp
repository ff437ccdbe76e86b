/*
 * Fetches codex.json from the release store and keeps the reduced manifest in a throttled cache.
 * fetch_release_manifest first asks ReleaseCache::decide, which either answers from the cache or
 * records an attempt. Only then does fetch_from_store run, outside the cache's lock, and its
 * outcome goes back through store or attempt_failed. A failure falls back to the last good
 * manifest, and release_info_view turns whatever is held into the page's answer.
 */
#include "codex/release_manifest.h"

#include "base/log.h"
#include "codex/version_order.h"
#include "site/links.h"

#include <string>

namespace qiro {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr auto kAttemptGap = seconds(30);
constexpr auto kFreshFor = seconds(1800);
constexpr auto kManifestTimeout = std::chrono::milliseconds(20'000);

// Whole seconds between two instants, as the cache rules count them.
seconds whole_seconds(ReleaseCache::TimePoint from, ReleaseCache::TimePoint to) {
  // duration_cast truncates, so 29.9 s counts as 29 and is still under the 30-second gap.
  return duration_cast<seconds>(to - from);
}

Result<ReleaseManifest> fetch_from_store(const ReleaseStore& store) {
  auto url = resolve_link(*store.base, "codex.json");
  if (!url) return app_error(code::kInvalidInput, "下载处的地址无效。");
  HttpRequest req;
  req.url = *url;
  req.header("Accept", "application/json");
  req.header("user-agent", store.user_agent);
  req.body_cap = kManifestBodyCap;
  auto r = store.client->send(req, kManifestTimeout);
  if (!r.ok()) {
    // A body over kManifestBodyCap (65,536 bytes) is answered as a malformed manifest, not as a
    // network failure.
    if (r.error().kind == TransportError::TooLarge) {
      return app_error(code::kServer, "下载信息的格式不对，暂时用不了在线下载。");
    }
    return map_download_error(r.error());
  }
  if (r->status < 200 || r->status > 299) {
    return app_error_owned(code::kServer,
                           "下载信息暂时读不到（HTTP " + std::to_string(r->status) + "）。");
  }
  return read_release_manifest(r->body, *store.base);
}

}  // namespace

ReleaseCache::Decision ReleaseCache::decide(TimePoint now, bool force) {
  std::lock_guard lock(mu_);
  // Example: an attempt at t=0 and a call at t=10 s count as recent, unless the call is forced and
  // that attempt failed; at t=30 s the gap has passed.
  const bool recent_attempt = last_attempt_ && whole_seconds(*last_attempt_, now) < kAttemptGap &&
                              !(force && last_attempt_failed_);
  Decision d;
  if (result_) {
    if (recent_attempt || (!force && whole_seconds(fetched_at_, now) < kFreshFor)) {
      d.answer = result_;
      return d;
    }
  } else if (recent_attempt) {
    // Nothing is cached and an attempt was made under 30 s ago, so the decision carries neither a
    // fetch nor an answer and the caller gets nothing.
    return d;
  }
  // The attempt is recorded here, under the lock, so concurrent callers within the next 30 s reuse
  // the cache instead of fetching too. The failure flag stays clear until attempt_failed reports
  // on this attempt.
  last_attempt_ = now;
  last_attempt_failed_ = false;
  d.fetch = true;
  return d;
}

void ReleaseCache::store(ReleaseManifest manifest, TimePoint now) {
  std::lock_guard lock(mu_);
  result_ = std::move(manifest);
  fetched_at_ = now;
}

void ReleaseCache::attempt_failed() {
  std::lock_guard lock(mu_);
  last_attempt_failed_ = true;
}

std::optional<ReleaseManifest> ReleaseCache::last() const {
  std::lock_guard lock(mu_);
  return result_;
}

AppError map_download_error(const HttpError& e) {
  switch (e.kind) {
    case TransportError::Timeout:
      return app_error(code::kNetwork, "连接下载处超时，请检查网络后重试。");
    case TransportError::Connect:
      return app_error(code::kNetwork, "连不上下载处，请检查网络或代理设置。");
    default:
      return app_error(code::kNetwork, "下载中断了，再试一次会从断的地方接着下。");
  }
}

std::optional<ReleaseManifest> fetch_release_manifest(const ReleaseStore& store, bool force) {
  if (!store.base) return std::nullopt;
  auto decision = store.cache->decide(store.clock->now(), force);
  if (!decision.fetch) return decision.answer;
  auto fetched = fetch_from_store(store);
  if (fetched.ok()) {
    // The clock is read again, so freshness counts from when the fetch finished.
    store.cache->store(fetched.value(), store.clock->now());
    return std::move(fetched).value();
  }
  store.cache->attempt_failed();
  if (!store.log_home.app_home.empty()) {
    append_log(store.log_home,
               "读下载信息失败 [" + fetched.error().code + "] " + fetched.error().message);
  }
  return store.cache->last();
}

ReleaseInfo release_info_view(const std::optional<ReleaseManifest>& manifest,
                              const std::optional<std::string>& installed_version,
                              const std::optional<PackageMirror>& configured_mirror) {
  const ReleasePackage* pkg = manifest && manifest->package ? &*manifest->package : nullptr;
  ReleaseInfo info;
  if (pkg) info.codex = ReleaseCodex{pkg->version, pkg->file, pkg->size};
  // Stays false when no Codex app was found or the manifest has no package.
  info.codex_is_newer = pkg && installed_version && version_newer(pkg->version, *installed_version);
  const PackageMirror* mirror = manifest && manifest->mirror ? &*manifest->mirror
                                : configured_mirror          ? &*configured_mirror
                                                             : nullptr;
  if (mirror) info.mirror = MirrorNote{mirror->label, mirror->code};
  return info;
}

}  // namespace qiro
