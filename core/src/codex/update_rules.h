#pragma once
// The rules around the launcher's own update: which addresses may serve it, which versions
// count as an update, and where a launcher may not update itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// In sandbox mode the host must be exactly 127.0.0.1 or localhost (over http or https);
// otherwise the scheme must be https.
bool update_url_allowed(std::string_view url, bool sandbox);

struct SemVer {
  std::string major, minor, patch;  // digits, kept as text so any length compares exactly
  std::string pre;                  // after "-", empty when none
  std::string build;                // after "+", empty when none
  bool operator==(const SemVer&) const = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

// An update exists when the offered version differs from the running one in any part, build
// metadata included; a lower version is offered too, so that a bad release can be rolled back.
bool update_version_differs(const SemVer& offered, const SemVer& running);

// True when a component of the path is exactly "AppTranslocation" (a launcher run from
// macOS's translocation folder cannot replace itself).
bool is_translocated(const std::filesystem::path& exe);

}  // namespace qiro
