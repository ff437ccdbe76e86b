#pragma once
// The site's announcements with stable ids (derived from date and content) and "new" marks.

#include "base/json.h"
#include "base/site_status.h"

#include <string>
#include <vector>

namespace qiro {

inline constexpr std::size_t kAnnouncementsListed = 30;
inline constexpr std::size_t kAnnouncementIdMaxBytes = 64;

// SHA-256 of publishDate, a zero byte and content, as 64 hex digits.
std::string announcement_id(const RawAnnouncement& a);
// At most 30 items with non-blank content, in the site's order.
json::array announcement_items(const std::vector<RawAnnouncement>& raw,
                               const std::vector<std::string>& seen);
// Appends the new ids (at most 64 bytes, not already seen); true when anything was added.
bool mark_seen(std::vector<std::string>& seen, const std::vector<std::string>& ids);

}  // namespace qiro
