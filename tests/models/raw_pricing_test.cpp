/*
 * Checks parse_raw_pricing, which reads a pricing JSON body into models, vendors and two
 * name-keyed lists, or returns an AppError. Each test passes a literal body and then inspects
 * either the parsed fields or the error. Valid bodies must come back ok, and every wrongly shaped
 * body must give exactly kFormat. Together the tests fix how nulls, missing members, out-of-range
 * integers, integral floats, repeated names and member order are read.
 */
#include "models/raw_pricing.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// The one error every malformed body must produce, compared by value; its first field is "server"
// and the second is the message the user reads.
const AppError kFormat{"server", "网站返回的数据格式和预期不一致。"};

TEST(RawPricingReader, ReadsEveryField) {
  // Each known model member appears once with a non-default value, plus an "unknown" member with
  // nested content that the reader must skip without failing.
  auto r = parse_raw_pricing(R"({
    "success": true,
    "data": [{"model_name": "gpt-5", "description": "d", "vendor_id": 3, "quota_type": 0,
              "model_ratio": 0.625, "model_price": 3, "completion_ratio": 8, "cache_ratio": 0.1,
              "create_cache_ratio": 1.25, "enable_groups": ["default", "vip"],
              "supported_endpoint_types": ["openai"], "billing_mode": "tiered_expr",
              "billing_expr": "p * 2", "unknown": {"deep": [1, 2]}}],
    "vendors": [{"id": 3, "name": "OpenAI", "icon": "x"}],
    "group_ratio": {"vip": 2, "default": 1.5},
    "usable_group": {"default": "默认", "vip": "VIP"}
  })");
  // Streaming error() puts the parse failure's reason into the test output.
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->data.size(), 1u);
  const RawModel& m = r->data[0];
  EXPECT_EQ(m.model_name, "gpt-5");
  EXPECT_EQ(m.description, "d");
  EXPECT_EQ(m.vendor_id, 3);
  EXPECT_EQ(m.quota_type, 0);
  EXPECT_EQ(m.model_ratio, 0.625);
  EXPECT_EQ(m.model_price, 3.0);  // an integer reads as a float
  EXPECT_EQ(m.completion_ratio, 8.0);
  EXPECT_EQ(m.cache_ratio, 0.1);
  EXPECT_EQ(m.create_cache_ratio, 1.25);
  EXPECT_EQ(m.enable_groups, (std::vector<std::string>{"default", "vip"}));
  EXPECT_EQ(m.supported_endpoint_types, (std::vector<std::string>{"openai"}));
  EXPECT_EQ(m.billing_mode, "tiered_expr");
  EXPECT_EQ(m.billing_expr, "p * 2");
  ASSERT_EQ(r->vendors.size(), 1u);
  EXPECT_EQ(r->vendors[0].id, 3);
  EXPECT_EQ(r->vendors[0].name, "OpenAI");
  // Maps keep the site's order.
  EXPECT_EQ(r->group_ratio,
            (std::vector<std::pair<std::string, double>>{{"vip", 2}, {"default", 1.5}}));
  // usable_group values are plain strings kept as given, non-ASCII text included.
  EXPECT_EQ(r->usable_group, (std::vector<std::pair<std::string, std::string>>{{"default", "默认"},
                                                                               {"vip", "VIP"}}));
}

// The first model spells out null for every member and the second is an empty object, so both must
// read alike: empty strings and vectors, and absent optionals.
TEST(RawPricingReader, NullAndMissingGiveEmptyValues) {
  auto r = parse_raw_pricing(R"({"data": [{"model_name": null, "description": null,
      "vendor_id": null, "quota_type": null, "model_ratio": null, "model_price": null,
      "completion_ratio": null, "cache_ratio": null, "create_cache_ratio": null,
      "enable_groups": null, "supported_endpoint_types": null, "billing_mode": null,
      "billing_expr": null}, {}], "vendors": [{"id": null, "name": null}],
      "group_ratio": null, "usable_group": null})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->data.size(), 2u);
  for (const RawModel& m : r->data) {
    EXPECT_EQ(m.model_name, "");
    EXPECT_EQ(m.vendor_id, std::nullopt);
    EXPECT_EQ(m.quota_type, std::nullopt);
    EXPECT_EQ(m.model_ratio, std::nullopt);
    EXPECT_EQ(m.cache_ratio, std::nullopt);
    EXPECT_TRUE(m.enable_groups.empty());
    EXPECT_EQ(m.billing_expr, "");
  }
  // Unlike a model's vendor_id, which is optional, a vendor's id falls back to 0 when null.
  EXPECT_EQ(r->vendors[0].id, 0);
  EXPECT_EQ(r->vendors[0].name, "");

  // A null "data" on its own is accepted, and members that are missing entirely leave their
  // collections empty.
  auto only_null_data = parse_raw_pricing(R"({"data": null})");
  ASSERT_TRUE(only_null_data.ok());
  EXPECT_TRUE(only_null_data->data.empty());
  EXPECT_TRUE(only_null_data->vendors.empty());
  EXPECT_TRUE(only_null_data->group_ratio.empty());
  EXPECT_TRUE(only_null_data->usable_group.empty());
  // An empty object is a valid body, whereas "[]" and "null" are format errors.
  EXPECT_TRUE(parse_raw_pricing("{}").ok());
}

