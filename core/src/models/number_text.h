#pragma once
// Strict number readers for numbers written inside site texts (model ids, price expressions).
// A number too large for its type reads as nothing, never as a wrapped or clamped value.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qiro {

// ASCII digits only (no sign, no blanks); nothing for empty text or a value past 2^64 - 1.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view s);

// A plain decimal number: optional "-", digits with an optional fraction ("1", "1.5", ".5",
// "2."), and an optional exponent ("1e6"). No blanks, no "+" sign, no "inf" or "nan";
// nothing when the value is not finite.
std::optional<double> parse_decimal_double(std::string_view s);

}  // namespace qiro
