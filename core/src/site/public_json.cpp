/*
 * Fetches a public JSON document with one capped GET that carries no session and returns the raw
 * body, mapping failures to status-page messages.
 */
#include "site/public_json.h"

#include "net/url_rules.h"

namespace qiro {

Result<std::string> get_public_json(const SiteContext& site, std::string_view address) {
  if (!is_allowed_site_url(address)) return app_error(code::kInvalidInput, "地址无效。");
  HttpRequest req;
  req.url = std::string(address);
  req.header("Accept", "application/json");
  req.body_cap = kPublicJsonCap;
  auto r = site.client.send(req);
  if (!r.ok()) {
    // A body over kPublicJsonCap counts as a malformed document, not a network fault.
    if (r.error().kind == TransportError::TooLarge) {
      return app_error(code::kServer, "状态页返回的数据格式和预期不一致。");
    }
    return network_error(r.error());
  }
  // Any status outside 200 to 299, for example 404, gives a message that quotes it.
  if (r->status < 200 || r->status > 299) {
    return app_error_owned(code::kServer,
                           "状态页暂时读不到（HTTP " + std::to_string(r->status) + "）。");
  }
  return std::move(r->body);
}

}  // namespace qiro
