/*
 * Tests normalize_tool_schemas, which rewrites each tool's "input_schema" in a request in place
 * into one flat object schema and returns the names of the tools it changed. The normalize helper
 * wraps a tools array in a minimal request, runs the rewrite and returns both the name list and
 * the edited request, so each test checks what was listed and the final JSON. The cases cover
 * merging "oneOf", "anyOf" and "allOf" branches, resolving local "$ref" pointers (including cycles
 * and escaped keys), the note appended to a description and its length cut, the nesting bound on
 * merging, and the merge budget shared across tools.
 */
#include "bridge/convert/tool_schemas.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

// Holds the returned name list together with the request, because the rewrite changes the request
// in place rather than returning a new one.
struct Normalized {
  std::vector<std::string> names;
  json::value request;
};

// The tools text must be a JSON array; it is spliced into {"model": "m", "tools": ...}, and j
// fails the test if the result does not parse.
Normalized normalize(const std::string& tools) {
  json::value req = j(R"({"model": "m", "tools": )" + tools + "}");
  // The names are taken before req is moved into the result, since the rewrite edits req itself.
  auto names = normalize_tool_schemas(req);
  return {names, std::move(req)};
}

// Rows with listed false ("plain" already has an object schema, "skip" has a string schema) must
// come back unchanged. In "two", both "oneOf" shapes are merged into one object with the union of
// their properties and no "required"; the description loses its trailing " \n" and gains a blank
// line and the original branches as JSON. In "single", the only branch is merged with its
// "required", "$schema" is kept and the whitespace-only description gets no note.
TEST(ConvertSchemas, RewriteTable) {
  // The "array" row shows a non-object "type" replaced by "object" and moved after "items". The
  // unnamed row resolves the local chain base to real, ignores the "$ref" into another file, drops
  // "allOf" and keeps "$defs"; "cycle" resolves to nothing but "type"; "escaped" needs the pointer
  // escapes "~1" and "~0" turned into "/" and "~" to find the key "a/b~c".
  struct Row {
    const char* tool;
    const char* expected;  // the tool after normalisation
    // True when the returned list has one entry for this tool; the row without a "name" still
    // counts.
    bool listed;
  } rows[] = {
      {R"({"name": "plain", "input_schema": {"type": "object", "properties": {"a": {"type": "string"}}}})",
       R"({"name":"plain","input_schema":{"type":"object","properties":{"a":{"type":"string"}}}})",
       false},
      {R"({"name": "two", "description": "Pick one. \n", "input_schema": {"oneOf": [
          {"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]},
          {"type": "object", "properties": {"b": {"type": "integer"}}, "required": ["b"]}]}})",
       R"({"name":"two","description":"Pick one.\n\nThe arguments must match exactly one of these shapes (JSON Schema): )"
       R"([{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"string\"}},\"required\":[\"a\"]},{\"type\":\"object\",)"
       R"(\"properties\":{\"b\":{\"type\":\"integer\"}},\"required\":[\"b\"]}]","input_schema":{"type":"object",)"
       R"("properties":{"a":{"type":"string"},"b":{"type":"integer"}}}})",
       true},
      {R"({"name": "single", "description": "  ", "input_schema": {"$schema": "x", "oneOf": [
          {"properties": {"a": {}}, "required": ["a"]}]}})",
       R"({"name":"single","description":"  ","input_schema":{"$schema":"x","type":"object","properties":{"a":{}},"required":["a"]}})",
       true},
      {R"({"name": "clash", "input_schema": {"type": "object", "anyOf": [
          {"type": "object", "properties": {"p": {"type": "string"}, "k": {}}, "required": ["k", "p"]},
          {"type": "object", "properties": {"p": {"type": "number"}, "k": {}}, "required": ["k"]},
          {"type": "object", "properties": {"p": {"type": "string"}, "k": {}}, "required": ["p", "k"]}]}})",
       nullptr, true},
      {R"({"name": "array", "input_schema": {"type": "array", "items": {}}})",
       R"({"name":"array","input_schema":{"items":{},"type":"object"}})", true},
      {R"({"input_schema": {"type": "object", "properties": {}, "allOf": [{"$ref": "#/$defs/base"}, {"$ref": "other.json#/x"}],
          "$defs": {"base": {"$ref": "#/$defs/real"}, "real": {"properties": {"r": {"type": "boolean"}}, "required": ["r"]}}}})",
       R"({"input_schema":{"$defs":{"base":{"$ref":"#/$defs/real"},"real":{"properties":{"r":{"type":"boolean"}},)"
       R"("required":["r"]}},"type":"object","properties":{"r":{"type":"boolean"}},"required":["r"]}})",
       true},
      {R"({"name": "cycle", "input_schema": {"allOf": [{"$ref": "#/$defs/a"}], "$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}}})",
       R"({"name":"cycle","input_schema":{"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"$ref":"#/$defs/a"}},"type":"object"}})",
       true},
      {R"({"name": "escaped", "input_schema": {"allOf": [{"$ref": "#/$defs/a~1b~0c"}], "$defs": {"a/b~c": {"properties": {"z": {}}}}}})",
       R"({"name":"escaped","input_schema":{"$defs":{"a/b~c":{"properties":{"z":{}}}},"type":"object","properties":{"z":{}}}})",
       true},
      {R"({"name": "skip", "input_schema": "nope"})", R"({"name":"skip","input_schema":"nope"})",
       false},
  };
  // Each tool is sent alone in a one-element array, so the name count is either one or zero.
  for (const auto& r : rows) {
    auto out = normalize(std::string("[") + r.tool + "]");
    EXPECT_EQ(out.names.size(), r.listed ? 1u : 0u) << r.tool;
    // The "clash" row has no expected text, as its merge is checked member by member after the
    // loop.
    if (r.expected != nullptr) {
      EXPECT_EQ(compact(out.request.at("tools").at(0)), r.expected);
    }
  }
  // Two "anyOf" branches give "p" two different schemas; the third equals the first. "k" is
  // required in every branch, "p" only in some.
  auto clash = normalize(std::string("[") + rows[3].tool + "]");
  // In "clash", "p" has a string schema in two branches and a number schema in one, so it becomes
  // an "anyOf" of the two distinct schemas, with the repeat dropped.
  const auto& schema = clash.request.at("tools").at(0).at("input_schema");
  EXPECT_EQ(compact(schema.at("properties")),
            R"({"p":{"anyOf":[{"type":"string"},{"type":"number"}]},"k":{}})");
  // Only "k" appears in every branch's "required", so the intersection keeps "k" alone.
  EXPECT_EQ(compact(schema.at("required")), R"(["k"])");
}