// Integers outside the int64 range read as absent, not as errors: 9223372036854775808 is INT64_MAX
// + 1, 18446744073709551615 is UINT64_MAX, and the exponent forms lie far beyond either end.
TEST(RawPricingReader, OverflowingIntegerReadsAsAbsent) {
  for (const char* n : {"9223372036854775808", "18446744073709551615", "1e30", "-1e19", "-1e300"}) {
    SCOPED_TRACE(n);
    auto r = parse_raw_pricing(std::string(R"({"data": [{"vendor_id": )") + n + "}]," +
                               R"("vendors": [{"id": )" + n + "}]}");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->data[0].vendor_id, std::nullopt);
    // A vendor's out-of-range id reads as 0, matching its null case.
    EXPECT_EQ(r->vendors[0].id, 0);
  }
  // The exact int64 bounds still fit, so they must read back unchanged rather than as absent.
  auto edge = parse_raw_pricing(
      R"({"data": [{"vendor_id": 9223372036854775807, "quota_type": -9223372036854775808}]})");
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(edge->data[0].vendor_id, INT64_MAX);
  EXPECT_EQ(edge->data[0].quota_type, INT64_MIN);
}

// Every body here must fail with exactly kFormat. The cases cover a document that is not an
// object, a member of the wrong JSON type, a fraction where an integer belongs, a list element or
// map value that is null or mistyped, a known member given twice, and text that is not one JSON
// value.
TEST(RawPricingReader, WrongShapesAreFormatErrors) {
  const std::vector<std::string> bodies = {
      "[]",
      "null",
      R"("text")",
      R"({"data": {}})",
      R"({"data": [1]})",
      R"({"data": [["gpt-5"]]})",  // models are objects, not positional arrays
      R"({"data": [{"vendor_id": 3.5}]})",
      R"({"data": [{"quota_type": 0.1}]})",
      R"({"data": [{"vendor_id": "3"}]})",
      R"({"data": [{"vendor_id": true}]})",
      R"({"data": [{"model_name": 5}]})",
      R"({"data": [{"description": {}}]})",
      R"({"data": [{"model_ratio": "1"}]})",
      R"({"data": [{"enable_groups": "default"}]})",
      R"({"data": [{"enable_groups": ["a", 1]}]})",
      R"({"data": [{"supported_endpoint_types": [null]}]})",
      R"({"data": [{"billing_expr": 1}]})",
      R"({"vendors": {}})",
      R"({"vendors": [{"id": 1.5}]})",
      R"({"vendors": [{"name": 1}]})",
      R"({"group_ratio": []})",
      R"({"group_ratio": {"a": "1"}})",
      R"({"group_ratio": {"a": null}})",
      R"({"usable_group": {"a": 1}})",
      R"({"usable_group": {"a": null}})",
      R"({"usable_group": "x"})",
      // A member of the document, a model or a vendor given twice.
      R"({"data": null, "data": null})",
      R"({"data": [{"model_name": "a", "model_name": "b"}]})",
      R"({"vendors": [{"id": 1, "id": 2}]})",
      // Not JSON at all, or with trailing text.
      "{",
      "{} {}",
  };
  // SCOPED_TRACE labels any failure with the body that caused it.
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto r = parse_raw_pricing(body);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kFormat);
  }
}

// Repeats are accepted for names the reader does not use ("note", "extra", "tag") and for keys
// inside the two maps; only the known members tested above are refused when doubled.
TEST(RawPricingReader, OtherRepeatedNamesCountOnceWithTheirLastValue) {
  auto r = parse_raw_pricing(R"({"group_ratio": {"a": 1, "b": 3, "a": 2},
    "usable_group": {"a": "x", "a": "y"}, "note": 1, "note": 2,
    "data": [{"model_name": "m", "extra": 1, "extra": {"k": 1, "k": 2}}],
    "vendors": [{"id": 1, "tag": "x", "tag": "y"}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  // "a" keeps the place where it first appeared, ahead of "b", but holds its last value 2.
  EXPECT_EQ(r->group_ratio, (std::vector<std::pair<std::string, double>>{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(r->usable_group, (std::vector<std::pair<std::string, std::string>>{{"a", "y"}}));
  ASSERT_EQ(r->data.size(), 1u);
  EXPECT_EQ(r->data[0].model_name, "m");
  ASSERT_EQ(r->vendors.size(), 1u);
}

// A float with no fractional part, written 3.0 or 1e0, is accepted for an integer member, while
// 3.5 and 0.1 are format errors.
TEST(RawPricingReader, IntegralFloatsReadAsIntegers) {
  auto r = parse_raw_pricing(R"({"data": [{"vendor_id": 3.0, "quota_type": 1e0}]})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->data[0].vendor_id, 3);
  EXPECT_EQ(r->data[0].quota_type, 1);
}

}  // namespace
}  // namespace qiro
