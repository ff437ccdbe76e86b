#pragma once
// The site calls on API keys: list all tokens, rename an older launcher key, reveal a key, and
// probe a key against the site's model list.

#include "service/launcher_service.h"
#include "site/api_tokens.h"

#include <vector>

namespace qiro {

Result<std::vector<Token>> list_tokens(LauncherService& service, const Session& session);
// Failures are dropped: renaming is a courtesy.
void rename_own_token(LauncherService& service, const Session& session, const Token& token);
Result<std::string> fetch_token_key(LauncherService& service, const Session& session,
                                    std::int64_t id);
Result<KeyProbe> probe_api_key(LauncherService& service, std::string_view key);

}  // namespace qiro
