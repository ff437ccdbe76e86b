/*
 * Tests build_tool_context, which gathers the tools of a request body, together with tools
 * announced inside its "input", into function definitions of the form
 * {"type":"function","function":{...}} and records the name each tool is given. tool_kind and
 * map_tool_name look up that record; tool_kind returns null for an unknown name. Also tested are
 * the naming helpers flatten_tool_name, sanitize_tool_name and short_hash_hex, which keep names
 * within 64 bytes, and the schema helpers normalize_parameters, sanitize_chat_schema and
 * canonical_json_string. Tools are compared through their compact JSON or through the ToolMapping
 * each name maps to.
 */
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/tool_context.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

// Joins the upstream function names in ctx.tools order with commas; it needs every entry to carry
// a string "function.name".
std::string upstream_names(const ToolContext& ctx) {
  std::string out;
  for (const auto& t : ctx.tools) {
    if (!out.empty()) out += ",";
    out += std::string(t.at("function").at("name").as_string());
  }
  return out;
}

TEST(ConvertToolContext, EmptyAndNonObjectBodies) {
  // A body that is not an object, has no "tools", or has a non-array "tools" yields no tools and
  // leaves compaction off.
  for (const char* body : {"[]", "\"x\"", "{}", R"({"tools": 5, "input": "hi"})"}) {
    auto ctx = build_tool_context(j(body));
    EXPECT_TRUE(ctx.tools.empty()) << body;
    EXPECT_FALSE(ctx.compaction) << body;
  }
  auto ctx = build_tool_context(j("{}"));
  // With no mapping for the name and no namespace, map_tool_name returns the name unchanged,
  // surrounding spaces included.
  EXPECT_EQ(map_tool_name(ctx, " shell ", std::nullopt), " shell ");
  // A whitespace-only namespace counts as none, while "mcp" is joined to the name with "__", even
  // when the name is only spaces.
  EXPECT_EQ(map_tool_name(ctx, "run", std::string_view("  ")), "run");
  EXPECT_EQ(map_tool_name(ctx, "run", std::string_view("mcp")), "mcp__run");
  EXPECT_EQ(map_tool_name(ctx, "  ", std::string_view("mcp")), "mcp__");
  EXPECT_EQ(map_tool_name(ctx, "", std::nullopt), "");
  std::string long_name(70, 'a');
  // A 70-byte name is over the 64-byte limit, so even unknown names get the sanitized form with
  // counter 0.
  EXPECT_EQ(map_tool_name(ctx, long_name, std::nullopt),
            sanitize_tool_name(std::nullopt, long_name, 0));
  EXPECT_EQ(tool_kind(ctx, "shell"), nullptr);
}

// Names are trimmed before they are used as keys, so " shell " repeats "shell" and is dropped; the
// later built-in "tool_search" entry is dropped in favour of the function already holding that
// name.
TEST(ConvertToolContext, FirstToolWithAKeyWins) {
  auto ctx = build_tool_context(j(R"({"tools": [
    {"type": "function", "name": "shell", "description": "first"},
    {"type": "function", "name": " shell ", "description": "second"},
    {"type": "function", "name": "tool_search"},
    {"type": "tool_search"}
  ]})"));
  ASSERT_EQ(ctx.tools.size(), 2u);
  EXPECT_EQ(ctx.tools[0].at("function").at("description"), "first");
  EXPECT_EQ(tool_kind(ctx, "tool_search")->kind, ToolKind::Function);

  // In the reverse order the built-in entry wins: it becomes a function with a fixed description
  // and a "query"/"limit" schema, and its kind is ToolSearch.
  auto ctx2 = build_tool_context(j(R"({"tools": [
    {"type": "tool_search"}, {"type": "function", "name": "tool_search"}]})"));
  ASSERT_EQ(ctx2.tools.size(), 1u);
  EXPECT_EQ(tool_kind(ctx2, "tool_search")->kind, ToolKind::ToolSearch);
  EXPECT_EQ(compact(ctx2.tools[0]),
            R"({"type":"function","function":{"name":"tool_search","description":"Search and )"
            R"(load Codex tools, plugins, connectors, and MCP namespaces for the current task.",)"
            R"("parameters":{"type":"object","properties":{"query":{"type":"string","descriptio)"
            R"(n":"Search query for tools or connectors to load."},"limit":{"type":"integer","d)"
            R"(escription":"Maximum number of tool groups to return."}},"required":["query"]}}})");
}

