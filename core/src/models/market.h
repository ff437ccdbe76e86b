#pragma once
// The model-pricing market: every model the site sells, grouped by vendor, with prices per
// million tokens or per call, the pricing groups and the currency view.

#include "base/json_record.h"
#include "base/site_status.h"
#include "models/currency_view.h"
#include "models/raw_pricing.h"
#include "models/tier_expr.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

inline constexpr std::size_t kMaxMarketGroups = 200;
inline constexpr std::size_t kMaxMarketModels = 3000;
inline constexpr std::size_t kMaxMarketTextChars = 200;

struct MarketGroup {
  std::string name;
  std::string desc;
  double ratio = 0;
  bool operator==(const MarketGroup&) const = default;
};
BOOST_DESCRIBE_STRUCT(MarketGroup, (), (name, desc, ratio))

struct MarketModel {
  std::string id;
  std::string description;
  std::string kind;  // "tokens", "request", "dynamic" or "unknown"
  std::optional<double> input;
  std::optional<double> output;
  std::optional<double> cache;
  std::optional<double> cache_write;
  std::optional<double> per_call;
  std::vector<PriceTier> tiers;  // only when there are two or more
  std::vector<std::string> groups;
  bool codex = false;
};
// A price that is absent or not finite is written as null.
BOOST_DESCRIBE_STRUCT(MarketModel, (),
                      (id, description, kind, input, output, cache, cache_write, per_call, tiers,
                       groups, codex))

struct MarketVendor {
  std::string name;
  std::vector<MarketModel> models;
};
BOOST_DESCRIBE_STRUCT(MarketVendor, (), (name, models))

struct MarketView {
  CurrencyView currency;
  std::vector<MarketGroup> groups;
  std::vector<MarketVendor> vendors;
  std::size_t model_count = 0;
};
BOOST_DESCRIBE_STRUCT(MarketView, (), (currency, groups, vendors, model_count))

// A site text as the market shows it: without bidirectional formatting characters, trimmed of
// Unicode white space and cut to 200 characters, a cut marked with "…".
std::string shorten_text(std::string_view text);

// usable_group by name, the first entry of a name counting, viewing the pricing's texts.
using UsableGroups = std::map<std::string_view, std::string_view, std::less<>>;

// One group_ratio entry as a market group, or nothing when it is skipped.
std::optional<MarketGroup> next_market_group(const std::string& name, double ratio,
                                             const UsableGroups& usable);

// Kind and prices of one model by the site's billing fields.
void apply_pricing_rules(const RawModel& raw, MarketModel& model);

MarketView build_market(const RawPricing& pricing, const SiteStatus& status);

}  // namespace qiro
