/*
 * Tests RecordReader, which reads one JSON record whose fields are listed by name. An object is
 * read by member name and an array by position in that list. Options can require an array to match
 * the list's length exactly and can treat null as absent. When the reader is also given the
 * record's place in a parsed document, it refuses repeated keys among its own fields, and places
 * can be walked down to nested elements.
 */
#include "base/record_reader.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// The texts here are known to parse; `.value()` takes the parsed value out of the result.
json::value parsed(std::string_view s) {
  return parse_json(s).value();
}

TEST(RecordReader, ObjectAndArrayFormsReadTheSameMembers) {
  // In the array form, position 0 is "id" and position 1 is "name". The object's "extra" member is
  // not a field and is ignored.
  for (const char* text : {R"({"id":7,"name":"a","extra":1})", R"([7,"a"])"}) {
    const json::value v = parsed(text);
    RecordReader r(v, {"id", "name", "on"});
    ASSERT_TRUE(r.valid()) << text;
    std::int64_t id = 0;
    std::string name;
    bool on = true;
    // An absent member makes the reader return true while leaving the output variable untouched.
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
  // By default a null member is a type mismatch. With `null_is_absent` it leaves `s` as it was,
  // and `nullable_text` writes an empty string instead.
  EXPECT_FALSE(RecordReader(null_s, {"s"}).text("s", s));
  EXPECT_TRUE(RecordReader(null_s, {"s"}, {.null_is_absent = true}).text("s", s));
  EXPECT_EQ(s, "kept");
  EXPECT_TRUE(RecordReader(null_s, {"s"}).nullable_text("s", s));
  EXPECT_EQ(s, "");
  std::int64_t id = 0;
  // A required integer fails when it is absent (position 0 of an empty array), when it is a
  // string, and when it is null.
  for (const char* text : {"[]", R"({"id":"7"})", R"({"id":null})"}) {
    const json::value v = parsed(text);
    EXPECT_FALSE(RecordReader(v, {"id"}).required_i64("id", id)) << text;
  }
}

TEST(RecordReader, OnlyItsOwnFieldsMustNotRepeat) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"id":1,"id":2})", false},
      {R"({"id":1,"name":"a","name":"b"})", false},
      {R"({"id":1,"extra":1,"extra":2})", true},   // not a field of the record
      {R"({"id":1,"name":{"x":1,"x":2}})", true},  // inside a field's value
      {R"([1,"a"])", true},
  };
  for (const auto& c : cases) {
    auto doc = parse_json_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    // Only repeats of "id" or "name" make the record invalid; repeats of other members or inside a
    // field's value do not.
    EXPECT_EQ(RecordReader(doc->value, {"id", "name"}, {}, doc->root).valid(), c.valid) << c.text;
    // Without its place the reader knows of no repeats (the last value counts).
    EXPECT_TRUE(RecordReader(doc->value, {"id", "name"}).valid()) << c.text;
  }

  // A field's place follows the form: by name in an object, by position in an array.
  auto object = parse_json_document(R"({"list":[{"a":1,"a":2}]})").value();
  // `place_of("list")` finds the list by name in the object, and by its position (1) in the array
  // version below.
  EXPECT_TRUE(RecordReader(object.value, {"id", "list"}, {}, object.root)
                  .place_of("list")
                  .element(0)
                  .repeats("a"));
  auto array = parse_json_document(R"([1,[{"a":1,"a":2}]])").value();
  EXPECT_TRUE(RecordReader(array.value, {"id", "list"}, {}, array.root)
                  .place_of("list")
                  .element(0)
                  .repeats("a"));
}

}  // namespace
}  // namespace qiro
