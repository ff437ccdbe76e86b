#pragma once
// Small text helpers: UTF-8 checks, cutting on character boundaries, trimming, hex and SHA-256.

#include <cstdint>
#include <string>
#include <string_view>

namespace qiro {

bool is_valid_utf8(std::string_view s);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);
// Unicode white space (the space, tab, line breaks, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(std::uint32_t cp);
// The code point at byte i and its length; a cut or stray sequence gives U+FFFD of length 1.
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len);
// Byte length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t utf8_char_len(unsigned char lead);
// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);
// The longest prefix of at most max_bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max_bytes);
// ASCII white space trimmed at both ends.
std::string_view trim_ascii(std::string_view s);
// Unicode white space trimmed at both ends (valid UTF-8 assumed).
std::string_view trim_unicode(std::string_view s);
std::string to_lower_ascii(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
std::string hex_lower(const unsigned char* data, std::size_t n);
std::string sha256_hex(std::string_view data);
std::string base64_encode(std::string_view data);
// The bidirectional formatting characters: U+061C, U+200E, U+200F, U+202A to U+202E and U+2066
// to U+2069. Invisible themselves, they reorder how the text around them is shown, so a text from
// outside holding them can show something other than what it says.
bool is_bidi_control(std::uint32_t cp);
// A text from outside (the site's names, descriptions and messages, an upstream's failure) as the
// launcher shows it: without its bidirectional formatting characters, every other byte kept.
// Identifiers that go back to the site (user, group, model and key names) keep their bytes
// instead; a sentence or a detail that only shows one holds it as this gives it.
std::string shown_text(std::string_view s);
// Replaces every control character (C0, DEL, C1) with a blank and drops the bidirectional
// formatting characters; used for log lines.
std::string blank_controls(std::string_view s);

}  // namespace qiro
