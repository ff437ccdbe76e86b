#pragma once
// Small text, JSON and version routines shared by the setup flows, packages, billing, the shop
// and the stream converter. Each has one exact rule its callers rely on.

#include "base/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

void remove_string(std::vector<std::string>& list, std::string_view s);
bool str_contains(std::string_view text, std::string_view needle);
bool is_all_digits(std::string_view s);      // true for ""
bool has_non_slug_char(std::string_view s);  // false for ""
// Appends the first n characters (not bytes) of `text`.
void push_chars_take(std::string& out, std::string_view text, std::size_t n);
// Appends the characters (each a UTF-8 sequence) from last to first.
void push_chars_rev(std::string& out, std::vector<std::string> chars);
// Appends decoded UTF-16; an unpaired surrogate becomes U+FFFD.
void push_utf16_lossy(std::string& out, const std::vector<std::uint16_t>& units);
// Pieces between runs of Unicode white space, none empty.
std::vector<std::string> split_whitespace_collect(std::string_view s);
// Pieces split at any of `separators`, trimmed, empty ones skipped.
std::vector<std::string> split_nonempty_pieces(std::string_view s, std::string_view separators);
// "GPT" for any letter case of gpt; otherwise the first ASCII letter upper-cased.
std::string capitalize_family(std::string_view piece);
// The number formed by the piece's leading ASCII digits; 0 without digits or on overflow.
std::uint64_t version_number(std::string_view piece);

// An object's non-blank "zh-CN" string, else its first string member; a string itself; then
// white space collapsed and cut to 80 characters.
std::string localized_text(const json::value& v);
std::optional<std::string> first_short_label(const json::array& values);

// Every member must be null or a string; a repeated key keeps the last value.
std::optional<std::map<std::string, std::optional<std::string>>> parse_opt_string_map(
    const json::object& o);

// The 32 lower-case hexadecimal digits of 16 bytes.
std::string hex_digest_display(const std::uint8_t (&bytes)[16]);

// A decimal integer with an optional sign after trimming; nothing on any other character or
// overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view s);

// Collapses runs of Unicode white space into one blank and trims both ends.
std::string normalize_spaces(std::string_view s);
// The first n characters (not bytes).
std::string take_chars(std::string_view s, std::size_t n);

}  // namespace qiro
