/*
 * Tests the price market built from a site's pricing data: text shortening, the group list, the
 * per-model price rules, and vendor and model ordering with the JSON form. build_market takes a
 * RawPricing (group ratios, usable groups, vendors, model rows) and a SiteStatus for the currency.
 * It returns groups sorted by ratio, vendors ranked by their best model with models ordered inside
 * each, and a model count. apply_pricing_rules fills one MarketModel's price fields from its raw
 * row and is tested on its own. The helpers flatten the view into names and ids, so a whole
 * ordering compares in one assertion.
 */
#include "models/market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qiro {
namespace {

// Every other field keeps its default; the "no fields" case shows apply_pricing_rules reads that
// as kind "tokens" with input and output 0.
RawModel model(std::string name, std::int64_t vendor = 0) {
  RawModel m;
  m.model_name = std::move(name);
  m.vendor_id = vendor;
  return m;
}

// The returned pointer points into v, so it is valid only while v lives unchanged; it is nullptr
// when no vendor holds the id.
const MarketModel* find_model(const MarketView& v, std::string_view id) {
  for (const auto& vendor : v.vendors) {
    for (const auto& m : vendor.models) {
      if (m.id == id) return &m;
    }
  }
  return nullptr;
}

std::vector<std::string> vendor_names(const MarketView& v) {
  std::vector<std::string> out;
  for (const auto& vendor : v.vendors) out.push_back(vendor.name);
  return out;
}

std::vector<std::string> model_ids(const MarketVendor& v) {
  std::vector<std::string> out;
  for (const auto& m : v.models) out.push_back(m.id);
  return out;
}

// Leading ideographic spaces (U+3000) and the newline are trimmed as well as ASCII blanks. The 200
// limit counts characters, not bytes: 250 three-byte "价" (750 bytes) become 200 of them plus "…".
TEST(MarketText, Shorten) {
  EXPECT_EQ(shorten_text("  \u3000hello\n"), "hello");
  std::string exact(200, 'a');
  EXPECT_EQ(shorten_text(exact), exact);
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "价";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "价";
  EXPECT_EQ(shorten_text(long_text), want + "…");
}

TEST(MarketGroups, SkipsBadEntriesAndSorts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  RawPricing p;
  // Entries with a negative, NaN or infinite ratio and the blank-named one are dropped, while
  // ratio 0 is kept. " spaced " is kept untrimmed even though an all-blank name is rejected. Ties
  // at ratio 1 sort by name, a before b.
  p.group_ratio = {{"vip", 2},  {"neg", -1}, {"nan", nan}, {"inf", inf},     {"  ", 1},
                   {"free", 0}, {"b", 1},    {"a", 1},     {" spaced ", 0.5}};
  auto v = build_market(p, SiteStatus{});
  std::vector<MarketGroup> want = {
      {"free", "", 0}, {" spaced ", "", 0.5}, {"a", "", 1}, {"b", "", 1}, {"vip", "", 2}};
  EXPECT_EQ(v.groups, want);

  // Once usable_group is non-empty, only pricing groups it names survive, so free, " spaced " and
  // b vanish. "missing" has no ratio and adds nothing, and the vip description is trimmed.
  p.usable_group = {{"vip", "  高级  "}, {"a", ""}, {"missing", "x"}};
  v = build_market(p, SiteStatus{});
  want = {{"a", "", 1}, {"vip", "高级", 2}};
  EXPECT_EQ(v.groups, want);
}

// Ratios run from 250 down to 1. Keeping the 200 cheapest leaves 1 through 200 in ascending order
// and drops 201 through 250, whatever order the entries arrived in.
TEST(MarketGroups, KeepsTheTwoHundredCheapest) {
  RawPricing p;
  for (int i = 0; i < 250; ++i) {
    std::string name = "g" + std::to_string(i);
    p.group_ratio.emplace_back(name, 250 - i);
    p.usable_group.emplace_back(name, "");
  }
  auto v = build_market(p, SiteStatus{});
  ASSERT_EQ(v.groups.size(), 200u);
  EXPECT_EQ(v.groups.front().ratio, 1);
  EXPECT_EQ(v.groups.back().ratio, 200);
}

// usable_group pairs each pricing group with its description by name, whatever the order of
// either list: the first description given for a name counts, a pricing group it does not name
// is left out, and a name only it gives adds nothing.
TEST(MarketGroups, UsableGroupsPairByName) {
  using Groups = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, double>> ratios;
    Groups usable;
    std::vector<MarketGroup> groups;
  } cases[] = {
      {"the other order",
       {{"a", 1}, {"b", 2}, {"c", 3}},
       {{"c", "丙"}, {"b", "乙"}, {"a", "甲"}},
       {{"a", "甲", 1}, {"b", "乙", 2}, {"c", "丙", 3}}},
      {"a name given twice: the first description",
       {{"a", 1}},
       {{"a", "first"}, {"b", "x"}, {"a", "second"}},
       {{"a", "first", 1}}},
      {"pricing groups not usable, usable groups not priced",
       {{"a", 1}, {"gone", 0.5}, {"b", 1}},
       {{"b", " 乙 "}, {"unpriced", "x"}, {"a", ""}},
       {{"a", "", 1}, {"b", "乙", 1}}},
      {"no usable groups: every valid pricing group, no descriptions",
       {{"b", 2}, {"a", 2}},
       {},
       {{"a", "", 2}, {"b", "", 2}}},
      {"usable, but none priced", {{"a", 1}}, {{"b", "x"}}, {}},
      {"a description cut as any site text",
       {{"a", 1}},
       {{"a", std::string(201, 'd')}},
       {{"a", std::string(200, 'd') + "…", 1}}},
      {"names are compared byte for byte", {{"A", 1}, {"a ", 1}}, {{"a", "x"}}, {}},
  };
  for (const auto& c : cases) {
    RawPricing p;
    p.group_ratio = c.ratios;
    p.usable_group = c.usable;
    // Each case starts from a fresh RawPricing, so one case's groups cannot leak into the next;
    // c.what labels any failure. In the last case neither "A" nor "a " equals "a", so nothing is
    // left.
    EXPECT_EQ(build_market(p, SiteStatus{}).groups, c.groups) << c.what;
  }
}

