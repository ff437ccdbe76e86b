#pragma once
// The site calls on API keys: list all tokens, rename an older launcher key, reveal a key, and
// probe a key against the site's model list.

#include "site/api_tokens.h"
#include "site/site_context.h"

#include <vector>

namespace qiro {

Result<std::vector<Token>> list_tokens(const SiteContext& site, const Session& session);
// Failures are dropped: renaming is a courtesy.
void rename_own_token(const SiteContext& site, const Session& session, const Token& token);
Result<std::string> fetch_token_key(const SiteContext& site, const Session& session,
                                    std::int64_t id);
Result<KeyProbe> probe_api_key(const SiteContext& site, std::string_view key);

}  // namespace qiro
