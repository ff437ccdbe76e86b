#pragma once
// The relay site's public status (GET /api/status). Every member may be absent and then takes
// its default. Read by the site client; used by the quota texts, billing and the state view.

#include <string>
#include <vector>

namespace qiro {

struct RawAnnouncement {
  std::string content;
  std::string publish_date;  // JSON "publishDate"
  std::string type;
  std::string extra;
};

struct RawApiInfo {
  std::string route;
  std::string url;
  std::string description;
};

inline std::string default_quota_display_type() {
  return "USD";
}

struct SiteStatus {
  std::string system_name;
  std::string server_address;
  std::string docs_link;
  bool register_enabled = false;
  double quota_per_unit = 500000;
  std::string quota_display_type = default_quota_display_type();
  double usd_exchange_rate = 1;
  std::string custom_currency_symbol;
  double custom_currency_exchange_rate = 1;
  bool captcha_protect_login = false;
  std::vector<RawAnnouncement> announcements;
  std::vector<RawApiInfo> api_info;
};

}  // namespace qiro
