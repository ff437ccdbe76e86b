/*
 * Turns the site's raw announcements into listed items with content-derived ids, and keeps the
 * list of ids already seen. announcement_items marks an item new when its id is absent from that
 * list, and mark_seen grows the list.
 */
#include "site/announcement_items.h"

#include "base/text.h"

#include <algorithm>

namespace qiro {

std::string announcement_id(const RawAnnouncement& a) {
  std::string bytes = a.publish_date;
  // The zero byte separates date and content, so "ab"+"c" and "a"+"bc" hash differently.
  bytes.push_back('\0');
  bytes += a.content;
  return sha256_hex(bytes);
}

std::vector<AnnouncementItem> announcement_items(const std::vector<RawAnnouncement>& raw,
                                                 const std::vector<std::string>& seen) {
  std::vector<AnnouncementItem> out;
  for (const auto& a : raw) {
    // The cap counts items kept, not raw entries, so blank entries skipped earlier do not use up
    // the 30 places.
    if (out.size() >= kAnnouncementsListed) break;
    std::string content = shown_text(a.content);
    if (trim_unicode(content).empty()) continue;
    AnnouncementItem item;
    item.id = announcement_id(a);  // of the site's bytes, so that it stays what was marked seen
    item.date = a.publish_date;
    item.content = std::move(content);
    if (std::string extra = shown_text(a.extra); !trim_unicode(extra).empty()) {
      item.extra = std::move(extra);
    }
    bool known_kind =
        a.type == "error" || a.type == "ongoing" || a.type == "success" || a.type == "warning";
    // Any other type, an empty one included, is reported as "default".
    item.kind = known_kind ? a.type : std::string("default");
    item.is_new = std::find(seen.begin(), seen.end(), item.id) == seen.end();
    out.push_back(std::move(item));
  }
  return out;
}

bool mark_seen(std::vector<std::string>& seen, const std::vector<std::string>& ids) {
  bool changed = false;
  for (const auto& id : ids) {
    // Ids longer than a hex SHA-256 are ignored. An id repeated within `ids` is added once,
    // because the earlier copy is already in `seen`.
    if (id.size() > kAnnouncementIdMaxBytes) continue;
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    changed = true;
  }
  return changed;
}

}  // namespace qiro
