/*
 * Checks the small text, number and JSON helpers against fixed inputs, one sequence or table per
 * family: string lists, digit and slug tests, character-wise appends, UTF-16 decoding, splitting,
 * family capitalisation, version numbers, localized labels, optional string maps, signed decimals
 * and hex digests. The tests share no state, and each pins down edge cases such as empty strings,
 * numbers out of range and lone surrogates.
 */
#include "base/helpers.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(Helpers, TextRoutines) {
  std::vector<std::string> l = {"a", "b", "a", "c"};
  // Every occurrence is removed, not just the first, and the remaining strings keep their order.
  remove_string(l, "a");
  EXPECT_EQ(l, (std::vector<std::string>{"b", "c"}));
  // An empty needle is found in any text, and an empty string counts as all digits because it
  // holds no non-digit.
  EXPECT_TRUE(str_contains("abc", ""));
  EXPECT_TRUE(is_all_digits(""));
  EXPECT_FALSE(is_all_digits("\xd9\xa3"));  // Arabic-Indic three
  EXPECT_FALSE(has_non_slug_char(""));
  // A capital letter counts as a non-slug character; lowercase letters, digits, hyphen and
  // underscore do not, and the empty string has none.
  EXPECT_TRUE(has_non_slug_char("Ab"));
  EXPECT_FALSE(has_non_slug_char("a-b_9"));
  std::string out;
  // Counts characters, not bytes: taking 2 from 中abc appends the three-byte 中 and then a.
  push_chars_take(out, "中abc", 2);
  EXPECT_EQ(out, "中a");
  // The pieces are appended in reverse order after the existing text, so y, 中 and x follow 中a.
  push_chars_rev(out, {"x", "中", "y"});
  EXPECT_EQ(out, "中ay中x");
}

TEST(Helpers, Utf16Lossy) {
  std::string out;
  // The pair 0xD83D 0xDE00 joins into one four-byte character, while the lone 0xD800 and the lone
  // 0xDC00 each become one replacement sequence; 0x41 between them stays A.
  push_utf16_lossy(out, {0x4E2D, 0xD83D, 0xDE00, 0xD800, 0x41, 0xDC00});
  EXPECT_EQ(out,
            "中\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "A\xEF\xBF\xBD");
}

TEST(Helpers, SplitsAndFamilies) {
  // The ideographic space and the no-break space split as well, and runs of separators yield no
  // empty pieces.
  EXPECT_EQ(split_whitespace_collect("\u3000 a\tb  c\u00A0"),
            (std::vector<std::string>{"a", "b", "c"}));
  // Any listed separator splits; pieces are trimmed, and those left empty are dropped.
  EXPECT_EQ(split_nonempty_pieces(" a, ,b;c ", ",;"), (std::vector<std::string>{"a", "b", "c"}));
  // The three inputs give three outcomes: gPt becomes all capitals, claude only gains a capital
  // first letter, and 4o is left as it is.
  EXPECT_EQ(capitalize_family("gPt"), "GPT");
  EXPECT_EQ(capitalize_family("claude"), "Claude");
  EXPECT_EQ(capitalize_family("4o"), "4o");
  std::vector<std::uint64_t> nums;
  // 1.10.3-beta splits on dots into 1, 10 and 3-beta, and the last piece yields 3, so leading
  // digits are read and what follows them is dropped.
  for (const auto& p : split_nonempty_pieces("1.10.3-beta", ".")) nums.push_back(version_number(p));
  EXPECT_EQ(nums, (std::vector<std::uint64_t>{1, 10, 3}));
  EXPECT_EQ(version_number("beta3"), 0u);
  // A digit run too large for 64 bits gives 0, as does text that starts with a letter.
  EXPECT_EQ(version_number("99999999999999999999999"), 0u);
}

TEST(Helpers, LocalizedText) {
  // The outcome depends on member order: with en first its trimmed, collapsed text is used,
  // whereas a blank zh-CN listed first gives empty text even though en follows.
  auto v = parse_json(R"({"en":"  two   words ","zh-CN":"  "})").value();
  EXPECT_EQ(localized_text(v), "two words");
  auto blank_first = parse_json(R"({"zh-CN":" ","en":"x"})").value();
  EXPECT_EQ(localized_text(blank_first), "");
  EXPECT_EQ(localized_text(parse_json(R"({"zh-CN":"中文","en":"x"})").value()), "中文");
  // A plain string is accepted and cut to 80 characters; a number gives empty text.
  EXPECT_EQ(localized_text(json::value(std::string(100, 'a'))).size(), 80u);
  EXPECT_EQ(localized_text(json::value(3)), "");
  auto arr = parse_json(R"([1, "  ", " abcdefghijklmnopqrstuvwxyz "])").value().as_array();
  // The number and the blank string are skipped; the third item is trimmed and cut to 20
  // characters.
  EXPECT_EQ(first_short_label(arr), "abcdefghijklmnopqrst");
}

TEST(Helpers, OptStringMapAndDecimal) {
  // Null members are allowed and the result is ordered by key, so a comes first although b was
  // written first; a number member makes the whole parse fail.
  auto ok = parse_opt_string_map(parse_json(R"({"b":null,"a":"x"})").value().as_object());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->begin()->first, "a");
  EXPECT_FALSE(parse_opt_string_map(parse_json(R"({"a":1})").value().as_object()));
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {{" 100 ", 100},
               {"-5", -5},
               {"+7", 7},
               {"+", std::nullopt},
               {"-", std::nullopt},
               {"10a", std::nullopt},
               {"", std::nullopt},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", std::nullopt},
               {"-9223372036854775808", INT64_MIN}};
  // Surrounding spaces are allowed, a lone sign or trailing letter is refused, and the bounds are
  // exact: INT64_MAX reads, one more fails, and INT64_MIN reads although its magnitude exceeds
  // INT64_MAX.
  for (const auto& c : cases) EXPECT_EQ(parse_signed_decimal(c.text), c.want) << c.text;
  const std::uint8_t bytes[16] = {0x00, 0x11, 0xab, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Each byte becomes two lowercase hex digits in order, so 16 bytes make 32 characters.
  EXPECT_EQ(hex_digest_display(bytes), "0011abff0102030405060708090a0b0c");
}

}  // namespace
}  // namespace qiro