// Only the fifth tool survives. A nested "function" object's name is used when present, and a
// non-string one drops the tool instead of falling back to the outer "outer"; a blank name, a
// non-string "type", a "web_search" type and a bare number are all dropped.
TEST(ConvertToolContext, NamesAndIgnoredTools) {
  auto ctx = build_tool_context(j(R"({"tools": [
    {"type": "function", "function": {"name": 7}, "name": "outer"},
    {"type": "function", "name": "   "},
    {"type": 3, "name": "typed"},
    {"type": "web_search", "name": "ws"},
    {"type": "function", "function": {"description": "no inner name"}, "name": "outer_ok"},
    17
  ]})"));
  EXPECT_EQ(upstream_names(ctx), "outer_ok");
}

// A bare string becomes a custom tool; its description embeds the original definition in
// sorted-key JSON, and its only parameter is a required string "input".
TEST(ConvertToolContext, StringToolBecomesCustomWrapper) {
  auto ctx = build_tool_context(j(R"({"tools": ["apply_patch"]})"));
  ASSERT_EQ(ctx.tools.size(), 1u);
  const auto& fn = ctx.tools[0].at("function");
  EXPECT_EQ(fn.at("name"), "apply_patch");
  EXPECT_EQ(
      fn.at("description"),
      "Original tool definition:\n```json\n{\"name\":\"apply_patch\",\"type\":\"custom\"}\n```");
  EXPECT_EQ(compact(fn.at("parameters")),
            R"({"type":"object","properties":{"input":{"type":"string","description":"Raw string )"
            R"(input for the original custom tool. Preserve formatting exactly and follow the ori)"
            R"(ginal tool definition embedded in the description."}},"required":["input"]})");
  EXPECT_EQ(tool_kind(ctx, "apply_patch")->kind, ToolKind::Custom);
}

// In either order the plain "fs__read" keeps its own name, and the namespace member that would
// flatten to the same name gets the sanitized name with counter 0; the custom member "skip" is not
// added.
TEST(ConvertToolContext, PlainToolKeepsNameAgainstFlattenedMember) {
  const char* plain = R"({"type": "function", "name": "fs__read"})";
  const char* group = R"({"type": "namespace", "name": "fs", "tools": [
      {"type": "function", "name": "read"}, {"type": "custom", "name": "skip"}]})";
  for (bool plain_first : {true, false}) {
    std::string body = std::string(R"({"tools": [)") + (plain_first ? plain : group) + "," +
                       (plain_first ? group : plain) + "]}";
    auto ctx = build_tool_context(j(body));
    ASSERT_EQ(ctx.tools.size(), 2u);
    EXPECT_EQ(tool_kind(ctx, "fs__read")->kind, ToolKind::Function);
    std::string hashed = sanitize_tool_name(std::string_view("fs"), "read", 0);
    ASSERT_NE(tool_kind(ctx, hashed), nullptr) << body;
    EXPECT_EQ(*tool_kind(ctx, hashed),
              (ToolMapping{"read", std::string("fs"), ToolKind::NamespaceFunction}));
    // The namespace given to map_tool_name is trimmed before lookup, so " fs " finds the member
    // under "fs".
    EXPECT_EQ(map_tool_name(ctx, "read", std::string_view(" fs ")), hashed);
    EXPECT_EQ(map_tool_name(ctx, "fs__read", std::nullopt), "fs__read");
  }
}

// Members come from "tools" and, only when "tools" is absent, from "children"; a non-array "tools"
// or an empty namespace name yields no members, and " mcp " is trimmed.
TEST(ConvertToolContext, NamespaceMembersFromToolsOrChildren) {
  auto ctx = build_tool_context(j(R"({"tools": [
    {"type": "namespace", "name": " mcp ", "children": [{"type": "function", "name": "a"}]},
    {"type": "namespace", "name": "both", "tools": [{"type": "function", "name": "b"}],
     "children": [{"type": "function", "name": "c"}]},
    {"type": "namespace", "name": "bad", "tools": {"type": "function", "name": "d"}},
    {"type": "namespace", "name": "", "tools": [{"type": "function", "name": "e"}]}
  ]})"));
  EXPECT_EQ(upstream_names(ctx), "mcp__a,both__b");
  EXPECT_EQ(*tool_kind(ctx, "mcp__a"),
            (ToolMapping{"a", std::string("mcp"), ToolKind::NamespaceFunction}));
}

// When "ns__name" is over 64 bytes, the joined name is cut to at most 46 bytes without splitting a
// character, then "__" and the 16-character hash of the full name are added, so 46 + 2 + 16 = 64.
TEST(ConvertToolContext, FlattenCutsLongNamesOnCharacterBoundary) {
  std::string ns(40, 'n');
  std::string name = "\xE5\x86\x99\xE5\x85\xA5_file_with_long_name";  // two 3-byte characters
  std::string full = ns + "__" + name;
  ASSERT_GT(full.size(), 64u);
  std::string flat = flatten_tool_name(ns, name);
  // 40 + 2 = 42 bytes, the next character would end at 45, the one after at 48 > 46.
  EXPECT_EQ(flat, ns + "__\xE5\x86\x99" + "__" + short_hash_hex(full));
  EXPECT_LE(flat.size(), 64u);
  // Names within the limit are only joined, with no hash.
  EXPECT_EQ(flatten_tool_name("a", "b"), "a__b");
}