// The tool named "a" has an empty schema and is rewritten, and the one whose name is the number 5
// is listed as "?"; "ok" already has an object schema and is not listed, and the bare 7 is
// skipped.
TEST(ConvertSchemas, NamesAndUnnamedTools) {
  auto out = normalize(R"([{"name": "a", "input_schema": {}}, {"name": 5, "input_schema": {}},
                           {"name": "ok", "input_schema": {"type": "object"}}, 7])");
  EXPECT_EQ(out.names, (std::vector<std::string>{"a", "?"}));
  // tool_names reads every tool with a string name, rewritten or not, and skips the numeric name
  // and the non-object entry.
  EXPECT_EQ(tool_names(out.request), (std::vector<std::string>{"a", "ok"}));
  json::value not_object = j("[1]");
  // A request that is not an object gives an empty list rather than an error.
  EXPECT_TRUE(normalize_tool_schemas(not_object).empty());
  EXPECT_TRUE(tool_names(j("{}")).empty());
}

// The tool has no description, so the note alone becomes the description, with its JSON part cut
// to 3000 bytes and followed by a three-byte mark.
TEST(ConvertSchemas, LongNoteIsCutOnACharacterBoundary) {
  std::string big(4000, 'x');
  std::string tool = R"({"name": "n", "input_schema": {"anyOf": [{"description": "\u00e9)" + big +
                     R"("}, {"type": "object"}]}})";
  auto out = normalize("[" + tool + "]");
  std::string desc(out.request.at("tools").at(0).at("description").as_string());
  std::string prefix = "The arguments must match exactly one of these shapes (JSON Schema): ";
  ASSERT_TRUE(desc.starts_with(prefix));
  std::string json_part = desc.substr(prefix.size());
  ASSERT_TRUE(json_part.ends_with("\xE2\x80\xA6"));
  // Here the cut falls inside the long run of 'x', where every byte is a whole character, so
  // exactly 3000 bytes are kept before the mark.
  EXPECT_EQ(json_part.size(), 3000u + 3u);
  // Shifting the cut by one byte inside the two-byte character must not split it.
  std::string odd = R"({"name": "n", "input_schema": {"anyOf": [{"description": "x)" +
                    std::string(2983, 'y') + R"(\u00e9"}, {"type": "object"}]}})";
  auto out2 = normalize("[" + odd + "]");
  std::string d2(out2.request.at("tools").at(0).at("description").as_string());
  std::string part2 = d2.substr(prefix.size());
  // The check only asks that a whole 'y' comes right before the mark, so no partial byte of the
  // two-byte character is left behind.
  EXPECT_TRUE(json::string_view(part2).ends_with("y\xE2\x80\xA6"))
      << part2.substr(part2.size() - 10);
}

