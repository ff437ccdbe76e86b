#pragma once
// What the key editor sends, and the checks it must pass before anything reaches the site: the
// name, the group, the expiry, the amount as quota units, the model limits and the IP
// allow-list. The same rules bind both creating and editing.

#include "base/app_error.h"
#include "base/json_record.h"
#include "base/site_status.h"
#include "site/api_tokens.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

inline constexpr std::size_t kKeyNameMaxBytes = 50;
inline constexpr std::size_t kModelLimitMax = 300;
inline constexpr std::size_t kModelIdMaxBytes = 120;
inline constexpr std::size_t kAllowIpMax = 100;
inline constexpr std::uint32_t kKeyBatchMax = 20;
// An expiry must lie at least this far ahead.
inline constexpr std::int64_t kExpiryMarginSecs = 30;

struct ApiKeyInput {
  std::string name;
  std::string group;
  std::optional<std::int64_t> expires_at;
  bool unlimited = false;
  double amount = 0;
  std::vector<std::string> model_limits;
  std::string allow_ips;
  bool cross_group_retry = false;
  std::optional<std::uint32_t> count;
};
// The shape the page sends; read_api_key_input reads it.
BOOST_DESCRIBE_STRUCT(ApiKeyInput, (),
                      (name, group, expires_at, unlimited, amount, model_limits, allow_ips,
                       cross_group_retry, count))

// The JSON `input` of the two commands. A missing required member or one of the wrong type is
// refused with the shell's text for a bad argument of `command`.
Result<ApiKeyInput> read_api_key_input(const json::value& v, std::string_view command);

// The allow-list split at blanks, line breaks, ",", ";" and "，", each entry an IPv4 or IPv6
// address with an optional prefix length; repeats dropped; joined with line feeds.
Result<std::string> normalize_allow_ips(std::string_view text);
// The model ids trimmed, blank ones skipped, repeats dropped, each checked.
Result<std::vector<std::string>> normalize_model_limits(const std::vector<std::string>& ids);

// What validation reads from the site, asked only when a check needs it.
struct KeyInputSources {
  std::function<Result<std::vector<std::string>>()> group_names;
  std::function<SiteStatus()> site_status;
  std::int64_t now_secs = 0;
};

// The checks in order, the first failure ends them. `existing` is the edited token (update only):
// its own group and its own expiry are accepted even when no longer valid for a new key.
Result<TokenSettings> validate_api_key_input(const ApiKeyInput& input, const Token* existing,
                                             const KeyInputSources& sources);

// An update that leaves the amount field as the list showed it keeps the token's exact quota
// instead of the amount converted back (which may be off by rounding).
std::int64_t quota_for_update(const TokenSettings& fields, double amount, const Token& existing,
                              const SiteStatus& status);

// The name of the i-th key of a batch (i from 0): the name itself first, then the name cut to
// 43 bytes, "-" and six random lower-case letters or digits. `random_index` answers a number
// in [0, n).
std::string batch_key_name(std::string_view name, std::size_t i,
                           const std::function<std::size_t(std::size_t)>& random_index);

// Creates `count` keys one after the other through `create`; the first failure stops the batch.
// When some keys were made before it, the error keeps its code and says how many.
Result<std::uint32_t> create_key_batch(const TokenSettings& fields,
                                       std::optional<std::uint32_t> count,
                                       const std::function<Status(const TokenSettings&)>& create,
                                       const std::function<std::size_t(std::size_t)>& random_index);

}  // namespace qiro