// An expected outcome of apply_pricing_rules. nullopt means the field must stay unset, not zero,
// and tiers is the expected number of tier entries.
struct PriceCase {
  std::string name;
  RawModel raw;
  std::string kind;
  std::optional<double> input, output, cache, cache_write, per_call;
  std::size_t tiers = 0;
};

TEST(MarketPricing, Rules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Starts from the bare model("m") and lets each case set only the fields under test.
  auto with = [](auto fn) {
    RawModel m = model("m");
    fn(m);
    return m;
  };
  // The first tier gives input 2, output 8 and cache 0.2, which are the flat values the "two
  // tiers" case expects alongside a count of 2.
  const std::string two =
      R"(len <= 200000 ? tier("a", p * 2 + c * 8 + cr * 0.2) : tier("b", p * 4 + c * 16))";
  const std::vector<PriceCase> cases = {
      {"ratios", with([](RawModel& m) {
         // Input is model_ratio × 2 = 3, output is input × completion_ratio = 3 × 4 = 12, and
         // cache is input × cache_ratio = 3 × 0.1 = 0.3.
         m.quota_type = 0;
         m.model_ratio = 1.5;
         m.completion_ratio = 4;
         m.cache_ratio = 0.1;
       }),
       "tokens", 3, 12, 3 * 0.1, std::nullopt, std::nullopt},
      {"no fields", model("m"), "tokens", 0, 0, std::nullopt, std::nullopt, std::nullopt},
      {"cache write", with([](RawModel& m) {
         // Input is 1 × 2 = 2 and cache write is 2 × 1.25 = 2.5. The negative cache_ratio leaves
         // cache unset, and with no completion ratio output is 0.
         m.model_ratio = 1;
         m.create_cache_ratio = 1.25;
         m.cache_ratio = -1;
       }),
       "tokens", 2, 0, std::nullopt, 2.5, std::nullopt},
      {"negative ratio", with([](RawModel& m) { m.model_ratio = -1; }), "tokens", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"nan completion", with([&](RawModel& m) {
         // A NaN completion ratio unsets only output; input 2 still stands.
         m.model_ratio = 1;
         m.completion_ratio = nan;
       }),
       "tokens", 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"overflowing product", with([](RawModel& m) {
         // Already 1e308 × 2 overflows to infinity, so every token price is left unset rather than
         // infinite.
         m.model_ratio = 1e308;
         m.completion_ratio = 2;
       }),
       "tokens", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"per call", with([](RawModel& m) {
         // quota_type 1 bills per request: per_call takes model_price as is, and model_ratio 5 is
         // ignored.
         m.quota_type = 1;
         m.model_price = 0.02;
         m.model_ratio = 5;
       }),
       "request", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.02},
      {"per call negative", with([](RawModel& m) {
         // A negative price leaves per_call unset, but kind stays "request".
         m.quota_type = 1;
         m.model_price = -0.02;
       }),
       "request", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"unknown quota type", with([](RawModel& m) { m.quota_type = 2; }), "unknown", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"plain expression", with([](RawModel& m) {
         // A plain expression yields input 2 and output 8 straight from its coefficients, ignoring
         // model_ratio 10. With no tier() call there are no tiers.
         m.billing_mode = "tiered_expr";
         m.billing_expr = "p * 2 + c * 8";
         m.model_ratio = 10;
       }),
       "tokens", 2, 8, std::nullopt, std::nullopt, std::nullopt},
      {"two tiers", with([&](RawModel& m) {
         m.billing_mode = "tiered_expr";
         m.billing_expr = two;
       }),
       "tokens", 2, 8, 0.2, std::nullopt, std::nullopt, 2},
      {"unreadable expression", with([](RawModel& m) {
         m.billing_mode = "tiered_expr";
         // The term 2 * 3 multiplies no price variable, so the expression cannot be read as
         // prices; kind becomes "dynamic" and every price stays unset.
         m.billing_expr = "p * 2 + 2 * 3";
         m.model_ratio = 1;
       }),
       "dynamic", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"blank expression falls back to ratios", with([](RawModel& m) {
         m.billing_mode = "tiered_expr";
         // An all-blank expression is treated as absent, so ratio 1 gives input 2 as in ratio
         // billing.
         m.billing_expr = "  ";
         m.model_ratio = 1;
       }),
       "tokens", 2, 0, std::nullopt, std::nullopt, std::nullopt},
      {"other billing mode ignores the expression", with([](RawModel& m) {
         // The billing mode is compared case-sensitively, so "Tiered_expr" is not tiered and
         // quota_type 1 decides.
         m.billing_mode = "Tiered_expr";
         m.billing_expr = "p * 9";
         m.quota_type = 1;
         m.model_price = 1;
       }),
       "request", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarketModel m;
    apply_pricing_rules(c.raw, m);
    EXPECT_EQ(m.kind, c.kind);
    // Checks presence first, then compares the values with EXPECT_DOUBLE_EQ so results such as 3 ×
    // 0.1 match despite rounding.
    auto near = [](std::optional<double> got, std::optional<double> want) {
      EXPECT_EQ(got.has_value(), want.has_value());
      if (got && want) {
        EXPECT_DOUBLE_EQ(*got, *want);
      }
    };
    near(m.input, c.input);
    near(m.output, c.output);
    near(m.cache, c.cache);
    near(m.cache_write, c.cache_write);
    near(m.per_call, c.per_call);
    EXPECT_EQ(m.tiers.size(), c.tiers);
  }
}

TEST(MarketBuild, EmptyPricing) {
  SiteStatus cny;
  cny.quota_display_type = "CNY";
  cny.usd_exchange_rate = 7.2;
  // With no pricing data the currency still comes from the SiteStatus: CNY at 7.2 gives ¥ and rate
  // 7.2, and groups and vendors are empty arrays.
  auto v = build_market(RawPricing{}, cny);
  EXPECT_EQ(to_json(record_json(v)),
            R"({"currency":{"symbol":"¥","rate":7.2,"tokens":false},"groups":[],)"
            R"("vendors":[],"modelCount":0})");
}

TEST(MarketBuild, VendorsAndModels) {
  RawPricing p;
  // Vendor 2 has a blank name, vendor 4 has no models, and id 5 is listed twice. The expected
  // names show the later name for 5 winning and vendors without models left out.
  p.vendors = {{1, "OpenAI"}, {2, "  "},  {3, "Anthropic"},
               {4, "Unused"}, {5, "Old"}, {5, "DeepSeek"}};
  RawModel claude = model("claude-sonnet-4-5", 3);
  claude.description = "  fast  ";
  // Duplicates and the unusable "hidden" group are removed, leaving default then vip.
  claude.enable_groups = {"vip", "default", "vip", "hidden"};
  p.data = {model("gpt-4o", 1),
            model("  ", 1),
            claude,
            model("deepseek-r1", 5),
            model(" gpt-5 ", 1),
            model("mystery-1", 99),
            model("blank-vendor", 2),
            model("claude-opus-4-1", 3)};
  // With vendor_id reset, the model has no vendor at all and joins vendor ids 99 and 2 (blank
  // name) under "其他".
  p.data.back().vendor_id.reset();
  p.usable_group = {{"default", ""}, {"vip", ""}};
  auto v = build_market(p, SiteStatus{});

  // A vendor ranks by its best model: "其他" holds claude-opus-4-1, which the model order puts
  // before claude-sonnet-4-5, so it comes before Anthropic.
  EXPECT_EQ(vendor_names(v), (std::vector<std::string>{"OpenAI", "其他", "Anthropic", "DeepSeek"}));
  EXPECT_EQ(model_ids(v.vendors[0]), (std::vector<std::string>{"gpt-5", "gpt-4o"}));
  EXPECT_EQ(model_ids(v.vendors[1]),
            (std::vector<std::string>{"claude-opus-4-1", "blank-vendor", "mystery-1"}));
  EXPECT_EQ(model_ids(v.vendors[2]), (std::vector<std::string>{"claude-sonnet-4-5"}));
  // Eight rows minus the blank-named one leave 7; " gpt-5 " counts once its blanks are trimmed.
  EXPECT_EQ(v.model_count, 7u);

  const MarketModel* c = find_model(v, "claude-sonnet-4-5");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->description, "fast");
  EXPECT_EQ(c->groups, (std::vector<std::string>{"default", "vip"}));
  EXPECT_FALSE(c->codex);
  EXPECT_TRUE(find_model(v, "gpt-4o")->codex);
  EXPECT_FALSE(find_model(v, "gpt-5")->codex);  // judged on the raw name, blanks included
}

