#include "commands/groups_models.h"

#include "service/session_state.h"
#include "site/pricing.h"

namespace qiro {

Result<std::vector<GroupChoice>> list_groups(LauncherService& service) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  return in.call(fetch_groups);
}

Result<std::vector<ModelChoice>> list_models(LauncherService& service, std::string_view group) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  QIRO_ASSIGN(auto ids, in.check(fetch_group_models(in.site, in.session, group)));
  // A pricing failure only leaves the list without prices; it never ends the session.
  PriceLookup lookup = price_lookup(priced_model_map(in.site, in.session));
  return build_model_choices(ids, lookup);
}

}  // namespace qiro
