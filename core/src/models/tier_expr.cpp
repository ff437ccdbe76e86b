/*
 * Turns the site's tiered price expressions into lists of PriceTier. parse_tiered_expr limits the
 * input and drops a version tag. It then reads the whole text as one unbounded tier, or walks each
 * "tier(" call, taking the bound from read_condition and the prices from split_tier_expr. Any
 * piece that does not read empties the whole result instead of giving part of it.
 */
#include "models/tier_expr.h"

#include "base/text.h"
#include "models/number_text.h"

#include <algorithm>
#include <array>

namespace qiro {
namespace {

std::string_view trim(std::string_view s) {
  return trim_unicode(s);
}

std::string_view trim_left(std::string_view s) {
  // The offset of the trimmed view inside s marks where the content starts, so only leading blanks
  // go; an all-blank s gives an empty view.
  std::string_view t = trim_unicode(s);
  if (t.empty()) return t;
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view strip_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Drops a leading version tag such as "v1:".
std::string_view drop_version_tag(std::string_view text) {
  if (!text.starts_with('v')) return text;
  std::string_view after = text.substr(1);
  std::size_t colon = after.find(':');
  // At least one digit must come before the colon: "v12: p*1" becomes "p*1", while "v:" or "vx:"
  // stays part of the text.
  if (colon == std::string_view::npos || !all_ascii_digits(after.substr(0, colon))) return text;
  return trim(after.substr(colon + 1));
}

// The bound of a condition "len <= N ?" (or "<"); an empty condition has no bound.
// Outer nothing: the condition does not read.
std::optional<std::optional<std::int64_t>> read_condition(std::string_view before) {
  std::string_view cond = trim(before);
  // A later condition arrives as ": len <= N ?" and the last tier's as " : " or nothing, so a
  // leading colon or parenthesis goes; nothing left means no bound.
  cond = trim(strip_leading(cond, ':'));
  cond = trim(strip_leading(cond, '('));
  if (cond.empty()) return std::optional<std::int64_t>();
  if (!cond.ends_with('?')) return std::nullopt;
  std::string_view test = trim(cond.substr(0, cond.size() - 1));
  if (!test.starts_with("len")) return std::nullopt;
  test = trim_left(test.substr(3));
  if (test.starts_with("<=")) {
    test.remove_prefix(2);
  } else if (test.starts_with('<')) {
    test.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  auto x = parse_decimal_double(trim(test));
  // Both operators give the number as written and a fraction is cut, so "len < 200000.7 ?" yields
  // 200000.
  if (!x || *x < 1 || *x >= kMaxTierBound) return std::nullopt;
  return std::optional<std::int64_t>(static_cast<std::int64_t>(*x));
}

constexpr std::array<std::string_view, 9> kPriceNames = {"p",   "c",     "cr", "cc", "cc1h",
                                                         "img", "img_o", "ai", "ao"};

bool is_price_name(std::string_view s) {
  return std::find(kPriceNames.begin(), kPriceNames.end(), s) != kPriceNames.end();
}

void set_once(std::optional<double>& field, double value) {
  if (!field) field = value;
}

}  // namespace

// Terms are split at each '+' and may put the name on either side of '*'. The tier is unread on a
// term with no '*', no known name, or a negative or unreadable number. An empty term does the
// same, from an empty text or a trailing '+', and so does a missing p.
std::optional<PriceTier> split_tier_expr(std::string_view terms,
                                         std::optional<std::int64_t> up_to) {
  std::optional<double> p, c, cr, cc;
  std::size_t start = 0;
  while (start <= terms.size()) {
    std::size_t plus = terms.find('+', start);
    std::size_t end = plus == std::string_view::npos ? terms.size() : plus;
    std::string_view term = terms.substr(start, end - start);
    start = end + 1;

    std::size_t star = term.find('*');
    if (star == std::string_view::npos) return std::nullopt;
    std::string_view left = trim(term.substr(0, star));
    std::string_view right = trim(term.substr(star + 1));
    std::string_view name = left, number = right;
    if (!is_price_name(left)) {
      if (!is_price_name(right)) return std::nullopt;
      name = right;
      number = left;
    }
    auto value = parse_decimal_double(number);
    if (!value || *value < 0) return std::nullopt;
    // Of the nine names only these four are kept; a repeat keeps the first value, so "p*2 + p*3"
    // prices input at 2.
    if (name == "p")
      set_once(p, *value);
    else if (name == "c")
      set_once(c, *value);
    else if (name == "cr")
      set_once(cr, *value);
    else if (name == "cc")
      set_once(cc, *value);
    // The other names are priced by the site in ways the market does not show.
  }
  if (!p) return std::nullopt;
  return PriceTier{up_to, *p, c, cr, cc};
}

std::optional<std::vector<PriceTier>> parse_tiered_expr(std::string_view expr) {
  if (expr.size() > kMaxTierExprBytes) return std::nullopt;
  std::string_view text = drop_version_tag(trim(expr));
  constexpr std::string_view kTier = "tier(";

  if (text.find(kTier) == std::string_view::npos) {
    auto tier = split_tier_expr(text, std::nullopt);
    if (!tier) return std::nullopt;
    return std::vector<PriceTier>{*tier};
  }

  std::vector<PriceTier> tiers;
  std::string_view rest = text;
  for (std::size_t pos; (pos = rest.find(kTier)) != std::string_view::npos;) {
    // Checked before adding, so at most kMaxPriceTiers tiers read and one more "tier(" fails the
    // text.
    if (tiers.size() == kMaxPriceTiers) return std::nullopt;
    auto bound = read_condition(rest.substr(0, pos));
    if (!bound) return std::nullopt;
    std::string_view after = rest.substr(pos + kTier.size());
    std::size_t close = after.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = trim(after.substr(0, close));
    if (!inner.starts_with('"')) return std::nullopt;
    std::size_t name_end = inner.find('"', 1);
    if (name_end == std::string_view::npos) return std::nullopt;
    std::string_view tail = trim_left(inner.substr(name_end + 1));
    if (!tail.starts_with(',')) return std::nullopt;
    auto tier = split_tier_expr(tail.substr(1), *bound);
    if (!tier) return std::nullopt;
    tiers.push_back(*tier);
    rest = after.substr(close + 1);
  }
  std::string_view tail = trim(rest);
  // Only closing parentheses may follow the last tier.
  if (!std::all_of(tail.begin(), tail.end(), [](char ch) { return ch == ')'; })) {
    return std::nullopt;
  }

  // Only the last tier may lack a bound, and the bounds before it must rise strictly. The header's
  // example gives {200000, input 2, output 8} from "len <= 200000 ?" and {no bound, input 4,
  // output 16} from " : ".
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    bool last = i + 1 == tiers.size();
    if (last != !tiers[i].up_to.has_value()) return std::nullopt;
    if (i > 0 && !last && *tiers[i].up_to <= *tiers[i - 1].up_to) return std::nullopt;
  }
  return tiers;
}

}  // namespace qiro
