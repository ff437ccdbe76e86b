/*
 * Reads and fetches the logged-in user's record from the site's /api/user/self reply, turning any
 * unreadable reply into nothing or a data-shape error.
 */
#include "site/account.h"

#include "base/record_reader.h"
#include "site/site_request.h"

namespace qiro {

std::optional<UserSelf> read_user_self(const json::value& data, const JsonPlace& place) {
  RecordReader r(data, {"id", "username", "display_name", "email", "group", "quota", "used_quota"},
                 {}, place);
  if (!r.valid()) return std::nullopt;
  UserSelf u;
  // Each member must read correctly. The first failure stops the chain and the whole record is
  // dropped.
  bool ok = r.required_i64("id", u.id) && r.text("username", u.username) &&
            r.text("display_name", u.display_name) && r.text("email", u.email) &&
            r.text("group", u.group) && r.i64("quota", u.quota) &&
            r.i64("used_quota", u.used_quota);
  if (!ok) return std::nullopt;
  return u;
}

Result<UserSelf> fetch_user_self(const SiteContext& site, const Session& session) {
  QIRO_ASSIGN(auto reply, send_and_check(authed_request(site, "GET", "/api/user/self", session)));
  auto user = read_user_self(reply.data, reply.place);
  // An unreadable record becomes a data-shape error rather than a partly filled user.
  if (!user) return data_shape_error();
  return std::move(*user);
}

}  // namespace qiro
