#include "commands/groups_models.h"

#include "models/model_choices.h"
#include "service/session_state.h"
#include "site/groups_models.h"
#include "site/pricing.h"
#include "site/session.h"

namespace qiro {

Result<json::value> list_groups(LauncherService& service) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  QIRO_ASSIGN(auto groups,
              clear_session_if_unauthorized(service, fetch_groups(site, session), session));
  json::array out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(json::object{{"name", g.name}, {"desc", g.desc}});
  return json::value(std::move(out));
}

Result<json::value> list_models(LauncherService& service, std::string_view group) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  QIRO_ASSIGN(auto ids, clear_session_if_unauthorized(
                            service, fetch_group_models(site, session, group), session));
  // A pricing failure only leaves the list without prices; it never ends the session.
  PriceLookup lookup = price_lookup(priced_model_map(site, session));
  return json::value(model_choices_json(build_model_choices(ids, lookup)));
}

}  // namespace qiro
