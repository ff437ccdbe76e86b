/*
 * Checks that TomlDocument edits TOML text while keeping the rest of it: each of set_value,
 * remove, insert_table and replace_table must change only the lines it needs and keep comments,
 * blank lines, CRLF line endings and a byte order mark. Each result must also pass
 * toml_syntax_error. The parameterised suites apply one edit per case and compare the whole output
 * string, so spacing and placement are part of every expectation. The queries kind, value_text,
 * get_string and is_empty_table are checked against header tables, dotted keys, implicit parents,
 * inline tables and arrays of tables. Parse errors and the quoting helpers are checked last.
 */
#include "config/toml_doc.h"

#include <gtest/gtest.h>

#include <string>

namespace qiro {
namespace {

// Parses text that the calling test expects to be valid. EXPECT is used rather than ASSERT because
// gtest's fatal assertions cannot be used in a function that returns a value, so a failure is
// recorded together with the parser's message.
TomlDocument parse(const std::string& text) {
  auto doc = TomlDocument::parse(text);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message);
  return std::move(doc).value();
}

// One set_value case. The path names the key from the root, value is raw TOML text, and expected
// is the whole document after the edit.
struct SetCase {
  const char* name;
  const char* input;
  TomlPath path;
  const char* value;
  const char* expected;
};

class TomlSet : public ::testing::TestWithParam<SetCase> {};

// Checking the output again with toml_syntax_error catches an edit that matches the expected text
// but is not valid TOML.
TEST_P(TomlSet, EditsOnlyWhatItMust) {
  const auto& c = GetParam();
  TomlDocument doc = parse(c.input);
  ASSERT_TRUE(doc.set_value(c.path, c.value));
  EXPECT_EQ(doc.to_string(), c.expected);
  EXPECT_FALSE(toml_syntax_error(doc.to_string()));
}

// The case names become gtest test names, so they must stay unique and use only letters, digits
// and underscores. Examples: in new_root_key_before_tables, b goes right after the last root key,
// ahead of the blank line and the comment that belong to [t]. In into_implicit_table, d exists
// only through [d.sub], so a new [d] header, preceded by a blank line, is written above it. In
// table_replaced_by_value, [m] and its key are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, TomlSet,
    ::testing::Values(
        SetCase{"in_place_keeps_comment",
                "model = \"a\"   # mine\nx = 1\n",
                {"model"},
                "\"b\"",
                "model = \"b\"   # mine\nx = 1\n"},
        SetCase{"in_place_in_inline",
                "p = { a = 1, b = 'x' } # c\n",
                {"p", "b"},
                "2",
                "p = { a = 1, b = 2 } # c\n"},
        SetCase{"new_root_key_before_tables",
                "a = 1\n\n# about t\n[t]\nk = 1\n",
                {"b"},
                "2",
                "a = 1\nb = 2\n\n# about t\n[t]\nk = 1\n"},
        SetCase{"new_root_key_in_file_of_tables",
                "# about t\n[t]\nk = 1\n",
                {"b"},
                "2",
                "b = 2\n# about t\n[t]\nk = 1\n"},
        SetCase{"no_final_newline", "a = 1", {"b"}, "2", "a = 1\nb = 2\n"},
        SetCase{"into_header_table",
                "[t]\nk = 1\n\n[u]\n",
                {"t", "n"},
                "true",
                "[t]\nk = 1\nn = true\n\n[u]\n"},
        SetCase{
            "into_dotted_table", "d.a = 1\nx = 2\n", {"d", "b"}, "3", "d.a = 1\nd.b = 3\nx = 2\n"},
        SetCase{"into_implicit_table",
                "x = 1\n[d.sub]\nk = 1\n",
                {"d", "b"},
                "3",
                "x = 1\n\n[d]\nb = 3\n[d.sub]\nk = 1\n"},
        SetCase{
            "into_inline_table", "d = { a = 1 }\n", {"d", "b"}, "'x'", "d = { a = 1, b = 'x' }\n"},
        SetCase{"into_empty_inline_table", "d = {}\n", {"d", "b"}, "1", "d = { b = 1 }\n"},
        SetCase{
            "table_replaced_by_value", "a = 1\n[m]\nk = 1\n", {"m"}, "\"v\"", "a = 1\nm = \"v\"\n"},
        SetCase{"quoted_new_key", "", {"a b"}, "1", "\"a b\" = 1\n"},
        SetCase{"crlf_kept", "a = 1\r\n[t]\r\n", {"b"}, "2", "a = 1\r\nb = 2\r\n[t]\r\n"},
        SetCase{"bom_kept",
                "\xEF\xBB\xBF"
                "a = 1\n",
                {"a"},
                "2",
                "\xEF\xBB\xBF"
                "a = 2\n"}),
    [](const auto& info) { return info.param.name; });

