#include "site/announcement_items.h"

#include "base/text.h"

#include <algorithm>

namespace qiro {

std::string announcement_id(const RawAnnouncement& a) {
  std::string bytes = a.publish_date;
  bytes.push_back('\0');
  bytes += a.content;
  return sha256_hex(bytes);
}

json::array announcement_items(const std::vector<RawAnnouncement>& raw,
                               const std::vector<std::string>& seen) {
  json::array out;
  for (const auto& a : raw) {
    if (out.size() >= kAnnouncementsListed) break;
    if (trim_unicode(a.content).empty()) continue;
    std::string id = announcement_id(a);
    json::object o;
    o["id"] = id;
    o["date"] = a.publish_date;
    o["content"] = a.content;
    o["extra"] = trim_unicode(a.extra).empty() ? json::value(nullptr) : json::value(a.extra);
    bool known_kind =
        a.type == "error" || a.type == "ongoing" || a.type == "success" || a.type == "warning";
    o["kind"] = known_kind ? a.type : std::string("default");
    o["isNew"] = std::find(seen.begin(), seen.end(), id) == seen.end();
    out.push_back(std::move(o));
  }
  return out;
}

bool mark_seen(std::vector<std::string>& seen, const std::vector<std::string>& ids) {
  bool changed = false;
  for (const auto& id : ids) {
    if (id.size() > kAnnouncementIdMaxBytes) continue;
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    changed = true;
  }
  return changed;
}

}  // namespace qiro
