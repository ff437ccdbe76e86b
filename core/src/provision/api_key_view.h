#pragma once
// How one site token is shown on the API keys page: the status word, the masked hint, whether
// Codex uses it now, and the whole row record.

#include "base/json.h"
#include "base/site_status.h"
#include "site/api_tokens.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// "enabled", "disabled", "expired" or "exhausted".
std::string_view api_key_status(const Token& t, std::int64_t now_secs);
// "sk-" + the masked key's head + "…" + its tail; "sk-…" for an empty key.
std::string api_key_hint(std::string_view masked_key);
// Whether the key configured for Codex is this masked key: both ends of the mask must be at
// least four bytes long and match the configured key (its "sk-" dropped).
bool api_key_in_use(std::string_view masked_key, const std::optional<std::string>& configured);
// model_limits split at ",", trimmed, empty pieces dropped; empty when limits are off.
std::vector<std::string> api_key_model_limits(const Token& t);

// One row of the key list: {id, name, group, hint, status, unlimited, remaining, used,
// createdAt, lastUsedAt, expiresAt, own, inUse, restricted, amount, modelLimits, allowIps,
// crossGroupRetry, fullName}, in that order. `name` is cut to 60 characters for the list;
// `fullName` is the site's name as it stands, for the editor.
json::object api_key_view(const Token& t, const SiteStatus& status, std::int64_t now_secs,
                          const std::optional<std::string>& configured_key);

}  // namespace qiro
