#pragma once
// What a site call needs and nothing more: where the site is, how the launcher names itself,
// the client that sends, and the session when someone is logged in. The service builds one per
// command (LauncherService::site_context()); tests build their own.

#include "base/site_status.h"
#include "net/http_client.h"
#include "site/site_types.h"

#include <functional>
#include <optional>
#include <string>

namespace qiro {

struct SiteContext {
  std::string origin;      // normalised, no trailing "/"
  std::string user_agent;  // "QiroRirudEzuvidiz/<version>"
  const HttpClient& client;
  std::optional<Session> session;
  // The site's public status from the owner's cache (fetched when stale, never failing). Unset:
  // the defaults.
  std::function<SiteStatus()> site_status;

  SiteStatus status_or_default() const { return site_status ? site_status() : SiteStatus{}; }
};

}  // namespace qiro
