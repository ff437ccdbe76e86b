#include "site/groups_models.h"

#include "models/model_choices.h"
#include "service/dispatcher.h"
#include "site/pricing.h"
#include "site/session.h"
#include "site/site_request.h"

namespace qiro {

namespace {

AppError groups_shape_error() {
  return app_error(code::kServer, "网站返回的分组格式和预期不一致。");
}

AppError data_shape_error() {
  return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
}

}  // namespace

Result<std::vector<GroupChoice>> read_groups(const json::value& data) {
  const auto* groups = data.if_object();
  if (!groups) return groups_shape_error();
  std::vector<GroupChoice> out;
  out.reserve(groups->size());
  for (const auto& member : *groups) {
    GroupChoice g;
    g.name = std::string(member.key());
    if (const auto* entry = member.value().if_object()) {
      g.desc = member_string(*entry, "desc").value_or("");
    }
    out.push_back(std::move(g));
  }
  return out;
}

Result<std::vector<std::string>> read_group_models(const json::value& data) {
  if (data.is_null()) return std::vector<std::string>();
  const auto* ids = data.if_array();
  if (!ids) return data_shape_error();
  std::vector<std::string> out;
  out.reserve(ids->size());
  for (const auto& id : *ids) {
    const auto* s = id.if_string();
    if (!s) return data_shape_error();
    out.emplace_back(s->data(), s->size());
  }
  return out;
}

Result<std::vector<GroupChoice>> fetch_groups(LauncherService& service, const Session& session) {
  QIRO_ASSIGN(SiteReply reply,
              send_and_check(authed_request(service, "GET", "/api/user/self/groups", session)));
  return read_groups(reply.data);
}

Result<std::vector<std::string>> fetch_group_models(LauncherService& service,
                                                    const Session& session,
                                                    std::string_view group) {
  SiteRequest request = authed_request(service, "GET", "/api/user/models", session);
  request.query("group", std::string(group));
  QIRO_ASSIGN(SiteReply reply, send_and_check(request));
  return read_group_models(reply.data);
}

Result<json::value> list_groups(LauncherService& service) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(auto groups,
              clear_session_if_unauthorized(service, fetch_groups(service, session), session));
  json::array out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(json::object{{"name", g.name}, {"desc", g.desc}});
  return json::value(std::move(out));
}

Result<json::value> list_models(LauncherService& service, std::string_view group) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(auto ids, clear_session_if_unauthorized(
                            service, fetch_group_models(service, session, group), session));
  // A pricing failure only leaves the list without prices; it never ends the session.
  PriceLookup lookup = price_lookup(priced_model_map(service, session));
  return json::value(model_choices_json(build_model_choices(ids, lookup)));
}

void register_groups_models_commands(Dispatcher& dispatcher) {
  dispatcher.add(CommandSpec{"list_groups", {}, [](LauncherService& service, const CommandArgs&) {
                               return list_groups(service);
                             }});
  dispatcher.add(CommandSpec{"list_models",
                             {ArgSpec{"group", ArgType::String}},
                             [](LauncherService& service, const CommandArgs& args) {
                               return list_models(service, args.str("group"));
                             }});
}

}  // namespace qiro
