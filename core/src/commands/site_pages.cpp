/*
 * Turns page and link requests into browser opens and fetches site-backed data. Every address
 * open_page builds goes through open_checked, which applies the URL rules before calling the
 * service's opener. open_community opens only a URL that matches one of the current community
 * links. service_status lets the StatusPageCache choose between serving, failing and fetching,
 * then hands each fetch result back to the cache to settle. announcements reads the site status
 * and marks its items against the ids persisted as seen.
 */
#include "commands/site_pages.h"

#include "net/url_rules.h"
#include "service/site_status_cache.h"
#include "site/announcement_items.h"
#include "site/public_json.h"

#include <chrono>

namespace qiro {
namespace {

constexpr const char* kUnsupportedPage = "不支持打开这个页面。";

// Only https addresses (http for loopback) are ever handed to the browser.
Status open_checked(LauncherService& service, const std::string& address, const char* failure) {
  if (!is_allowed_site_url(std::string_view(address)))
    return app_error(code::kInvalidInput, kUnsupportedPage);
  if (!service.opener().open(address).ok()) return app_error(code::kIo, failure);
  return {};
}

std::optional<std::string> status_page_address(const LauncherService& service) {
  if (!service.status_url()) return std::nullopt;
  std::string a = *service.status_url();
  constexpr std::string_view kSuffix = "/api/status";
  if (a.ends_with(kSuffix)) a.erase(a.size() - kSuffix.size());
  if (!a.starts_with("https://")) return std::nullopt;
  return a;
}

}  // namespace

std::vector<CommunityLink> communities(LauncherService& service) {
  return build_communities(site_status_or_default(service).api_info);
}

Result<bool> open_community(LauncherService& service, std::string_view url) {
  // The requested URL goes through community_url first; only an exact match with a link built from
  // the current site status is ever opened.
  auto wanted = community_url(url);
  if (wanted) {
    for (const auto& link : communities(service)) {
      if (link.url != *wanted) continue;
      // Sandbox mode answers false without opening anything, and only once the link has matched.
      if (service.paths().sandbox) return false;
      if (!service.opener().open(link.url).ok()) {
        return app_error(code::kIo, "打不开浏览器。请用手机 QQ 扫旁边的二维码。");
      }
      return true;
    }
  }
  return app_error(code::kInvalidInput, "加群链接暂不可用，请稍后重试。");
}

Status open_page(LauncherService& service, std::string_view kind) {
  std::optional<std::string> docs;
  if (auto cached = service.cached_site_status()) {
    const auto& link = cached->status.docs_link;
    // The cached docs link is used only when it is an https address longer than the bare scheme;
    // otherwise docs falls back to the site origin.
    if (link.size() > 8 && link.starts_with("https://")) docs = link;
  }
  const std::string& origin = service.origin();
  std::string address;
  if (kind == "site") {
    address = origin;
  } else if (kind == "docs") {
    address = docs.value_or(origin);
  } else if (kind == "status") {
    auto a = status_page_address(service);
    if (!a) return app_error(code::kInvalidInput, kUnsupportedPage);
    address = *a;
  } else if (kind == "account") {
    address = origin + "/console/personal";
  } else if (kind == "register") {
    address = origin + "/register";
  } else if (kind == "reset") {
    address = origin + "/reset";
  } else if (kind == "topup") {
    address = origin + "/console/topup";
  } else if (kind == "codexMirror") {
    // The mirror the last release manifest named, else the configured one: the one the install
    // page shows.
    auto cached = service.release_cache().last();
    if (cached && cached->mirror) {
      address = cached->mirror->url;
    } else if (service.package_mirror()) {
      address = service.package_mirror()->url;
    } else {
      return app_error(code::kInvalidInput, kUnsupportedPage);
    }
  } else if (kind == "codexDownload") {
    address = std::string(kCodexProductPage);
  } else {
    return app_error(code::kInvalidInput, kUnsupportedPage);
  }
  // Each kind's address, including origin-based ones, still goes through the URL rules before the
  // browser sees it.
  return open_checked(service, address, "打不开浏览器。");
}

Result<StatusPage> service_status(LauncherService& service, bool force) {
  if (!service.status_url()) return app_error(code::kUnsupported, "这个版本没有接入服务状态。");
  StatusPageCache& cache = service.status_page_cache();
  // plan decides from the current time and force. Serve answers the cached page, Fail answers a
  // network error without fetching, and any other step goes on to fetch.
  auto plan = cache.plan(service.clock().now(), force);
  if (plan.step == StatusPageCache::Step::Serve) return std::move(*plan.page);
  if (plan.step == StatusPageCache::Step::Fail) {
    return app_error(code::kNetwork, "服务状态暂时读不到，稍后会自动重试。");
  }
  Result<StatusPage> fetched = [&]() -> Result<StatusPage> {
    QIRO_ASSIGN(auto body, get_public_json(service.site_context(), *service.status_url()));
    std::uint64_t fetched_at = service.clock().now_millis();
    // Duplicate keys in the status JSON do not fail the parse.
    auto doc = parse_json(body, JsonParseOptions{.reject_duplicates = false});
    // Unparsable bodies and bodies that are not a JSON object both count as a server format error.
    if (!doc || !doc->is_object()) {
      return app_error(code::kServer, "状态页返回的数据格式和预期不一致。");
    }
    return build_status_page(doc->get_object(), fetched_at);
  }();
  // Both a fetched page and a fetch error are handed to settle with the current time, and its
  // answer is returned.
  return cache.settle(std::move(fetched), service.clock().now());
}

Result<std::vector<AnnouncementItem>> announcements(LauncherService& service) {
  QIRO_ASSIGN(auto status, cached_site_status(service, false));
  return announcement_items(status.announcements, service.persisted().seen_announcements);
}

void mark_announcements_seen(LauncherService& service, const std::vector<std::string>& ids) {
  // The state is saved on every call, also when nothing new was marked. A failed save is logged
  // by the save and not answered: the marks hold in memory, and the page has nothing to offer
  // the user about a state file it cannot write.
  service.mark_announcements_seen(ids);
}

}  // namespace qiro
