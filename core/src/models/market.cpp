/*
 * Turns the site's raw pricing into the market view. Groups come from group_ratio, are filtered by
 * usable_group when that list is not empty, and are ordered by ratio. Models are taken in input
 * order up to kMaxMarketModels, priced by their billing fields and placed under the vendor whose
 * id matches, or else under a final catch-all vendor. Empty vendors are dropped, each vendor's
 * models are sorted with the shared model order, and vendors are ordered by their best-placed
 * model.
 */
#include "models/market.h"

#include "base/text.h"
#include "models/model_class.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace qiro {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte length of the first `chars` characters of s, or nothing when s is not longer.
std::optional<std::size_t> cut_after_chars(std::string_view s, std::size_t chars) {
  // Counts UTF-8 lead bytes only; e.g. "héllo" with chars 2 returns 3, the byte after "é", so a
  // cut never splits a character.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(s[i])) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return std::nullopt;
}

bool is_blank(std::string_view s) {
  return trim_unicode(s).empty();
}

// Finite and not negative; a negative zero counts as valid.
bool valid_price(double v) {
  return std::isfinite(v) && !(v < 0);
}

std::optional<double> valid_or_none(double v) {
  if (valid_price(v)) return v;
  return std::nullopt;
}

UsableGroups usable_groups(const std::vector<std::pair<std::string, std::string>>& usable_group) {
  UsableGroups m;
  // emplace leaves an existing key alone, so the first entry of a duplicated name keeps its
  // description; keys and values view the pricing's strings, which must outlive the map.
  for (const auto& [name, desc] : usable_group) m.emplace(name, desc);
  return m;
}

std::vector<MarketGroup> market_groups(const RawPricing& pricing, const UsableGroups& usable) {
  std::vector<MarketGroup> groups;
  for (const auto& [name, ratio] : pricing.group_ratio) {
    if (auto g = next_market_group(name, ratio, usable)) {
      groups.push_back(std::move(*g));
    }
  }
  // Cheapest ratio first, with name breaking ties; the cap is applied after sorting, so the lowest
  // ratios are the ones kept.
  std::stable_sort(groups.begin(), groups.end(), [](const MarketGroup& a, const MarketGroup& b) {
    if (a.ratio != b.ratio) return a.ratio < b.ratio;
    return a.name < b.name;
  });
  if (groups.size() > kMaxMarketGroups) groups.resize(kMaxMarketGroups);
  return groups;
}

std::vector<std::string> model_groups(const RawModel& raw, const UsableGroups& usable) {
  std::set<std::string> names;
  for (const auto& g : raw.enable_groups) {
    // An empty usable map filters nothing; the set removes duplicate names and sorts them.
    if (usable.empty() || usable.contains(g)) names.insert(g);
  }
  return {names.begin(), names.end()};
}

void tiered_pricing(const std::vector<PriceTier>& tiers, MarketModel& model) {
  // Reads tiers.front(), so tiers must not be empty; the first tier's prices stand for the model,
  // and the tier list is kept only when there is more than one tier.
  const PriceTier& first = tiers.front();
  model.kind = "tokens";
  model.input = first.input;
  model.output = first.output;
  model.cache = first.cache;
  model.cache_write = first.cache_write;
  if (tiers.size() >= 2) model.tiers = tiers;
}

std::optional<double> ratio_price(const std::optional<double>& input,
                                  const std::optional<double>& ratio) {
  // The product is checked again because a large input times ratio can overflow to infinity.
  if (!input || !ratio || !valid_price(*ratio)) return std::nullopt;
  return valid_or_none(*input * *ratio);
}

// Sorts one vendor's models with the model order; the price key comes from the input price,
// else the per-call price.
void sort_vendor_models(MarketVendor& vendor) {
  std::vector<std::string> ids;
  std::vector<std::uint64_t> keys;
  for (const auto& m : vendor.models) {
    ids.push_back(m.id);
    keys.push_back(price_key(m.input ? m.input : m.per_call));
  }
  ModelOrderContext context(ids, keys);
  std::vector<MarketModel> sorted;
  sorted.reserve(vendor.models.size());
  for (std::size_t i : sorted_model_order(context)) sorted.push_back(std::move(vendor.models[i]));
  vendor.models = std::move(sorted);
}

// Vendors by the best place any of their models takes in the order of all models, prices
// left out so that ties keep the vendor order.
void order_vendors(std::vector<MarketVendor>& vendors) {
  std::vector<std::string> ids;
  std::vector<std::size_t> owner;
  for (std::size_t v = 0; v < vendors.size(); ++v) {
    for (const auto& m : vendors[v].models) {
      ids.push_back(m.id);
      owner.push_back(v);
    }
  }
  ModelOrderContext context(ids, std::vector<std::uint64_t>(ids.size(), kNoPriceKey));
  std::vector<std::size_t> rank(vendors.size(), SIZE_MAX);
  auto order = sorted_model_order(context);
  // rank[v] ends as the smallest sorted position of any of v's models; a vendor with no models
  // would keep SIZE_MAX and sort last.
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    std::size_t v = owner[order[pos]];
    rank[v] = std::min(rank[v], pos);
  }
  std::vector<std::size_t> idx(vendors.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(),
                   [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  std::vector<MarketVendor> out;
  out.reserve(vendors.size());
  for (std::size_t i : idx) out.push_back(std::move(vendors[i]));
  vendors = std::move(out);
}

}  // namespace

