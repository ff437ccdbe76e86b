#pragma once
// How one site token is shown on the API keys page: the status word, the masked hint, whether
// Codex uses it now, and the whole row record.

#include "base/json_record.h"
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
// "sk-" + the masked key's head + "…" + its tail, taken from the key as it is shown (shown_text);
// "sk-…" for an empty key.
std::string api_key_hint(std::string_view masked_key);
// Whether the key configured for Codex is this masked key: both ends of the mask must be at
// least four bytes long and match the configured key (its "sk-" dropped).
bool api_key_in_use(std::string_view masked_key, const std::optional<std::string>& configured);
// model_limits split at ",", trimmed, empty pieces dropped; empty when limits are off.
std::vector<std::string> api_key_model_limits(const Token& t);

// One row of the key list. `name` is cut to 60 characters for the list; `full_name` is the
// site's name as it stands, for the editor.
struct ApiKeyView {
  std::int64_t id = 0;
  std::string name;
  std::string group;
  std::string hint;
  std::string status;
  bool unlimited = false;
  std::string remaining;  // empty when unlimited
  std::string used;
  std::int64_t created_at = 0;
  std::int64_t last_used_at = 0;  // 0 when never used after its creation
  std::optional<std::int64_t> expires_at;
  bool own = false;
  bool in_use = false;
  bool restricted = false;
  double amount = 0;
  std::vector<std::string> model_limits;
  std::string allow_ips;
  bool cross_group_retry = false;
  std::string full_name;
};
BOOST_DESCRIBE_STRUCT(ApiKeyView, (),
                      (id, name, group, hint, status, unlimited, remaining, used, created_at,
                       last_used_at, expires_at, own, in_use, restricted, amount, model_limits,
                       allow_ips, cross_group_retry, full_name))

ApiKeyView api_key_view(const Token& t, const SiteStatus& status, std::int64_t now_secs,
                        const std::optional<std::string>& configured_key);

}  // namespace qiro
