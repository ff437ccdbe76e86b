/*
 * Implements small shared helpers that work on UTF-8 text by characters rather than bytes,
 * stepping with utf8_char_len, together with JSON member readers and overflow-checked number
 * parsing. normalize_spaces, localized_text and first_short_label build on
 * split_whitespace_collect and take_chars. None of the functions keeps state.
 */
#include "base/helpers.h"

#include "base/text.h"

#include <algorithm>
#include <limits>

namespace qiro {
// Removes every entry equal to s, not just the first.
void remove_string(std::vector<std::string>& list, std::string_view s) {
  std::erase_if(list, [&](const std::string& e) { return e == s; });
}

bool str_contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool is_all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_non_slug_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  });
}

// Steps by the lead byte's sequence length. Example: "héllo" with n=2 takes 'h' (1 byte) and 'é'
// (2 bytes), so i=3 and the result is "hé". The min clamps a last sequence cut short.
std::string take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    i += utf8_char_len(static_cast<unsigned char>(s[i]));
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

void push_chars_take(std::string& out, std::string_view text, std::size_t n) {
  out += take_chars(text, n);
}

void push_chars_rev(std::string& out, std::vector<std::string> chars) {
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
}

void push_utf16_lossy(std::string& out, const std::vector<std::uint16_t>& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A lone high surrogate becomes U+FFFD and the next unit is read on its own.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
        continue;
      }
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
}

std::vector<std::string> split_whitespace_collect(std::string_view s) {
  std::vector<std::string> out;
  std::string rest(s);
  // Walk character by character; trim_unicode decides what white space is.
  std::string piece;
  for (std::size_t i = 0; i < rest.size();) {
    // The min keeps a lead byte that claims more bytes than remain from reading past the end.
    std::size_t n = std::min(utf8_char_len(static_cast<unsigned char>(rest[i])), rest.size() - i);
    std::string_view ch(rest.data() + i, n);
    // A character counts as white space when trim_unicode leaves nothing of it.
    if (trim_unicode(ch).empty()) {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(ch);
    }
    i += n;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::string normalize_spaces(std::string_view s) {
  std::string out;
  for (const auto& p : split_whitespace_collect(s)) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::vector<std::string> split_nonempty_pieces(std::string_view s, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs while start <= size, so the piece after the last separator is looked at too: "a,,b," with
  // "," gives "a" and "b".
  while (start <= s.size()) {
    std::size_t end = s.find_first_of(separators, start);
    if (end == std::string_view::npos) end = s.size();
    auto piece = trim_unicode(s.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::string capitalize_family(std::string_view piece) {
  if (to_lower_ascii(piece) == "gpt") return "GPT";
  std::string out(piece);
  // Subtracting 32 upper-cases an ASCII lower-case letter; any other first byte, UTF-8 included,
  // is left alone.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

std::uint64_t version_number(std::string_view piece) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    std::uint64_t d = static_cast<std::uint64_t>(piece[i] - '0');
    // The test is whether v*10+d would pass the maximum. "12rc" gives 12, while "rc1" gives 0.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return i == 0 ? 0 : v;
}

std::string localized_text(const json::value& v) {
  std::string raw;
  // An object without a usable "zh-CN" falls back to its first string member in stored order; any
  // value that is neither an object nor a string gives "".
  if (const auto* o = v.if_object()) {
    const auto* zh = find_member(*o, "zh-CN");
    if (zh && zh->is_string() && !trim_unicode(std::string_view(zh->get_string())).empty()) {
      raw = std::string(zh->get_string());
    } else {
      for (const auto& m : *o) {
        if (m.value().is_string()) {
          raw = std::string(m.value().get_string());
          break;
        }
      }
    }
  } else if (const auto* s = v.if_string()) {
    raw = std::string(*s);
  }
  return take_chars(normalize_spaces(shown_text(raw)), 80);
}

std::optional<std::string> first_short_label(const json::array& values) {
  for (const auto& v : values) {
    // Non-strings and strings that are blank once normalized are skipped; the first other one is
    // cut to 20 characters.
    if (!v.is_string()) continue;
    std::string n = normalize_spaces(std::string_view(v.get_string()));
    if (!n.empty()) return take_chars(n, 20);
  }
  return std::nullopt;
}

std::optional<std::map<std::string, std::optional<std::string>>> parse_opt_string_map(
    const json::object& o) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& m : o) {
    if (m.value().is_null()) {
      out[std::string(m.key())] = std::nullopt;
    } else if (m.value().is_string()) {
      out[std::string(m.key())] = std::string(m.value().get_string());
    } else {
      // A member of any other type (a number, an object) rejects the whole map.
      return std::nullopt;
    }
  }
  return out;
}

std::string hex_digest_display(const std::uint8_t (&bytes)[16]) {
  return hex_lower(bytes, 16);
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view s) {
  s = trim_unicode(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !is_all_digits(s)) return std::nullopt;
  // Accumulate negatively so INT64_MIN fits.
  std::int64_t v = 0;
  for (char c : s) {
    int d = c - '0';
    // The test is whether v*10-d would go below the minimum. "-9223372036854775808" fits, while
    // "9223372036854775808" also reaches the minimum and is then refused, as its negation
    // overflows. A lone sign leaves an empty string and is refused.
    if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace qiro