TEST(MarketBuild, OtherVendorIsLastBeforeOrdering) {
  RawPricing p;
  p.vendors = {{1, "Alpha"}, {2, "Beta"}};
  // Equal keys everywhere: the listed order decides, and "其他" is listed last.
  p.data = {model("zz-1", 7), model("zz-1", 2), model("zz-1", 1)};
  auto v = build_market(p, SiteStatus{});
  EXPECT_EQ(vendor_names(v), (std::vector<std::string>{"Alpha", "Beta", "其他"}));
}

// No vendors are given, so all three rows share one vendor. They also share the gpt-4.1 family, so
// price decides. The expected order matches dearest first: input 4 × 2 = 8, a per-call price of 3,
// then input 1 × 2 = 2.
TEST(MarketBuild, ModelsSortedWithPricesInsideAVendor) {
  RawPricing p;
  RawModel cheap = model("gpt-4.1");
  cheap.model_ratio = 1;
  RawModel dear = model("gpt-4.1-20250414");
  dear.model_ratio = 4;
  RawModel per_call = model("gpt-4.1-20250101");
  per_call.quota_type = 1;
  per_call.model_price = 3;
  p.data = {cheap, per_call, dear};
  auto v = build_market(p, SiteStatus{});
  ASSERT_EQ(v.vendors.size(), 1u);
  EXPECT_EQ(model_ids(v.vendors[0]),
            (std::vector<std::string>{"gpt-4.1-20250414", "gpt-4.1-20250101", "gpt-4.1"}));
}

