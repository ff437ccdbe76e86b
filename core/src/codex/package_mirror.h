#pragma once
// The network-disk mirror of the Codex package: a share address on a known cloud drive, shown
// with the drive's name and an optional access code.

#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct PackageMirror {
  std::string label;
  std::string url;
  std::optional<std::string> code;
  bool operator==(const PackageMirror&) const = default;
};

// An https share address (trimmed, at most 500 bytes, no blanks or control characters, a dotted
// host) with the drive's name as its label ("网盘" for an unknown drive); a code of 1 to 16 ASCII
// letters and digits is kept. Nothing for another address.
std::optional<PackageMirror> parse_package_mirror(std::string_view url, std::string_view code);
bool is_ascii_alnum(std::string_view s);

}  // namespace qiro
