/*
 * Applies the update rules: update_url_allowed parses an absolute address and admits only https
 * with a host, or, in sandbox mode, http or https to the two loopback names. parse_semver splits
 * off build metadata, then the pre-release, then exactly three digit parts, with leading zeros
 * removed. update_version_differs counts any difference in those five texts as an update, and
 * is_translocated scans a path's components.
 */
#include "codex/update_rules.h"

#include "net/url_rules.h"

#include <boost/url/url_view.hpp>

namespace qiro {
namespace {

// Rejecting the empty text is what makes "1..2" or "1.2." fail as a version.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Identifiers of a pre-release or build part: dot-separated, non-empty, [0-9A-Za-z-].
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // The loop runs one step past the end so the last identifier is also checked. The i == start
  // test catches empty identifiers, so "a..b", ".a" and "a." are refused.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      if (i == start) return false;
      start = i + 1;
      continue;
    }
    char c = s[i];
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Numeric parts compare by value: "007" and "7" name the same number.
std::string canonical_number(std::string_view digits) {
  // For example, "007" becomes "7" and "000" becomes "0", so versions differing only in leading
  // zeros compare equal.
  auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

}  // namespace

bool update_url_allowed(std::string_view url, bool sandbox) {
  auto parsed = parse_absolute_url(url);
  if (!parsed) return false;
  auto scheme = parsed->scheme();
  if (sandbox) {
    // A file: or other address could make the launcher read anything; only the local servers
    // of a test set-up may serve updates there.
    if (scheme != "http" && scheme != "https") return false;
    auto host = parsed->encoded_host();
    return host == "127.0.0.1" || host == "localhost";
  }
  return scheme == "https" && !parsed->encoded_host().empty();
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The "+" is split first, so a "-" inside build metadata is not taken for a pre-release:
  // "1.0.0+a-b" gives build "a-b" and no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    parts[i] = text.substr(0, dot);
    if (!all_digits(parts[i])) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  v.major = canonical_number(parts[0]);
  v.minor = canonical_number(parts[1]);
  v.patch = canonical_number(parts[2]);
  return v;
}

// The defaulted == compares all five texts, so "1.0.0+a" and "1.0.0+b" differ.
bool update_version_differs(const SemVer& offered, const SemVer& running) {
  return !(offered == running);
}

bool is_translocated(const std::filesystem::path& exe) {
  // Iterating a path yields its components, so the match is on a whole component, never a
  // substring.
  for (const auto& part : exe) {
    if (part == "AppTranslocation") return true;
  }
  return false;
}

}  // namespace qiro
