/*
 * Checks the JSON layer: strict parsing that refuses repeated member names, trailing text and
 * nesting past kJsonMaxDepth; sliced parsing driven by a stop flag, which must agree with
 * whole-text parsing; the error text of a failed parse; parse_json_document, whose JsonPlace tree
 * records where member names repeat; then the compact and pretty writers, typed readers, AppError
 * forms and UTF-8 helpers. Parse options are given as a brace list of depth limit, whether repeats
 * are refused, and an optional stop flag, in that order. Each test builds its input inline and
 * shares nothing with the others.
 */
#include "base/json.h"

#include "base/app_error.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

namespace qiro {
namespace {

TEST(ParseJson, AcceptanceTable) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" {\"a\":1} \n", true},
      {"{\"a\":1,\"a\":2}", false},
      {"{\"a\":{\"b\":1,\"b\":1}}", false},
      {"[{\"a\":1},{\"a\":1}]", true},
      {"{\"a\":1} x", false},
      {"{\"a\":1}{}", false},
      {"", false},
      {"{\"a\":", false},
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
  };
  // 128 nested brackets pass and 129 fail, which places the depth limit exactly; repeats are
  // refused at any depth, but the same name in two sibling objects is fine.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text.substr(0, 40);
  }
  // With the second option false, repeated names are accepted.
  EXPECT_TRUE(parse_json("{\"a\":1,\"a\":2}", {kJsonMaxDepth, false}).has_value());
}

// With a stop flag a long text is read in slices: the same texts pass and fail as when it is read
// whole, also where a repeat, trailing text or the end lies past the first slice.
TEST(ParseJson, SlicedReadAgreesWithWholeRead) {
  // The pad is 1,048,576 spaces and the filler 1,048,583 letters plus quotes, so the part that
  // decides each case lies far into the text.
  const std::string pad(1 << 20, ' ');
  const std::string filler = "\"" + std::string((1 << 20) + 7, 'x') + "\"";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"{\"a\":{\"b\":1,\"b\":1}}", false},
      {"[{\"a\":1},{\"a\":1}]", true},
      {"{\"a\":1} x", false},
      {"", false},
      {"{\"f\":" + filler + ",\"a\":1}", true},
      {"{\"f\":" + filler + ",\"a\":1,\"a\":2}", false},
      {"{\"f\":[" + filler + ",{\"a\":{},\"a\":[]}]}", false},
      {"{\"a\":1}" + pad, true},
      {"{\"a\":1}" + pad + "x", false},
      {"{\"a\":1}" + pad + "{}", false},
      {"[" + filler, false},
      {std::string(129, '[') + pad + std::string(129, ']'), false},
  };
  // The flag stays false throughout the table; a raised flag is checked on its own at the end.
  std::atomic<bool> stop{false};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text.substr(0, 40);
    // Each case is read again with repeats refused and the stop flag given, so the sliced read
    // must match the whole read case by case.
    EXPECT_EQ(parse_json(c.text, {kJsonMaxDepth, true, &stop}).has_value(), c.ok)
        << c.text.substr(0, 40);
  }
  // The lenient read with the flag still reaches the end of the long text and keeps the last
  // repeated value, 2.
  auto lenient =
      parse_json("{\"f\":" + filler + ",\"a\":1,\"a\":2}", {kJsonMaxDepth, false, &stop});
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->at("a"), 2);
  // Once the flag is raised even the empty object fails, so a raised flag makes the parse give up
  // rather than finish.
  stop = true;
  EXPECT_FALSE(parse_json("{}", {kJsonMaxDepth, false, &stop}));
}

TEST(JsonParseError, TellsBoostsReasonOrTheRepeat) {
  // Each bad text is first parsed by Boost.JSON with the same depth limit, and json_parse_error
  // must return exactly that message.
  for (std::string bad : {std::string("{\"a\":1} x"), std::string("{\"a\":"), std::string("{a:1}"),
                          std::string("[\"\xff\"]"), std::string(""),
                          std::string(129, '[') + std::string(129, ']')}) {
    boost::system::error_code ec;
    json::parse_options po;
    po.max_depth = kJsonMaxDepth;
    (void)json::parse(bad, ec, {}, po);
    ASSERT_TRUE(ec) << bad;
    EXPECT_EQ(json_parse_error(bad), ec.message()) << bad;
  }
  // Valid text gives an empty string; a repeat gets its own message, and only while repeats are
  // refused.
  EXPECT_EQ(json_parse_error("{\"a\":[1]}"), "");
  EXPECT_EQ(json_parse_error("{\"a\":{\"b\":1,\"b\":1}}"), "duplicate member");
  EXPECT_EQ(json_parse_error("{\"a\":1,\"a\":2}", {kJsonMaxDepth, false}), "");
}

