/*
 * Fills the dispatcher with every subsystem's commands in one pass. The one-click commands get
 * bridge start and tray sync as callbacks in OneClickDeps, so they can reach them without calling
 * into this service layer directly.
 */
#include "service/commands.h"

#include "billing/market_commands.h"
#include "codex/app_finder.h"
#include "codex/packages.h"
#include "provision/claude_commands.h"
#include "provision/diagnosis.h"
#include "provision/one_click.h"
#include "service/account_commands.h"
#include "service/bridge_control.h"
#include "service/config_commands.h"
#include "site/groups_models.h"
#include "site/site_pages.h"

namespace qiro {

// One line per subsystem.
void register_all_commands(Dispatcher& dispatcher) {
  register_account_commands(dispatcher);
  register_site_page_commands(dispatcher);
  register_config_commands(dispatcher);
  register_groups_models_commands(dispatcher);
  register_market_commands(dispatcher);
  OneClickDeps one_click;
  // Wraps start_bridge so the preferred port is passed through as it stands.
  one_click.start_bridge = [](LauncherService& s, std::optional<std::uint16_t> preferred) {
    return start_bridge(s, preferred);
  };
  one_click.sync_tray = [](LauncherService& s) { s.sync_tray(); };
  register_one_click_commands(dispatcher, std::move(one_click));
  register_codex_app_commands(dispatcher);
  register_package_commands(dispatcher);
  register_claude_commands(dispatcher);
  register_diagnose_commands(dispatcher);
}

}  // namespace qiro
