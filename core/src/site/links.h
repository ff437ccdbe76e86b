#pragma once
// Links the launcher opens or resolves on the site's behalf: relative links against a base,
// and the site's community invitation links, which come from outside and are checked hard.

#include "base/json_record.h"
#include "base/site_status.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// Resolves a link against a base address. The result must keep the base's scheme, host and port,
// stay under the base's path (for a relative link) and pass is_allowed_site_url. Links with white
// space, control characters, backslashes, "..", encoded dot segments or over 600 bytes give none.
std::optional<std::string> resolve_link(std::string_view base, std::string_view link);

// The hosts that serve the messenger's group-invitation links.
inline constexpr std::string_view kCommunityHosts[] = {"qm.qq.com", "jq.qq.com", "qun.qq.com"};

struct CommunityLink {
  std::string name;
  std::string desc;
  std::string url;
  bool operator==(const CommunityLink&) const = default;
};
BOOST_DESCRIBE_STRUCT(CommunityLink, (), (name, desc, url))

// https only, no user info, no port, one of the community hosts, at most 300 bytes normalised.
std::optional<std::string> community_url(std::string_view text);
// At most four checked, distinct links in the site's order.
std::vector<CommunityLink> build_communities(const std::vector<RawApiInfo>& entries);

}  // namespace qiro
