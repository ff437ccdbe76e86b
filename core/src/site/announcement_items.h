#pragma once
// The site's announcements with stable ids (derived from date and content) and "new" marks.

#include "base/json_record.h"
#include "base/site_status.h"

#include <optional>
#include <string>
#include <vector>

namespace qiro {

inline constexpr std::size_t kAnnouncementsListed = 30;
inline constexpr std::size_t kAnnouncementIdMaxBytes = 64;

// SHA-256 of publishDate, a zero byte and content, as 64 hex digits.
std::string announcement_id(const RawAnnouncement& a);
struct AnnouncementItem {
  std::string id;
  std::string date;
  std::string content;
  std::optional<std::string> extra;  // none when blank
  std::string kind;                  // "default", "error", "ongoing", "success" or "warning"
  bool is_new = false;
};
BOOST_DESCRIBE_STRUCT(AnnouncementItem, (), (id, date, content, extra, kind, is_new))

// At most 30 items with non-blank content, in the site's order.
std::vector<AnnouncementItem> announcement_items(const std::vector<RawAnnouncement>& raw,
                                                 const std::vector<std::string>& seen);
// Appends the new ids (at most 64 bytes, not already seen); true when anything was added.
bool mark_seen(std::vector<std::string>& seen, const std::vector<std::string>& ids);

}  // namespace qiro