TEST(ParseJsonDocument, NotesWhereMembersRepeat) {
  // Repeats sit at the root, in a nested object, in array elements and in an array inside an
  // array, next to a key containing a colon that must not be taken for a path.
  auto doc = parse_json_document(
      R"({"a":1,"a":2,"o":{"x":1,"y":2,"x":3},"l":[{"k":1},{"k":1,"k":2},[{"z":0,"z":0}]],)"
      R"("k1:a":{"b":1,"b":1},"s":"t"})");
  ASSERT_TRUE(doc);
  // The parsed value keeps the last of the repeated members, in the place of the first.
  EXPECT_EQ(to_json(doc->value),
            R"({"a":2,"o":{"x":3,"y":2},"l":[{"k":1},{"k":2},[{"z":0}]],"k1:a":{"b":1},"s":"t"})");
  // member and element walk down from the root; repeats asks whether a key was given twice in the
  // object found at that place.
  const JsonPlace& root = doc->root;
  struct Case {
    const char* what;
    JsonPlace place;
    const char* key;
    bool repeats;
  } cases[] = {
      {"root a", root, "a", true},
      {"root o", root, "o", false},
      {"root never named", root, "zz", false},
      {"o.x", root.member("o"), "x", true},
      {"o.y", root.member("o"), "y", false},
      {"l[0].k", root.member("l").element(0), "k", false},
      {"l[1].k", root.member("l").element(1), "k", true},
      {"l[2][0].z", root.member("l").element(2).element(0), "z", true},
      {"a key that looks like a path", root.member("k1:a"), "b", true},
      {"the path it looks like", root.member("k").member("a"), "b", false},
      {"a scalar's place", root.member("s"), "x", false},
  };
  // A name that never occurs, or a place holding a scalar, answers false rather than failing.
  for (const auto& c : cases) EXPECT_EQ(c.place.repeats(c.key), c.repeats) << c.what;
  // repeats_any is true when at least one listed key repeats, and false for an empty list.
  EXPECT_TRUE(root.member("o").repeats_any({"y", "x"}));
  EXPECT_FALSE(root.member("o").repeats_any({"y", "zz"}));
  EXPECT_FALSE(root.repeats_any({}));
  constexpr std::string_view kFields[] = {"o", "a"};
  // An array of string_view is accepted as well as a brace list.
  EXPECT_TRUE(root.repeats_any(kFields));

  auto plain = parse_json_document(R"({"a":{"b":[1,2]}})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->root.member("a").repeats("b"));
  // A default JsonPlace can still be walked and answers false for each key tried here.
  EXPECT_FALSE(JsonPlace().member("a").element(3).repeats("b"));
  EXPECT_FALSE(JsonPlace().repeats_any({"a", "b"}));

  // Everything else is refused as parse_json refuses it.
  for (std::string bad : {std::string("{\"a\":1} x"), std::string("{\"a\":"),
                          std::string(129, '[') + std::string(129, ']')}) {
    EXPECT_FALSE(parse_json_document(bad)) << bad.substr(0, 20);
  }
}

// The shape that once cost a copy of the whole way down per repeat: a long member name holding
// an object whose names are given twice, here inside an array and inside an object.
TEST(ParseJsonDocument, RepeatsUnderALongNameAreNotedInPlace) {
  const std::string long_name(100'000, 'n');
  const std::string near_name = long_name.substr(1) + "m";  // as long, one letter apart
  std::string twice = "{";  // {"k0":0,"k0":1,...,"k299":0,"k299":1,"once":2}
  for (int i = 0; i < 300; ++i) {
    const std::string key = "\"k" + std::to_string(i) + "\":";
    twice += key + "0," + key + "1,";
  }
  twice += "\"once\":2}";
  // The twice object appears under long_name inside an array element, then inside an array under a
  // long root member, before a second, smaller repeating object.
  const std::string text = R"({"list":[1,{"x":{")" + long_name + R"(":)" + twice + R"(,")" +
                           near_name + R"(":{"k0":0}}}],")" + long_name + R"(":{"a":[)" + twice +
                           R"(,{"k0":0,"k0":1}]}})";
  auto doc = parse_json_document(text);
  ASSERT_TRUE(doc);
  // The last of each pair wins, so k299 reads 1.
  EXPECT_EQ(doc->value.at("list").at(1).at("x").at(long_name).at("k299"), 1);

  const JsonPlace& root = doc->root;
  const JsonPlace in_list = root.member("list").element(1).member("x");
  const JsonPlace in_object = root.member(long_name).member("a");
  struct Case {
    const char* what;
    JsonPlace place;
    std::string key;
    bool repeats;
  } cases[] = {
      {"list: first name", in_list.member(long_name), "k0", true},
      {"list: last name", in_list.member(long_name), "k299", true},
      {"list: a name given once", in_list.member(long_name), "once", false},
      {"list: the long name itself", in_list, long_name, false},
      {"list: a name as long, one letter apart", in_list.member(near_name), "k0", false},
      {"list: the element before", root.member("list").element(0), "k0", false},
      {"object: first element", in_object.element(0), "k0", true},
      {"object: first element, last name", in_object.element(0), "k299", true},
      {"object: second element", in_object.element(1), "k0", true},
      {"object: an element past the end", in_object.element(2), "k0", false},
      {"object: the list's own object", root.member(long_name), "a", false},
      {"root", root, long_name, false},
  };
  // The long name and the near name one letter apart are separate places, so only the exact name
  // finds the repeats.
  for (const auto& c : cases) EXPECT_EQ(c.place.repeats(c.key), c.repeats) << c.what;
  // k150 repeats and once does not; one repeating key is enough.
  EXPECT_TRUE(in_object.element(0).repeats_any({"once", "k150"}));
}

