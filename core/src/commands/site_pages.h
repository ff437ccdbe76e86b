#pragma once
// Site pages opened in the browser, community links, the service-status page and announcements.

#include "service/launcher_service.h"
#include "site/announcement_items.h"
#include "site/links.h"
#include "site/status_page.h"

namespace qiro {

// The vendor's Codex product page, opened by the "codexDownload" page kind.
inline constexpr std::string_view kCodexProductPage = "https://openai.com/codex/";

std::vector<CommunityLink> communities(LauncherService& service);
// True when opened, false in sandbox mode.
Result<bool> open_community(LauncherService& service, std::string_view url);
Status open_page(LauncherService& service, std::string_view kind);
Result<StatusPage> service_status(LauncherService& service, bool force);
Result<std::vector<AnnouncementItem>> announcements(LauncherService& service);
void mark_announcements_seen(LauncherService& service, const std::vector<std::string>& ids);

}  // namespace qiro
