/*
 * Checks how described structs and enums become JSON: member names are turned to camel case,
 * members follow the order given to BOOST_DESCRIBE_STRUCT, empty optionals and non-finite numbers
 * become null, and enums become lowercase words unless they supply their own tag_invoke.
 * json_shape is checked on the same types, describing them as records, arrays, tuples, nullable
 * values and word lists. WordCase sits in qiro so that the shared enum conversion applies, while
 * Mood and the records live in the anonymous namespace.
 */
#include "base/json_record.h"

#include <gtest/gtest.h>

#include <limits>

namespace qiro {

// In namespace qiro itself, where the one tag_invoke of described enums is found.
enum class WordCase { Ok, Need2fa, XHigh };
// All three enumerators are listed, so enum_word, enum_from_word and json_shape can each reach
// them.
BOOST_DESCRIBE_ENUM(WordCase, Ok, Need2fa, XHigh)

namespace {

// An enum whose words are not its names keeps a tag_invoke of its own.
enum class Mood { Calm, RatherBusy };
BOOST_DESCRIBE_ENUM(Mood, Calm, RatherBusy)
void tag_invoke(json::value_from_tag, json::value& jv, Mood m) {
  // Both the written JSON and Mood's json_shape use these words, calm and busy, rather than the
  // enumerator names.
  jv = m == Mood::Calm ? "calm" : "busy";
}

// Records of a nested namespace (this one) are written like those of namespace qiro by record_json.
struct Inner {
  std::string display_name;
  // An empty optional is written as null and a set one as a number, under the name latencyMs.
  std::optional<std::uint64_t> latency_ms;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (display_name, latency_ms))

struct Outer {
  bool ok = false;
  double rate = 0;
  std::optional<double> price;
  Mood mood = Mood::Calm;
  std::vector<std::pair<std::int64_t, double>> steps;
  std::optional<Inner> inner;
  std::vector<Inner> list;
  // Not listed in BOOST_DESCRIBE_STRUCT, so it appears in neither the JSON nor the shape.
  std::string not_described;
};
// Members are written in this order, not in the order of the struct.
BOOST_DESCRIBE_STRUCT(Outer, (), (inner, ok, rate, price, mood, steps, list))

TEST(JsonRecord, CamelCaseNames) {
  EXPECT_EQ(camel_case("backup_dir"), "backupDir");
  EXPECT_EQ(camel_case("codex_is_newer"), "codexIsNewer");
  EXPECT_EQ(camel_case("id"), "id");
  EXPECT_EQ(camel_case("is_new"), "isNew");
  // A leading underscore is dropped rather than capitalising the letter after it.
  EXPECT_EQ(camel_case("_x"), "x");
}

TEST(JsonRecord, WritesDescribedMembersInOrderWithNulls) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // rate is infinity and price is NaN; both are written as null, as JSON has no form for them.
  Outer o{true,
          std::numeric_limits<double>::infinity(),
          nan,
          Mood::RatherBusy,
          {{100, 0.9}},
          std::nullopt,
          {{"a", 5}, {"b", std::nullopt}},
          "left out"};
  EXPECT_EQ(to_json(record_json(o)),
            R"({"inner":null,"ok":true,"rate":null,"price":null,"mood":"busy",)"
            R"("steps":[[100,0.9]],"list":[{"displayName":"a","latencyMs":5},)"
            R"({"displayName":"b","latencyMs":null}]})");
  // Once inner is set and rate is finite, the same record writes them as an object and a number.
  o.inner = Inner{"c", 1};
  o.rate = 2.5;
  EXPECT_EQ(to_json(record_json(o).at("inner")), R"({"displayName":"c","latencyMs":1})");
  EXPECT_EQ(record_json(o).at("rate"), 2.5);
  // An empty optional at top level is null too, and a vector of Mood uses Mood's own tag_invoke
  // for each element.
  EXPECT_TRUE(record_json(std::optional<Inner>()).is_null());
  EXPECT_EQ(to_json(record_json(std::vector<Mood>{Mood::Calm})), R"(["calm"])");
}

TEST(JsonRecord, EnumWordIsTheNameInLowerCase) {
  EXPECT_EQ(enum_word(WordCase::Need2fa), "need2fa");
  EXPECT_EQ(enum_word(WordCase::XHigh), "xhigh");
  // A value outside the described enumerators has no word, and an empty string comes back.
  EXPECT_EQ(enum_word(static_cast<WordCase>(7)), "");
  EXPECT_EQ(enum_from_word<WordCase>("xhigh"), WordCase::XHigh);
  // Reading is exact: the enumerator's own spelling and the empty word both yield nothing.
  EXPECT_EQ(enum_from_word<WordCase>("XHigh"), std::nullopt);
  EXPECT_EQ(enum_from_word<WordCase>(""), std::nullopt);
  EXPECT_EQ(to_json(record_json(std::vector<WordCase>{WordCase::Ok, WordCase::Need2fa})),
            R"(["ok","need2fa"])");
  // Without a tag_invoke of its own, an enum's shape lists the lowercase words in declaration
  // order.
  EXPECT_EQ(to_json(json_shape<WordCase>()), R"({"words":["ok","need2fa","xhigh"]})");
}

TEST(JsonRecord, ShapesForTheContractCheck) {
  EXPECT_EQ(to_json(json_shape<Inner>()),
            R"({"record":"Inner","members":[{"name":"displayName","shape":"string"},)"
            R"({"name":"latencyMs","shape":{"nullable":"number"}}]})");
  // A pair is a tuple of its two members' shapes, and both the integer and the double are number.
  EXPECT_EQ(to_json(json_shape<std::vector<std::pair<std::int64_t, double>>>()),
            R"({"array":{"tuple":["number","number"]}})");
  EXPECT_EQ(to_json(json_shape<Mood>()), R"({"words":["calm","busy"]})");
  EXPECT_EQ(json_shape<std::optional<bool>>(), (json::object{{"nullable", "boolean"}}));
  // A raw json::value has no fixed shape and is reported as unknown.
  EXPECT_EQ(json_shape<json::value>(), "unknown");
  EXPECT_EQ(json_shape<std::nullptr_t>(), "null");
  // Seven members are described, not the eight the struct holds.
  EXPECT_EQ(json_shape<Outer>().at("members").as_array().size(), 7u);
}

}  // namespace
}  // namespace qiro