// The blank-named row is dropped before the cap applies, so the 3000 kept are m-0 through m-2999.
TEST(MarketBuild, TakesAtMostThreeThousandModels) {
  RawPricing p;
  p.data.push_back(model(""));
  for (int i = 0; i < 3100; ++i) p.data.push_back(model("m-" + std::to_string(i)));
  auto v = build_market(p, SiteStatus{});
  EXPECT_EQ(v.model_count, 3000u);
  EXPECT_TRUE(find_model(v, "m-2999"));
  EXPECT_FALSE(find_model(v, "m-3000"));
}

TEST(MarketBuild, JsonForm) {
  RawPricing p;
  p.vendors = {{1, "OpenAI"}};
  RawModel m = model("gpt-5", 1);
  m.billing_mode = "tiered_expr";
  // "len < 1000" becomes upTo 1000 for the first tier, and the else branch gets upTo null. The
  // flat input 1 comes from the first tier, whose missing c leaves output null.
  m.billing_expr = R"(len < 1000 ? tier("a", p * 1) : tier("b", p * 2 + c * 4))";
  m.enable_groups = {"default"};
  p.data = {m};
  p.group_ratio = {{"default", 1}};
  auto json = to_json(record_json(build_market(p, SiteStatus{})));
  EXPECT_EQ(json, R"({"currency":{"symbol":"$","rate":1,"tokens":false},)"
                  R"("groups":[{"name":"default","desc":"","ratio":1}],)"
                  R"("vendors":[{"name":"OpenAI","models":[{"id":"gpt-5","description":"",)"
                  R"("kind":"tokens","input":1,"output":null,"cache":null,"cacheWrite":null,)"
                  R"("perCall":null,"tiers":[{"upTo":1000,"input":1,"output":null,"cache":null,)"
                  R"("cacheWrite":null},{"upTo":null,"input":2,"output":4,"cache":null,)"
                  R"("cacheWrite":null}],"groups":["default"],"codex":true}]}],"modelCount":1})");
}

}  // namespace
}  // namespace qiro