// Each character outside the allowed set becomes one "_", so two three-byte characters give "__";
// with no namespace the hash input is "none::" plus the name.
TEST(ConvertToolContext, SanitizeToolName) {
  std::string h = short_hash_hex("none::\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(sanitize_tool_name(std::nullopt, "\xE4\xBD\xA0\xE5\xA5\xBD", 0),
            "__" + std::string("__") + h);
  // An empty name gets the prefix "t" so that the result does not start with the separator.
  EXPECT_EQ(sanitize_tool_name(std::nullopt, "", 0), "t__" + short_hash_hex("none::"));
  // With namespace "ns" and counter 2, "." becomes "_", the hash input is "2:ns:a.b" and the
  // suffix "_2" is appended.
  EXPECT_EQ(sanitize_tool_name(std::string_view("ns"), "a.b", 2),
            "ns__a_b__" + short_hash_hex("2:ns:a.b") + "_2");
  // A 100-byte name keeps its first 46 bytes, leaving room for "__" and the 16-character hash.
  std::string longer = sanitize_tool_name(std::nullopt, std::string(100, 'x'), 0);
  EXPECT_EQ(longer, std::string(46, 'x') + "__" + short_hash_hex("none::" + std::string(100, 'x')));
  EXPECT_EQ(short_hash_hex("").size(), 16u);
}

// The first namespace member would flatten to 30 + 2 + 41 = 73 bytes, past the limit, so it is
// hashed; all three tools get distinct names of at most 64 bytes.
TEST(ConvertToolContext, CollidingSanitisedNamesGetCounters) {
  // Three members of one namespace whose flattened names are all too long: the first two
  // differ only after the cut, so they get distinct hashed names, never a collision.
  std::string ns(30, 'g');
  std::string a(40, 'a');
  auto ctx = build_tool_context(j(R"({"tools": [
    {"type": "function", "name": "x"},
    {"type": "namespace", "name": ")" +
                                  ns + R"(", "tools": [
      {"type": "function", "name": ")" +
                                  a + R"(1"}, {"type": "function", "name": ")" + a + R"(2"}]}
  ]})"));
  ASSERT_EQ(ctx.tools.size(), 3u);
  EXPECT_EQ(ctx.assigned_names.size(), 3u);
  for (const auto& n : ctx.assigned_names) EXPECT_LE(n.size(), 64u);

  // A plain tool that already holds the counter-0 sanitised name forces "_1".
  std::string taken = sanitize_tool_name(std::string_view("ns"), "run", 0);
  auto ctx2 = build_tool_context(j(R"({"tools": [
    {"type": "function", "name": ")" +
                                   taken + R"("},
    {"type": "function", "name": "ns__run"},
    {"type": "namespace", "name": "ns", "tools": [{"type": "function", "name": "run"}]}
  ]})"));
  // The plain tools hold both the flattened name "ns__run" and the counter-0 sanitized name, so
  // the member moves on to counter 1.
  EXPECT_EQ(map_tool_name(ctx2, "run", std::string_view("ns")),
            sanitize_tool_name(std::string_view("ns"), "run", 1));
}

// The nested "function" keeps its unknown member "other", and "strict" is copied in from the outer
// object; missing parameters become an empty object schema. In f1 a null description is dropped
// and a string-typed schema becomes {"type":"object"}. In f2 "encrypted" is removed at every
// level, a non-array "required" becomes [], and "p", which had no "required", gains an empty one.
TEST(ConvertToolContext, FunctionDefinitionShapes) {
  auto ctx = build_tool_context(j(R"({"tools": [
    {"type": "function", "strict": true, "extra": 1,
     "function": {"description": "nested", "name": "n1", "other": 2}},
    {"type": "function", "name": "f1", "description": null, "parameters": {"type": "string"},
     "strict": false, "extra": 3},
    {"type": "function", "name": "f2", "description": "d", "parameters": {
      "type": "object", "encrypted": true, "required": "a", "additionalProperties": false,
      "properties": {"p": {"type": "object", "additionalProperties": false,
                           "items": [{"encrypted": 1, "required": 5}]}}}}
  ]})"));
  ASSERT_EQ(ctx.tools.size(), 3u);
  EXPECT_EQ(compact(ctx.tools[0]),
            R"({"type":"function","function":{"description":"nested","name":"n1","other":2,)"
            R"("parameters":{"type":"object","properties":{}},"strict":true}})");
  EXPECT_EQ(compact(ctx.tools[1]),
            R"({"type":"function","function":{"name":"f1","parameters":{"type":"object"},)"
            R"("strict":false}})");
  EXPECT_EQ(compact(ctx.tools[2]),
            R"({"type":"function","function":{"name":"f2","description":"d","parameters":)"
            R"({"type":"object","required":[],"additionalProperties":false,"properties":{"p":)"
            R"({"type":"object","additionalProperties":false,"items":[{"required":[]}],)"
            R"("required":[]}}}}})");
}

