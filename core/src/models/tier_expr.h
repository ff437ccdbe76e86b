#pragma once
// Tiered price expressions of the site's pricing: a chain of price tiers by request length,
// e.g. `len <= 200000 ? tier("short", p * 2 + c * 8) : tier("long", p * 4 + c * 16)`.
// Read by a small parser over bounded input; anything it cannot read gives nothing.

#include "base/json_record.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qiro {

// Longest expression the parser reads; a longer one is unreadable.
inline constexpr std::size_t kMaxTierExprBytes = 8192;
inline constexpr std::size_t kMaxPriceTiers = 8;
// Tier bounds are whole numbers of input tokens, 1 <= bound < 10^12.
inline constexpr double kMaxTierBound = 1e12;

struct PriceTier {
  std::optional<std::int64_t> up_to;  // largest input length the tier covers; none for the last
  double input = 0;
  std::optional<double> output;
  std::optional<double> cache;
  std::optional<double> cache_write;
  bool operator==(const PriceTier&) const = default;
};
BOOST_DESCRIBE_STRUCT(PriceTier, (), (up_to, input, output, cache, cache_write))

// The price terms of one tier ("p * 2 + c * 8"), with the tier's bound.
std::optional<PriceTier> split_tier_expr(std::string_view terms, std::optional<std::int64_t> up_to);

// All tiers of an expression, in order; nothing when any rule is broken.
std::optional<std::vector<PriceTier>> parse_tiered_expr(std::string_view expr);

}  // namespace qiro
