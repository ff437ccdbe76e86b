#pragma once
// The launcher's own API key on the relay site, one per site, user and group: found again on the
// site or created, remembered in the secret store, and checked against the site's model list.

#include "base/app_error.h"
#include "base/clock.h"
#include "base/secret_store.h"
#include "site/api_tokens.h"
#include "site/site_context.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct CachedKey {
  std::optional<std::int64_t> token_id;
  std::string key;
  bool operator==(const CachedKey&) const = default;
};

// "key|{origin}|{user_id}|{group}"
std::string cached_key_secret_name(std::string_view origin, std::int64_t user_id,
                                   std::string_view group);
// {"token_id":N|null,"key":"…"}
std::string cached_key_json(const CachedKey& k);
// `key` required, `token_id` optional; anything else is no record.
std::optional<CachedKey> parse_cached_key(std::string_view text);

struct ProvisionedKey {
  CachedKey key;
  std::optional<KeyProbe> probe;  // only when a cached key was reused and probed now
  bool created = false;
};

// Finds, reuses or creates the launcher's key of the group and remembers it.
Result<ProvisionedKey> ensure_api_key(const SiteContext& site, const Session& session,
                                      std::string_view group, SecretStore& secrets,
                                      const Clock& clock);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Probes the key; a key_invalid answer is tried again after 600 ms and 1200 ms (a new key may
// take a moment to reach the site's gateway). Other failures are answered at once.
Result<KeyProbe> verify_api_key(const SiteContext& site, std::string_view key,
                                const Sleeper& sleep = {});

// The site's refusal to create a key because the account has too many: its message, without
// trailing full stops, and the advice to delete unused keys.
std::string too_many_keys_message(std::string_view site_message);

}  // namespace qiro