// Tools announced in a "tool_search_output" item, and in the "additional_tools" nested inside it,
// are added after the body's own tools. A "compaction_trigger" nested under another member does
// not set the flag; it is set only when it appears as an input item.
TEST(ConvertToolContext, DynamicToolsAndCompactionFlag) {
  auto ctx = build_tool_context(j(R"({"tools": [{"type": "function", "name": "own"}],
    "input": [
      {"type": "message", "role": "user", "content": [
        {"type": "tool_search_output", "tools": [{"type": "function", "name": "found"},
          {"type": "additional_tools", "tools": ["deeper"]}]}]},
      {"type": "x", "nested": {"type": "compaction_trigger"}}
    ]})"));
  EXPECT_EQ(upstream_names(ctx), "own,found,deeper");
  EXPECT_FALSE(ctx.compaction);
  auto ctx2 = build_tool_context(j(R"({"input": [{"type": "compaction_trigger"}]})"));
  EXPECT_TRUE(ctx2.compaction);
}

TEST(ConvertToolContext, AnnouncementsBeyondTheDepthBoundAreNotWalked) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "[";
    s += R"({"type": "additional_tools", "tools": ["deep"]})";
    for (int i = 0; i < depth; ++i) s += "]";
    json::parse_options po;
    po.max_depth = 1000;
    json::object body;
    // Parsed with a raised limit, since nesting of 300 would pass the default depth; the walk's
    // own bound is what the test checks.
    body["input"] = json::parse(s, {}, po);
    return build_tool_context(body);
  };
  // One hundred levels of arrays are still walked, but three hundred are past the bound, so "deep"
  // is never seen.
  EXPECT_EQ(nested(100).tools.size(), 1u);
  EXPECT_TRUE(nested(300).tools.empty());
}

TEST(ConvertToolContext, NormalizeParameters) {
  // A null pointer or a non-object value gives the empty object schema.
  EXPECT_EQ(compact(normalize_parameters(nullptr)), R"({"type":"object","properties":{}})");
  json::value s = "x";
  EXPECT_EQ(compact(normalize_parameters(&s)), R"({"type":"object","properties":{}})");
  json::value str_schema = j(R"({"type": "string", "minLength": 1})");
  // An object with another "type" has it forced to "object" and keeps its other members, without
  // adding "properties".
  EXPECT_EQ(compact(normalize_parameters(&str_schema)), R"({"type":"object","minLength":1})");
}

TEST(ConvertCanonicalJson, SortsKeysKeepsArrayOrder) {
  EXPECT_EQ(
      canonical_json_string(j(R"({"b": 1, "a": {"z": [3, 1, {"y": 0, "x": null}]}, "ab": "\n"})")),
      R"({"a":{"z":[3,1,{"x":null,"y":0}]},"ab":"\n","b":1})");
  EXPECT_EQ(canonical_json_string(j(R"("\u00e9\u0001")")), "\"\xC3\xA9\\u0001\"");
  EXPECT_EQ(canonical_json_string(j(R"({"\u00e9": 1, "z": 2})")), "{\"z\":2,\"\xC3\xA9\":1}");
}

}  // namespace
}  // namespace qiro::bridge

namespace qiro::bridge {
namespace {

// Uses 300 levels of nested "items", each carrying "encrypted", to check how far the cleanup walk
// goes.
TEST(ConvertToolContext, SchemaCleanupStopsAtTheDepthBound) {
  // 300 nested "items": the walk cleans the first levels and leaves the rest alone instead of
  // recursing without end.
  std::string schema = R"({"type": "string", "encrypted": 1})";
  for (int i = 0; i < 300; ++i)
    schema = R"({"type": "array", "encrypted": 1, "items": )" + schema + "}";
  json::value v = qiro::test::j(schema);
  sanitize_chat_schema(v, true);
  EXPECT_FALSE(v.as_object().contains("encrypted"));
  const json::value* cur = &v;
  int depth = 0;
  // Follows "items" down to count the levels; all 300 remain, and the innermost schema still has
  // "encrypted", because the walk stopped before it.
  while (cur->as_object().contains("items")) {
    cur = &cur->at("items");
    ++depth;
  }
  EXPECT_EQ(depth, 300);
  EXPECT_TRUE(cur->as_object().contains("encrypted"));
}

}  // namespace
}  // namespace qiro::bridge