// A member name given twice for two objects: both are one place, so the place tells the repeats
// of either, as a reader refusing the outer repeat never asks further.
TEST(ParseJsonDocument, OneNameForTwoObjectsIsOnePlace) {
  // The place under o gathers the repeats of both objects given for it, a from the first and b
  // from the second.
  auto doc = parse_json_document(R"({"o":{"a":1,"a":2},"o":{"b":[{"c":1,"c":2}],"b":3}})");
  ASSERT_TRUE(doc);
  const JsonPlace& root = doc->root;
  EXPECT_TRUE(root.repeats("o"));
  EXPECT_TRUE(root.member("o").repeats("a"));
  EXPECT_TRUE(root.member("o").repeats("b"));
  EXPECT_TRUE(root.member("o").member("b").element(0).repeats("c"));
  // a holds a number, so nothing is found below it.
  EXPECT_FALSE(root.member("o").member("a").repeats("c"));
}

TEST(ParseJson, DeepInputDoesNotExhaustTheStack) {
  // A million open brackets must fail on the depth limit rather than by running out of stack.
  std::string deep(1'000'000, '[');
  EXPECT_FALSE(parse_json(deep).has_value());
}

TEST(PrettyJson, LauncherFileLayout) {
  json::value v =
      parse_json(R"({"schema":1,"o":{},"a":[],"n":null,"l":[1,"x"],"s":"中\"\n"})").value();
  // Two-space indent, a space after each colon, empty containers kept on one line, and Chinese
  // text written as is while the quote and newline are escaped.
  EXPECT_EQ(to_pretty_json(v),
            "{\n  \"schema\": 1,\n  \"o\": {},\n  \"a\": [],\n  \"n\": null,\n  \"l\": [\n    1,\n"
            "    \"x\"\n  ],\n  \"s\": \"中\\\"\\n\"\n}");
}

TEST(CompactJson, SameAsSerializeButForDoubles) {
  auto v = parse_json(R"({"a":[1,-2,"x\"\u0001"],"b":2.0,"c":136.9863,"d":null,"e":{},"f":5E-2})")
               .value();
  EXPECT_EQ(to_json(v), R"({"a":[1,-2,"x\"\u0001"],"b":2,"c":136.9863,"d":null,"e":{},"f":0.05})");
}

TEST(PrettyJson, DoublesReadAsPeopleWriteThem) {
  // 1.0 becomes 1, while 1e300 keeps exponent form with an explicit plus sign.
  EXPECT_EQ(to_pretty_json(parse_json("[1.0, 0.5, 1e300, -2.25, 3]").value()),
            "[\n  1,\n  0.5,\n  1e+300,\n  -2.25,\n  3\n]");
}

TEST(TypedReaders, RangesAndTypes) {
  // 2^63 does not fit int64 and -1 does not fit uint64; a double is not read as an integer even
  // when whole, while get_number accepts an integer.
  EXPECT_EQ(get_i64(json::value(std::uint64_t(1) << 63)), std::nullopt);
  EXPECT_EQ(get_u64(json::value(-1)), std::nullopt);
  EXPECT_EQ(get_i64(json::value(1.0)), std::nullopt);
  EXPECT_EQ(get_number(json::value(3)), 3.0);
  EXPECT_EQ(get_string(json::value(nullptr)), std::nullopt);
}

TEST(AppErrorForm, JsonKeyOrderTextAndDebug) {
  AppError e = app_error("io", "路径无效。");
  // code comes before message; what() gives only the message, and streaming gives the debug form.
  EXPECT_EQ(to_json(app_error_json(e)), R"({"code":"io","message":"路径无效。"})");
  EXPECT_EQ(e.what(), "路径无效。");
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), "AppError { code: \"io\", message: \"路径无效。\" }");
  EXPECT_TRUE(is_known_error_code("config_invalid"));
  // Codes are matched case-sensitively.
  EXPECT_FALSE(is_known_error_code("IO"));
}

TEST(Text, Utf8Helpers) {
  EXPECT_TRUE(is_valid_utf8("中文 ok"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  // The cut works on a byte budget but never splits a character: 中 is 3 bytes, so 4 keeps one, 6
  // keeps both and 2 keeps none.
  EXPECT_EQ(cut_utf8("中文", 4), "中");
  EXPECT_EQ(cut_utf8("中文", 6), "中文");
  EXPECT_EQ(cut_utf8("中文", 2), "");
  // Unicode spaces are trimmed too, not only ASCII ones.
  EXPECT_EQ(trim_unicode("\u3000 a b\u00A0\n"), "a b");
  EXPECT_EQ(to_valid_utf8("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Three bytes map to exactly four characters, so no padding appears, and the '/' shows the
  // standard alphabet rather than the URL-safe one.
  EXPECT_EQ(base64_encode("hi?"), "aGk/");
}

}  // namespace
}  // namespace qiro
