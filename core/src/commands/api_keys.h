#pragma once
// The API keys page's commands: list, create, edit, switch on or off, delete and reveal the
// user's keys on the relay site, the key editor's model list, and the currency view.

#include "base/app_error.h"
#include "base/json.h"
#include "base/secret_store.h"
#include "models/currency_view.h"
#include "provision/api_key_input.h"
#include "provision/api_key_view.h"
#include "provision/key_editor_models.h"
#include "service/launcher_service.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qiro {

Result<std::vector<ApiKeyView>> api_keys(LauncherService& service);
Result<std::uint32_t> api_key_create(LauncherService& service, const ApiKeyInput& input);
Status api_key_update(LauncherService& service, std::uint64_t id, const ApiKeyInput& input);
Result<std::vector<KeyEditorModel>> api_key_models(LauncherService& service,
                                                   std::string_view group);
CurrencyView currency(LauncherService& service);
Status api_key_set_enabled(LauncherService& service, std::uint64_t id, bool enabled);
Status api_key_delete(LauncherService& service, std::uint64_t id);
// The full key. Neither the key nor a failure is ever logged or kept.
Result<std::string> api_key_reveal(LauncherService& service, std::uint64_t id);

// Drops the launcher's remembered key of the group on the site at `origin` when it is the deleted
// token; any other remembered key stays.
Status forget_cached_key(SecretStore& secrets, std::string_view origin, std::int64_t user_id,
                         std::string_view group, std::uint64_t token_id);

}  // namespace qiro
