#pragma once
// Claude Code setup: the launcher's key for the chosen group, the check that the key offers the
// chosen model, the tier models beside it, and the backed-up settings.json.

#include "base/app_error.h"
#include "base/clock.h"
#include "base/paths.h"
#include "base/secret_store.h"
#include "config/guarded_write.h"
#include "provision/claude_config.h"
#include "provision/launcher_key.h"
#include "site/site_context.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qiro {

// What the setup is lent by the caller.
struct ClaudeSetupContext {
  const SiteContext& site;
  Session session;
  const Paths& paths;
  SecretStore& secrets;
  const Clock& clock;
  Sleeper sleep;  // waits between key probes
  ClaudeEditHooks hooks;
};

struct ClaudeSetupOutcome {
  std::string group;  // as written: trimmed
  std::string model;
  ProvisionedKey key;
  ConfigWriteOutcome config;
};

// Group and model are trimmed first; both must be given and the model at most 120 characters.
Result<ClaudeSetupOutcome> provision_claude(const ClaudeSetupContext& ctx, std::string_view group,
                                            std::string_view model);

}  // namespace qiro
