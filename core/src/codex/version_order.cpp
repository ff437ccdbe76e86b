/*
 * Orders version texts by splitting each at "." into numbers and comparing them position by
 * position, with a missing position counting as 0.
 */
#include "codex/version_order.h"

#include <algorithm>
#include <limits>

namespace qiro {

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // When no dot is left, substr(start, npos) takes the rest of the text as the last part.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // The test stops before value * 10 + digit would pass the maximum. An overflowing part
      // becomes 0. Digits stop at the first non-digit, so "2a" gives 2 and "x" gives 0.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      value = value * 10 + digit;
    }
    parts.push_back(overflow ? 0 : value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

int compare_versions(std::string_view a, std::string_view b) {
  auto pa = parse_version_parts(a);
  auto pb = parse_version_parts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < pa.size() ? pa[i] : 0;
    std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace qiro
