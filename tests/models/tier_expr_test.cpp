/*
 * Checks the two billing-expression readers. split_tier_expr reads one sum of name*number terms
 * into a PriceTier, with an optional token bound. parse_tiered_expr reads a whole expression,
 * either a bare sum or a chain of len comparisons choosing tier(...) calls, into an ordered list
 * of tiers. A nullopt result marks an expression the readers refuse; each table row puts an
 * accepted shape or a refusal beside its reason. Limits on tier count and input size are checked
 * last.
 */
#include "models/tier_expr.h"

#include <gtest/gtest.h>

#include <string>

namespace qiro {
namespace {

using Tiers = std::vector<PriceTier>;

// Builds a PriceTier in field order: an optional upper bound, the required p price, then the
// optional c, cr and cc prices, left absent unless given.
PriceTier tier(std::optional<std::int64_t> up_to, double p, std::optional<double> c = {},
               std::optional<double> cr = {}, std::optional<double> cc = {}) {
  return {up_to, p, c, cr, cc};
}

TEST(TierTerms, Table) {
  struct Case {
    std::string terms;
    std::optional<PriceTier> out;
  };
  // Other names such as cc1h, img or ai are accepted but dropped, and a repeated name keeps its
  // first value. Numbers must be finite, non-negative decimals, so -0 passes while -1, inf, nan,
  // 1e999 and hex fail.
  const std::vector<Case> cases = {
      {"p * 2 + c * 8", tier(std::nullopt, 2, 8)},
      {"2*p+8*c+0.2*cr+2.5*cc", tier(std::nullopt, 2, 8, 0.2, 2.5)},
      {"p*1 + p*5", tier(std::nullopt, 1)},  // the first value of a name counts
      {"p*1 + cc1h*4 + img*1 + img_o*2 + ai*3 + ao*4", tier(std::nullopt, 1)},
      {"p * -0", tier(std::nullopt, -0.0)},
      {"p * 1e3", tier(std::nullopt, 1000)},
      {"c * 8", std::nullopt},      // no "p"
      {"2 * 3", std::nullopt},      // no price name
      {"p * -1", std::nullopt},     // negative price
      {"p * 2 +", std::nullopt},    // empty term
      {"p 2", std::nullopt},        // no "*"
      {"p * 2 * 3", std::nullopt},  // the number side is "2 * 3"
      {"p * inf", std::nullopt},
      {"p * nan", std::nullopt},
      {"p * 1e999", std::nullopt},  // not finite
      {"p * 0x10", std::nullopt},
      {"P * 2", std::nullopt},  // names are lower case
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms);
    EXPECT_EQ(split_tier_expr(c.terms, std::nullopt), c.out);
  }
  // A bound given to split_tier_expr becomes up_to unchanged: "p*3" with 5 gives tier(5, 3).
  EXPECT_EQ(split_tier_expr("p*3", 5), tier(5, 3));
}

TEST(TieredExpr, Table) {
  // The same two-tier expression written with <= and with <; both must give identical tiers, with
  // the first bounded at 200000.
  const std::string two_le =
      R"(len <= 200000 ? tier("short", p * 2 + c * 8) : tier("long", p * 4 + c * 16))";
  const std::string two_lt =
      R"(len < 200000 ? tier("short", p * 2 + c * 8) : tier("long", p * 4 + c * 16))";
  // The final tier of a chain has no bound, since it takes every length above the last one.
  const Tiers two = {tier(200000, 2, 8), tier(std::nullopt, 4, 16)};
  struct Case {
    std::string expr;
    std::optional<Tiers> out;
  };
  // A leading "v" plus digits and a colon is a version tag and is skipped. A fractional bound is
  // cut to an integer, so 1.9 reads as 1, while 0.5 is refused. 1000000000000 is too large but
  // 999999999999 is accepted. Nested bounds must rise strictly. Extra ")" after a complete tier is
  // tolerated.
  const std::vector<Case> cases = {
      {"p * 2 + c * 8", Tiers{tier(std::nullopt, 2, 8)}},
      {"  v1: p * 2 + c * 8 ", Tiers{tier(std::nullopt, 2, 8)}},
      {"v12:p*3", Tiers{tier(std::nullopt, 3)}},
      {"vx: p*3", std::nullopt},  // not a version tag, so "vx: p" is no price name
      {two_le, two},
      {two_lt, two},
      {"v1:" + two_le, two},
      {R"(tier("only", p * 1))", Tiers{tier(std::nullopt, 1)}},
      {R"(len <= 1.9 ? tier("a", p*1) : tier("b", p*2))", Tiers{tier(1, 1), tier(std::nullopt, 2)}},
      {R"(len<=100?tier("a",p*1):(len<=200?tier("b",p*2):tier("c",p*3)))",
       Tiers{tier(100, 1), tier(200, 2), tier(std::nullopt, 3)}},
      {R"(len <= 0.5 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},
      {R"(len <= 1000000000000 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},
      {R"(len <= 999999999999 ? tier("a", p*1) : tier("b", p*2))",
       Tiers{tier(999999999999, 1), tier(std::nullopt, 2)}},
      {R"(len<=200000?tier("a",p*1):(len<=100000?tier("b",p*2):tier("c",p*3)))", std::nullopt},
      {R"(len<=100?tier("a",p*1):(len<=100?tier("b",p*2):tier("c",p*3)))", std::nullopt},
      {R"(len <= 100 ? tier("a", p*1))", std::nullopt},                   // last tier has a bound
      {R"(tier("a", p*1) : tier("b", p*2))", std::nullopt},               // first tier unbounded
      {R"(len >= 100 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},  // only < and <=
      {R"(size <= 100 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},
      {R"(len <= 100 tier("a", p*1) : tier("b", p*2))", std::nullopt},    // no "?"
      {R"(len <= 100 ? tier(a, p*1) : tier("b", p*2))", std::nullopt},    // unquoted name
      {R"(len <= 100 ? tier("a" p*1) : tier("b", p*2))", std::nullopt},   // no ","
      {R"(len <= 100 ? tier("a", p*1 : tier("b", p*2))", std::nullopt},   // ")" in the wrong place
      {R"(len <= 100 ? tier("a", c*1) : tier("b", p*2))", std::nullopt},  // tier without "p"
      {R"(len <= 100 ? tier("a", 2*3) : tier("b", p*2))", std::nullopt},
      {R"(len <= 100 ? tier("a", p*-1) : tier("b", p*2))", std::nullopt},
      {R"(tier("a", p*1) junk)", std::nullopt},  // trailing text
      {R"(tier("a", p*1))))", Tiers{tier(std::nullopt, 1)}},
      {R"x(tier("a)", p*1))x", std::nullopt},  // ")" ends the tier early
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(parse_tiered_expr(c.expr), c.out);
  }
}

// Builds a chain of n tiers: n-1 bounded tiers at 1000, 2000, and so on, each followed by "(",
// then a final tier priced 99. For n = 3: len <= 1000 ? tier("t1", p * 1) : (len <= 2000 ?
// tier("t2", p * 2) : (tier("last", p * 99))).
std::string tier_chain(int n) {
  std::string expr;
  for (int i = 1; i < n; ++i) {
    expr += "len <= " + std::to_string(i * 1000) + " ? tier(\"t" + std::to_string(i) + "\", p * " +
            std::to_string(i) + ") : (";
  }
  expr += "tier(\"last\", p * 99)";
  // n-1 closing parentheses balance the "(" opened after each ":".
  expr += std::string(static_cast<std::size_t>(n - 1), ')');
  return expr;
}

TEST(TieredExpr, AtMostEightTiers) {
  auto eight = parse_tiered_expr(tier_chain(8));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->size(), 8u);
  // Index 6 is the seventh tier, bounded at 7 * 1000.
  EXPECT_EQ(eight->at(6).up_to, 7000);
  EXPECT_EQ(eight->back(), tier(std::nullopt, 99));
  // Nine tiers is past the limit of eight, so the whole expression is refused rather than cut
  // short.
  EXPECT_EQ(parse_tiered_expr(tier_chain(9)), std::nullopt);
}

TEST(TieredExpr, LongInputIsUnreadableNotSlow) {
  // Appends terms until the text is longer than kMaxTierExprBytes, so a sum that is otherwise
  // valid is refused on size alone.
  std::string terms = "p * 1";
  while (terms.size() <= kMaxTierExprBytes) terms += " + c * 2";
  EXPECT_EQ(parse_tiered_expr(terms), std::nullopt);
  // One mebibyte of "(" before a valid tier must also be refused, and within the test's running
  // time.
  EXPECT_EQ(parse_tiered_expr(std::string(1 << 20, '(') + "tier(\"a\", p*1)"), std::nullopt);
}

}  // namespace
}  // namespace qiro