std::string shorten_text(std::string_view text) {
  const std::string shown = shown_text(text);
  std::string_view t = trim_unicode(shown);
  // Trimming happens before the cut, so leading white space never uses up the character limit.
  auto cut = cut_after_chars(t, kMaxMarketTextChars);
  if (!cut) return std::string(t);
  std::string out(t.substr(0, *cut));
  out += "…";
  return out;
}

std::optional<MarketGroup> next_market_group(const std::string& name, double ratio,
                                             const UsableGroups& usable) {
  if (is_blank(name) || !valid_price(ratio)) return std::nullopt;
  std::string desc;
  // With no usable_group list every valid group passes with an empty description; with one, only
  // listed names pass.
  if (!usable.empty()) {
    auto it = usable.find(name);
    if (it == usable.end()) return std::nullopt;
    desc = shorten_text(it->second);
  }
  return MarketGroup{name, std::move(desc), ratio};
}

void apply_pricing_rules(const RawModel& raw, MarketModel& model) {
  if (raw.billing_mode == "tiered_expr" && !is_blank(raw.billing_expr)) {
    if (auto tiers = parse_tiered_expr(raw.billing_expr)) {
      tiered_pricing(*tiers, model);
    } else {
      model.kind = "dynamic";
    }
    return;
  }
  // Token billing with model_ratio 1.5, completion_ratio 4 and cache_ratio 0.1 gives input 3,
  // output 12 and cache 0.3; a missing ratio counts as 0, so a model without model_ratio is priced
  // 0 rather than none.
  std::int64_t quota_type = raw.quota_type.value_or(0);
  if (quota_type == 0) {
    model.kind = "tokens";
    model.input = valid_or_none(2 * raw.model_ratio.value_or(0));
    if (model.input) model.output = valid_or_none(*model.input * raw.completion_ratio.value_or(0));
    model.cache = ratio_price(model.input, raw.cache_ratio);
    model.cache_write = ratio_price(model.input, raw.create_cache_ratio);
  } else if (quota_type == 1) {
    model.kind = "request";
    model.per_call = valid_or_none(raw.model_price.value_or(0));
  } else {
    model.kind = "unknown";
  }
}

MarketView build_market(const RawPricing& pricing, const SiteStatus& status) {
  MarketView view;
  view.currency = currency_view(status);
  // Built once: every group and every model's groups are looked up in it.
  const UsableGroups usable = usable_groups(pricing.usable_group);
  view.groups = market_groups(pricing, usable);

  std::vector<MarketVendor> vendors;
  std::unordered_map<std::int64_t, std::size_t> by_id;
  for (const auto& raw : pricing.vendors) {
    if (is_blank(raw.name)) continue;
    vendors.push_back(MarketVendor{shorten_text(raw.name), {}});
    by_id[raw.id] = vendors.size() - 1;  // a later vendor with the same id takes it over
  }
  MarketVendor other{"其他", {}};

  std::size_t taken = 0;
  for (const auto& raw : pricing.data) {
    // The cap counts only models with a non-blank name, so blank entries do not use up
    // kMaxMarketModels.
    if (taken == kMaxMarketModels) break;
    if (is_blank(raw.model_name)) continue;
    ++taken;
    MarketModel m;
    m.id = std::string(trim_unicode(raw.model_name));
    m.description = shorten_text(raw.description);
    // The codex flag tests the untrimmed name, while id is trimmed.
    m.codex = is_openai_model_id(raw.model_name) && is_text_model(raw.model_name);
    m.groups = model_groups(raw, usable);
    apply_pricing_rules(raw, m);
    // A missing vendor_id is looked up as 0.
    auto it = by_id.find(raw.vendor_id.value_or(0));
    MarketVendor& target = it == by_id.end() ? other : vendors[it->second];
    target.models.push_back(std::move(m));
  }
  vendors.push_back(std::move(other));
  // Also drops the catch-all vendor when every model found its vendor; it is appended last, but
  // order_vendors may move it.
  std::erase_if(vendors, [](const MarketVendor& v) { return v.models.empty(); });

  for (auto& v : vendors) sort_vendor_models(v);
  order_vendors(vendors);
  for (const auto& v : vendors) view.model_count += v.models.size();
  view.vendors = std::move(vendors);
  return view;
}

}  // namespace qiro
