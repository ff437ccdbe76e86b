/*
 * Reads the logged-in user's groups and a group's model ids from authenticated site requests. Each
 * fetch sends the request, checks the reply envelope and passes its data to the matching reader.
 * The readers return a shape error instead of a partial list when the data does not match.
 */
#include "site/groups_models.h"

#include "base/text.h"
#include "site/site_request.h"

namespace qiro {

namespace {

AppError groups_shape_error() {
  return app_error(code::kServer, "网站返回的分组格式和预期不一致。");
}

}  // namespace

Result<std::vector<GroupChoice>> read_groups(const json::value& data) {
  const auto* groups = data.if_object();
  if (!groups) return groups_shape_error();
  std::vector<GroupChoice> out;
  out.reserve(groups->size());
  // Groups come out in the object's member order.
  for (const auto& member : *groups) {
    GroupChoice g;
    g.name = std::string(member.key());  // goes back to the site as it came
    // A member whose value is not an object still yields a group, with an empty description.
    if (const auto* entry = member.value().if_object()) {
      g.desc = shown_text(member_string(*entry, "desc").value_or(""));
    }
    out.push_back(std::move(g));
  }
  return out;
}

Result<std::vector<std::string>> read_group_models(const json::value& data) {
  // A null `data` means the group has no models rather than a shape error.
  if (data.is_null()) return std::vector<std::string>();
  const auto* ids = data.if_array();
  if (!ids) return data_shape_error();
  std::vector<std::string> out;
  out.reserve(ids->size());
  for (const auto& id : *ids) {
    const auto* s = id.if_string();
    // One non-string id fails the whole list.
    if (!s) return data_shape_error();
    out.emplace_back(s->data(), s->size());
  }
  return out;
}

Result<std::vector<GroupChoice>> fetch_groups(const SiteContext& site, const Session& session) {
  QIRO_ASSIGN(SiteReply reply,
              send_and_check(authed_request(site, "GET", "/api/user/self/groups", session)));
  return read_groups(reply.data);
}

Result<std::vector<std::string>> fetch_group_models(const SiteContext& site, const Session& session,
                                                    std::string_view group) {
  SiteRequest request = authed_request(site, "GET", "/api/user/models", session);
  // The group goes out as a query parameter; the request builder handles its encoding.
  request.query("group", std::string(group));
  QIRO_ASSIGN(SiteReply reply, send_and_check(request));
  return read_group_models(reply.data);
}

}  // namespace qiro