TEST(ConvertSchemas, MergeDepthIsBounded) {
  // allOf nested ten levels: only levels 0 to 8 are merged.
  std::string schema = R"({"properties": {"p10": {}}})";
  // Each pass wraps the previous schema as the only "allOf" branch of a new level with property
  // "p<i>", so "p0" is outermost and "p10" innermost.
  for (int i = 9; i >= 0; --i) {
    schema = R"({"properties": {"p)" + std::to_string(i) + R"(": {}}, "allOf": [)" + schema + "]}";
  }
  auto out = normalize(R"([{"name": "deep", "input_schema": )" + schema + "}]");
  const auto& props = out.request.at("tools").at(0).at("input_schema").at("properties").as_object();
  EXPECT_TRUE(props.contains("p8"));
  // "p9" sits at the first level past the bound, so it and the whole subtree under it, "p10"
  // included, are left out.
  EXPECT_FALSE(props.contains("p9"));
}

TEST(ConvertSchemas, ASchemaOnItsOwnPathIsNotExpandedAgain) {
  // "s" refers to itself through "allOf" and "anyOf", twice each: the merge takes what "s" says
  // once, and a branch that is "s" again adds nothing.
  auto out = normalize(R"([{"name": "self", "input_schema": {"allOf": [{"$ref": "#/$defs/s"}],
      "$defs": {"s": {"properties": {"a": {"type": "string"}}, "required": ["a"],
        "allOf": [{"$ref": "#/$defs/s"}, {"$ref": "#/$defs/s"}],
        "anyOf": [{"$ref": "#/$defs/s"}, {"type": "object", "properties": {"b": {}}}]}}}}])");
  // The self-referring tool is still listed, so the merge ends normally instead of giving up.
  EXPECT_EQ(out.names, (std::vector<std::string>{"self"}));
  const auto& schema = out.request.at("tools").at(0).at("input_schema");
  // "b" comes from the only "anyOf" branch that is not "s"; "a" comes from what "s" states once,
  // and "required" keeps it because "s" requires it directly.
  EXPECT_EQ(compact(schema.at("properties")), R"({"a":{"type":"string"},"b":{}})");
  EXPECT_EQ(compact(schema.at("required")), R"(["a"])");
}

// Runs the same two tools with the default budget and with a budget of 8, which is spent inside
// t1's "allOf".
TEST(ConvertSchemas, PastTheBudgetSchemasKeepOnlyTheirOwnTopLevel) {
  const std::string tools =
      R"([{"name": "t1", "input_schema": {"properties": {"x": {}}, "required": ["x"],
            "allOf": [{"properties": {"y": {}}, "required": ["y"]}]}},
          {"name": "t2", "input_schema": {"type": "object", "anyOf": [{"properties": {"z": {}}}]}}])";
  struct Case {
    const char* name;
    std::size_t budget;
    const char* t1;  // the schemas after normalisation
    const char* t2;
  } cases[] = {
      {"within the budget", kSchemaMergeBudget,
       R"({"type":"object","properties":{"x":{},"y":{}},"required":["x","y"]})",
       R"({"type":"object","properties":{"z":{}}})"},
      // Spent inside the first tool's "allOf": none of the merge is kept, and the next tool
      // is not merged either.
      {"past the budget", 8, R"({"type":"object","properties":{"x":{}},"required":["x"]})",
       R"({"type":"object"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::value req = j(R"({"model": "m", "tools": )" + tools + "}");
    // The budget is the second argument; in both cases both tools are still reported as rewritten,
    // even when only "type" was added.
    auto names = normalize_tool_schemas(req, c.budget);
    EXPECT_EQ(names, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(compact(req.at("tools").at(0).at("input_schema")), c.t1);
    EXPECT_EQ(compact(req.at("tools").at(1).at("input_schema")), c.t2);
  }
}

}  // namespace
}  // namespace qiro::bridge
