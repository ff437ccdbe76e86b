/*
 * Turns the site's price list into the model-id-to-price map the model pickers sort by.
 * fetch_pricing sends an authenticated GET, and check_pricing_reply runs the shared JSON reply
 * checks before reading the document. price_map_from walks the market view, and price_lookup wraps
 * a finished map in a lookup function.
 */
#include "site/pricing.h"

#include "models/market.h"
#include "site/site_request.h"

namespace qiro {

Result<RawPricing> check_pricing_reply(int status, std::string_view body) {
  QIRO_ASSIGN(JsonDocument document, check_json_reply(status, body));
  return read_raw_pricing(document.value, document.root);
}

Result<RawPricing> fetch_pricing(const SiteContext& site, const Session& session) {
  SiteRequest request = authed_request(site, "GET", "/api/pricing", session);
  auto reply = request.client->send(request.http);
  if (!reply.ok()) return site_transport_error(reply.error());
  return check_pricing_reply(reply->status, reply->body);
}

PriceMap price_map_from(const RawPricing& pricing, const SiteStatus& status) {
  PriceMap map;
  MarketView view = build_market(pricing, status);
  for (const auto& vendor : view.vendors) {
    for (const auto& model : vendor.models) {
      // The input price wins; a model with neither figure stays out of the map.
      std::optional<double> figure = model.input ? model.input : model.per_call;
      if (figure) map.insert_or_assign(model.id, *figure);  // a later model replaces the figure
    }
  }
  return map;
}

PriceMap priced_model_map(const SiteContext& site, const Session& session) {
  auto pricing = fetch_pricing(site, session);
  // Any fetch or read failure becomes an empty map.
  if (!pricing.ok()) return {};
  return price_map_from(*pricing, site.status_or_default());
}

PriceLookup price_lookup(PriceMap map) {
  // The map is moved into the closure, and std::less<> lets find take the string_view directly.
  return [map = std::move(map)](std::string_view id) -> std::optional<double> {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace qiro
