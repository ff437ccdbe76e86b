#include "base/record_reader.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

json::value parsed(std::string_view s) {
  return parse_json(s).value();
}

TEST(RecordReader, ObjectAndArrayFormsReadTheSameMembers) {
  for (const char* text : {R"({"id":7,"name":"a","extra":1})", R"([7,"a"])"}) {
    const json::value v = parsed(text);
    RecordReader r(v, {"id", "name", "on"});
    ASSERT_TRUE(r.valid()) << text;
    std::int64_t id = 0;
    std::string name;
    bool on = true;
    EXPECT_TRUE(r.required_i64("id", id) && r.text("name", name) && r.boolean("on", on)) << text;
    EXPECT_EQ(id, 7);
    EXPECT_EQ(name, "a");
    EXPECT_TRUE(on) << "an absent member keeps its value";
  }
}

TEST(RecordReader, ArrayLengthAndNullOptions) {
  struct Case {
    const char* text;
    RecordOptions options;
    bool valid;
  } cases[] = {
      {"[1,2,3]", {}, false},
      {"[1]", {}, true},
      {"[1]", {.exact_array = true}, false},
      {"[1,2]", {.exact_array = true}, true},
      {"\"x\"", {}, false},
  };
  for (const auto& c : cases) {
    const json::value v = parsed(c.text);
    EXPECT_EQ(RecordReader(v, {"a", "b"}, c.options).valid(), c.valid) << c.text;
  }

  const json::value null_s = parsed(R"({"s":null})");
  std::string s = "kept";
  EXPECT_FALSE(RecordReader(null_s, {"s"}).text("s", s));
  EXPECT_TRUE(RecordReader(null_s, {"s"}, {.null_is_absent = true}).text("s", s));
  EXPECT_EQ(s, "kept");
  EXPECT_TRUE(RecordReader(null_s, {"s"}).nullable_text("s", s));
  EXPECT_EQ(s, "");
  std::int64_t id = 0;
  for (const char* text : {"[]", R"({"id":"7"})", R"({"id":null})"}) {
    const json::value v = parsed(text);
    EXPECT_FALSE(RecordReader(v, {"id"}).required_i64("id", id)) << text;
  }
}

}  // namespace
}  // namespace qiro
