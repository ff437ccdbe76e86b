/*
 * Strict readers for unsigned integers and decimal doubles. A hand-written shape check first
 * rejects any text outside the accepted grammar. std::from_chars then does the conversion, and a
 * partial read, a range error or a non-finite result all give nothing.
 */
#include "models/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace qiro {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the longest run of ASCII digits at the start of s.
std::size_t digit_run(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  return n;
}

// Accepts an optional "-", then digits with an optional "." and fraction, with at least one digit
// on one side of the point, then an optional "e" or "E" exponent with an optional sign and at
// least one digit. For example, "2." passes (whole 1, fraction 0), while "." and "1e" fail.
bool is_plain_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  std::size_t whole = digit_run(s);
  s.remove_prefix(whole);
  std::size_t fraction = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    fraction = digit_run(s);
    s.remove_prefix(fraction);
  }
  if (whole + fraction == 0) return false;
  if (!s.empty() && (s.front() == 'e' || s.front() == 'E')) {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    std::size_t exp = digit_run(s);
    if (exp == 0) return false;
    s.remove_prefix(exp);
  }
  return s.empty();
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
  // Empty text and any non-digit, including a sign, are rejected up front, so from_chars can only
  // fail here on a value past 2^64 - 1.
  if (s.empty() || digit_run(s) != s.size()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_decimal_double(std::string_view s) {
  // The shape check keeps out "inf", "nan", a leading "+" and blanks.
  if (!is_plain_decimal(s)) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Out-of-range values come back as errc::result_out_of_range; treat them as unreadable.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace qiro