// Each text here is refused: an empty string, a value followed by a comment, two lines, a leading
// space, an unclosed bracket, a key-value pair and a bare word. The final check shows that refused
// calls leave the document unchanged.
TEST(TomlDoc, SetRefusesTextThatIsNotExactlyOneValue) {
  TomlDocument doc = parse("a = 1\n");
  for (const char* bad : {"", "\"x\" # c", "1\nb = 2", " 1", "[1", "= 1", "x"}) {
    EXPECT_FALSE(doc.set_value({"a"}, bad)) << bad;
  }
  EXPECT_EQ(doc.to_string(), "a = 1\n");
}

// The parent must be a table. A string value, an array of tables and a missing key are all
// refused.
TEST(TomlDoc, SetNeedsATableParent) {
  TomlDocument doc = parse("s = 'x'\n[[a]]\nk = 1\n");
  EXPECT_FALSE(doc.set_value({"s", "k"}, "1"));
  EXPECT_FALSE(doc.set_value({"a", "k"}, "1"));  // inside an array of tables
  EXPECT_FALSE(doc.set_value({"none", "k"}, "1"));
}

// A parent known only through [j.k] counts as a Table, as do top-level dotted keys such as d.x.
// Dotted keys inside an inline table, such as c.d, make i.c an InlineTable. A path that goes into
// an array of tables gives None, and so does a path through a plain value.
TEST(TomlDoc, KindsSeeEveryFormOfTable) {
  TomlDocument doc = parse(
      "v = 1\nd.x = 1\ni = { a = { b = 1 }, c.d = 2 }\n[h]\n[j.k]\n[[arr]]\nq = 1\n[arr.sub]\n");
  EXPECT_EQ(doc.kind({"v"}), TomlItemKind::Value);
  EXPECT_EQ(doc.kind({"d"}), TomlItemKind::Table);
  EXPECT_EQ(doc.kind({"i"}), TomlItemKind::InlineTable);
  EXPECT_EQ(doc.kind({"i", "a"}), TomlItemKind::InlineTable);
  EXPECT_EQ(doc.kind({"i", "a", "b"}), TomlItemKind::Value);
  EXPECT_EQ(doc.kind({"i", "c"}), TomlItemKind::InlineTable);
  EXPECT_EQ(doc.kind({"h"}), TomlItemKind::Table);
  EXPECT_EQ(doc.kind({"j"}), TomlItemKind::Table);
  EXPECT_EQ(doc.kind({"arr"}), TomlItemKind::ArrayOfTables);
  EXPECT_EQ(doc.kind({"arr", "q"}), TomlItemKind::None);
  EXPECT_EQ(doc.kind({"v", "x"}), TomlItemKind::None);
  EXPECT_EQ(doc.kind({"missing"}), TomlItemKind::None);
}

TEST(TomlDoc, ValueTextAndStrings) {
  TomlDocument doc = parse("m = \"gpt\\u0041\"  # c\nn = [1,\n 2]\nt = { a = 1 }\n");
  EXPECT_EQ(doc.value_text({"m"}), "\"gpt\\u0041\"");
  EXPECT_EQ(doc.get_string({"m"}), "gptA");
  EXPECT_EQ(doc.value_text({"n"}), "[1,\n 2]");
  EXPECT_EQ(doc.get_string({"n"}), std::nullopt);
  EXPECT_EQ(doc.value_text({"t"}), "{ a = 1 }");
}

// One remove case: the path to remove and the whole document expected afterwards.
struct RemoveCase {
  const char* name;
  const char* input;
  TomlPath path;
  const char* expected;
};

class TomlRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(TomlRemove, TakesTheItemAndItsComments) {
  const auto& c = GetParam();
  TomlDocument doc = parse(c.input);
  ASSERT_TRUE(doc.remove(c.path));
  EXPECT_EQ(doc.to_string(), c.expected);
  EXPECT_FALSE(toml_syntax_error(doc.to_string()));
}

// In key_with_comment_above, the comment line directly above profile goes with it. In
// file_opening_comment_stays, a blank line separates "# my settings" from the key, so the comment
// stays. Removing [p] also removes [p.q] and one of the blank lines around it. Removing the last
// member of an inline table leaves {}, and removing an array of tables removes every element along
// with [a.s].
INSTANTIATE_TEST_SUITE_P(
    Cases, TomlRemove,
    ::testing::Values(
        RemoveCase{"key_with_comment_above",
                   "a = 1\n# the profile\nprofile = 'p'\nb = 2\n",
                   {"profile"},
                   "a = 1\nb = 2\n"},
        RemoveCase{"file_opening_comment_stays",
                   "# my settings\n\nprofile = 'p'\nb = 2\n",
                   {"profile"},
                   "# my settings\n\nb = 2\n"},
        RemoveCase{"table_with_subtables",
                   "a = 1\n\n[p]\nk = 1\n[p.q]\nz = 1\n\n[r]\n",
                   {"p"},
                   "a = 1\n\n[r]\n"},
        RemoveCase{"dotted_subtree", "p.a = 1\np.b = 2\nx = 3\n", {"p"}, "x = 3\n"},
        RemoveCase{"inline_member_last", "t = { a = 1, b = 2 }\n", {"t", "b"}, "t = { a = 1 }\n"},
        RemoveCase{"inline_member_first", "t = { a = 1, b = 2 }\n", {"t", "a"}, "t = { b = 2 }\n"},
        RemoveCase{"inline_member_only", "t = { a = 1 }\n", {"t", "a"}, "t = {}\n"},
        RemoveCase{
            "array_of_tables", "x = 1\n[[a]]\nk = 1\n[[a]]\nk = 2\n[a.s]\n", {"a"}, "x = 1\n"}),
    [](const auto& info) { return info.param.name; });

// A missing key and a key inside an array of tables are both refused with false, and the text is
// left unchanged.
TEST(TomlDoc, RemoveOfNothingChangesNothing) {
  TomlDocument doc = parse("a = 1\n[[t]]\nk = 1\n");
  EXPECT_FALSE(doc.remove({"b"}));
  EXPECT_FALSE(doc.remove({"t", "k"}));
  EXPECT_EQ(doc.to_string(), "a = 1\n[[t]]\nk = 1\n");
}

// The new [model_providers.qiro] table lands after the last existing model_providers table rather
// than at the end of the file, with a blank line before it.
TEST(TomlDoc, InsertTableGoesAfterItsSiblings) {
  TomlDocument doc =
      parse("model = 'x'\n\n[model_providers.other]\nbase_url = 'u'\n\n[projects.a]\ntrust = 1\n");
  ASSERT_TRUE(doc.insert_table({"model_providers", "qiro"}, {{"name", "\"Q\""}}));
  EXPECT_EQ(doc.to_string(),
            "model = 'x'\n\n[model_providers.other]\nbase_url = 'u'\n\n[model_providers.qiro]\n"
            "name = \"Q\"\n\n[projects.a]\ntrust = 1\n");
}

// A file with no final newline gets one, then a blank line and the header. An empty file gets only
// the header, with no leading blank line.
TEST(TomlDoc, InsertTableAtTheEndOrIntoAnEmptyFile) {
  TomlDocument doc = parse("a = 1");
  ASSERT_TRUE(doc.insert_table({"p", "q"}, {{"k", "1"}}));
  EXPECT_EQ(doc.to_string(), "a = 1\n\n[p.q]\nk = 1\n");

  TomlDocument empty = parse("");
  ASSERT_TRUE(empty.insert_table({"desktop"}));
  EXPECT_EQ(empty.to_string(), "[desktop]\n");
}

