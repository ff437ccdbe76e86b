/*
 * Configures Claude Code for one group and model. After the Claude home passes guard_claude_home,
 * the trimmed inputs are checked locally. The group must appear in the site's current group list,
 * and ensure_api_key then supplies the launcher key. The key's model list must contain the chosen
 * model; that list comes from the probe ensure_api_key already made, or else from verify_api_key.
 * The key's text models then yield the opus, sonnet and haiku picks that apply_claude_settings
 * writes. Each failing step returns its error at once, so nothing after it runs.
 */
#include "provision/claude_setup.h"

#include "base/text.h"
#include "models/claude_models.h"
#include "site/groups_models.h"

#include <algorithm>

namespace qiro {

namespace {

constexpr std::string_view kPickGroupAndModel = "请选择分组和模型。";
constexpr std::string_view kGroupGone = "所选分组当前不可用，请重新选择。";
constexpr std::size_t kModelMaxChars = 120;

// Counts characters by stepping over each UTF-8 sequence by its lead byte's length, so a two-byte
// "é" counts once; kModelMaxChars is measured this way, not in bytes.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_char_len(static_cast<unsigned char>(s[i]))) ++n;
  return n;
}

// Input that is not valid UTF-8 gets ASCII-only trimming instead of Unicode trimming.
std::string trimmed(std::string_view s) {
  return std::string(is_valid_utf8(s) ? trim_unicode(s) : trim_ascii(s));
}

}  // namespace

Result<ClaudeSetupOutcome> provision_claude(const ClaudeSetupContext& ctx,
                                            std::string_view group_in, std::string_view model_in) {
  QIRO_TRY(guard_claude_home(ctx.paths));
  const std::string group = trimmed(group_in);
  const std::string model = trimmed(model_in);
  // These checks need no network, so bad input is refused before the site is asked for anything.
  if (group.empty() || model.empty() || char_count(model) > kModelMaxChars) {
    return app_error(code::kInvalidInput, kPickGroupAndModel);
  }
  QIRO_ASSIGN(auto groups, fetch_groups(ctx.site, ctx.session));
  if (std::none_of(groups.begin(), groups.end(),
                   [&](const GroupChoice& g) { return g.name == group; })) {
    return app_error(code::kNotFound, kGroupGone);
  }
  QIRO_ASSIGN(ProvisionedKey key,
              ensure_api_key(ctx.site, ctx.session, group, ctx.secrets, ctx.clock));
  // A probe made while reusing a cached key is taken as is; a key that was found or created now
  // goes through verify_api_key and its retries.
  QIRO_ASSIGN(KeyProbe probe, key.probe ? Result<KeyProbe>(*key.probe)
                                        : verify_api_key(ctx.site, key.key.key, ctx.sleep));
  if (std::find(probe.models.begin(), probe.models.end(), model) == probe.models.end()) {
    return app_error_owned(code::kModelUnavailable,
                           "所选分组不包含模型 " + shown_text(model) + "，请更换模型或分组。");
  }
  ClaudeTierModels tiers = pick_claude_tier_models(claude_text_models(probe.models), model);
  ClaudeSettingsInput input{ctx.site.origin, key.key.key,  model,
                            tiers.opus,      tiers.sonnet, tiers.haiku};
  QIRO_ASSIGN(ConfigWriteOutcome outcome, apply_claude_settings(ctx.paths, input, ctx.hooks));
  return ClaudeSetupOutcome{group, model, std::move(key), std::move(outcome)};
}

}  // namespace qiro
