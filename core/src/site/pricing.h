#pragma once
// The site's price list (GET /api/pricing) and the price figures the model pickers sort by.

#include "base/app_error.h"
#include "models/model_choices.h"
#include "models/raw_pricing.h"
#include "site/site_context.h"

#include <map>
#include <string>

namespace qiro {

// GET /api/pricing; the whole body is the price document. Request and envelope failures come
// as the request layer maps them; a body that does not fit the document (a member given twice
// included) is server "网站返回的数据格式和预期不一致。".
Result<RawPricing> fetch_pricing(const SiteContext& site, const Session& session);

// Checks of a pricing reply after the transfer (the table of reply cases).
Result<RawPricing> check_pricing_reply(int status, std::string_view body);

using PriceMap = std::map<std::string, double, std::less<>>;

// Model id -> input price per million tokens, else price per call, from the market view (with
// the context's site status). Never fails: any pricing failure gives an empty map and leaves
// the session alone.
PriceMap priced_model_map(const SiteContext& site, const Session& session);
// The same figures from an already built price list and status (pure).
PriceMap price_map_from(const RawPricing& pricing, const SiteStatus& status);

// Exact, case-sensitive lookup into the map.
PriceLookup price_lookup(PriceMap map);

}  // namespace qiro