// replace_table rewrites the body under the existing header, keeps the comment above it and drops
// subtables such as [p.q.sub]. A second call with the same members gives the same text. A table
// made of dotted keys has its lines removed instead, and a header table is appended at the end.
TEST(TomlDoc, ReplaceTableKeepsItsPlaceAndComments) {
  TomlDocument doc = parse("[a]\n\n# relay\n[p.q]\nold = 1\n[p.q.sub]\n\n[z]\n");
  ASSERT_TRUE(doc.replace_table({"p", "q"}, {{"k", "1"}}));
  EXPECT_EQ(doc.to_string(), "[a]\n\n# relay\n[p.q]\nk = 1\n\n[z]\n");
  std::string once = doc.to_string();
  ASSERT_TRUE(doc.replace_table({"p", "q"}, {{"k", "1"}}));
  EXPECT_EQ(doc.to_string(), once);

  TomlDocument dotted = parse("p.q.old = 1\nx = 2\n");
  ASSERT_TRUE(dotted.replace_table({"p", "q"}, {{"k", "1"}}));
  EXPECT_EQ(dotted.to_string(), "x = 2\n\n[p.q]\nk = 1\n");
}

// When the parent is inline, the new table is written as an inline member, with its members in the
// order given.
TEST(TomlDoc, InsertTableIntoInlineTable) {
  TomlDocument doc = parse("model_providers = { other = { a = 1 } }\n");
  ASSERT_TRUE(doc.insert_table({"model_providers", "qiro"}, {{"k", "1"}, {"s", "'v'"}}));
  EXPECT_EQ(doc.to_string(),
            "model_providers = { other = { a = 1 }, qiro = { k = 1, s = 'v' } }\n");
}

// Refused cases: the path already holds a value, it already holds a table, the parent is a value,
// the parent is an array of tables, or a member's text is not a single value.
TEST(TomlDoc, InsertTableRefusesTakenOrImpossiblePlaces) {
  TomlDocument doc = parse("a = 1\n[t]\n[[arr]]\n");
  EXPECT_FALSE(doc.insert_table({"a"}));
  EXPECT_FALSE(doc.insert_table({"t"}));
  EXPECT_FALSE(doc.insert_table({"a", "b"}));
  EXPECT_FALSE(doc.insert_table({"arr", "x"}));
  EXPECT_FALSE(doc.insert_table({"n"}, {{"k", "not a value"}}));
}

// The result is true only for a table with no members, whether a header or an inline table. A
// table that holds only a subtable, a plain value and a missing key all give false.
TEST(TomlDoc, EmptyTables) {
  TomlDocument doc = parse("[d]\n[e]\nk = 1\nf = {}\ng = { a = 1 }\n[h.sub]\n");
  EXPECT_TRUE(doc.is_empty_table({"d"}));
  EXPECT_FALSE(doc.is_empty_table({"e"}));
  EXPECT_TRUE(doc.is_empty_table({"e", "f"}));
  EXPECT_FALSE(doc.is_empty_table({"e", "g"}));
  EXPECT_FALSE(doc.is_empty_table({"h"}));
  EXPECT_FALSE(doc.is_empty_table({"e", "k"}));
  EXPECT_FALSE(doc.is_empty_table({"missing"}));
}

// Each bad text must fail with code config_invalid and a message that mentions a line. The texts
// are a missing value, a duplicate key, a duplicate table, an unknown escape and a bare CR.
TEST(TomlDoc, ParseRefusesInvalidTextWithTheParsersMessage) {
  for (const char* bad : {"a = ", "a = 1\na = 2\n", "[t]\n[t]\n", "a = \"\\q\"", "x = 1\r"}) {
    auto doc = TomlDocument::parse(bad);
    ASSERT_FALSE(doc.ok()) << bad;
    EXPECT_EQ(doc.error().code, "config_invalid");
    EXPECT_NE(doc.error().message.find("line"), std::string::npos) << doc.error().message;
  }
}

TEST(TomlDoc, QuotingAndKeys) {
  EXPECT_EQ(toml_quote("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007F\"");
  EXPECT_EQ(toml_key("bare_key-1"), "bare_key-1");
  EXPECT_EQ(toml_key("with.dot"), "\"with.dot\"");
  EXPECT_EQ(toml_key(""), "\"\"");
}

}  // namespace
}  // namespace qiro
