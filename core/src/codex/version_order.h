#pragma once
// The order of Codex and macOS version texts: "26.1120.41243" is split at "." into unsigned
// parts (leading digits of each, 0 when none or too large) and compared part by part. Trailing
// zero parts carry no meaning, so "12" equals "12.0" and 1.2.0 is not newer than 1.2.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qiro {

std::vector<std::uint64_t> parse_version_parts(std::string_view text);

// Negative when a < b, 0 when equal, positive when a > b.
int compare_versions(std::string_view a, std::string_view b);

inline bool version_newer(std::string_view a, std::string_view b) {
  return compare_versions(a, b) > 0;
}

}  // namespace qiro
