/*
 * Registers the account commands with the dispatcher as lambdas over LauncherService. Each one
 * calls the account or session function, then turns its outcome into the JSON the front end
 * receives. Errors pass through unchanged as the command's AppError.
 */
#include "service/account_commands.h"

#include "service/launcher_service.h"
#include "service/refresh_loop.h"
#include "service/state_view.h"
#include "site/account.h"
#include "site/session.h"

namespace qiro {

namespace {

// Passes an error through untouched; on success, answers the login outcome as JSON.
Result<json::value> outcome_json(Result<LoginOutcome> r) {
  if (!r.ok()) return std::move(r).error();
  return login_outcome_json(r.value());
}

}  // namespace

void register_account_commands(Dispatcher& d) {
  d.add(CommandSpec{
      "get_state", {}, [](LauncherService& s, const CommandArgs&) -> Result<json::value> {
        return get_state(s);
      }});
  d.add(CommandSpec{"login",
                    {{"username", ArgType::String}, {"password", ArgType::String}},
                    [](LauncherService& s, const CommandArgs& a) {
                      return outcome_json(login(s, a.str("username"), a.str("password")));
                    }});
  d.add(CommandSpec{
      "login_2fa", {{"code", ArgType::String}}, [](LauncherService& s, const CommandArgs& a) {
        return outcome_json(login_2fa(s, a.str("code")));
      }});
  d.add(
      CommandSpec{"logout", {}, [](LauncherService& s, const CommandArgs&) -> Result<json::value> {
                    logout(s);
                    // Logout has no result of its own, so it answers JSON null.
                    return json::value(nullptr);
                  }});
  d.add(CommandSpec{
      "refresh_account", {}, [](LauncherService& s, const CommandArgs&) -> Result<json::value> {
        // A forced refresh; the same view is then sent as "state-changed" and also returned to the
        // caller, so listeners and caller see one snapshot.
        StateView view = refresh_account_state(s, true);
        emit_state_changed(s, view);
        return state_view_json(view);
      }});
}

}  // namespace qiro
