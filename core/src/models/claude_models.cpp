/*
 * Builds the Claude Code picker and the tier models from a group's model ids. Both id lists drop
 * non-ASCII ids and non-chat models, but the picker also keeps non-Claude models. The picker is
 * ordered by the shared model order with Claude first, with price deciding only late ties. The
 * preselected model and the per-vendor defaults come from the model_class pickers; the tier models
 * are the best opus, sonnet and haiku ids, with fallbacks.
 */
#include "models/claude_models.h"

#include "models/model_class.h"

#include <algorithm>

namespace qiro {

namespace {

bool all_ascii(const std::string& id) {
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::vector<std::string> claude_text_models(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(out), [](const std::string& id) {
    return all_ascii(id) && is_claude_model(id) && is_text_model(id);
  });
  return out;
}

// Recommended comes from the Claude subset in input order, which always lies within kept, so it
// matches one entry; with no Claude id it is the first sorted entry, which exists because kept is
// not empty.
std::vector<ClaudeModelChoice> build_claude_model_choices(const std::vector<std::string>& ids,
                                                          const PriceLookup& price_lookup) {
  std::vector<std::string> kept;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept),
               [](const std::string& id) { return all_ascii(id) && is_text_model(id); });
  if (kept.empty()) return {};

  std::vector<std::uint64_t> keys;
  keys.reserve(kept.size());
  for (const auto& id : kept) {
    keys.push_back(price_key(price_lookup ? price_lookup(id) : std::nullopt));
  }
  ModelOrderContext context(kept, keys, /*claude_first=*/true);
  std::vector<std::string> sorted;
  sorted.reserve(kept.size());
  for (std::size_t i : sorted_model_order(context)) sorted.push_back(kept[i]);

  std::optional<std::string> recommended = pick_claude_default(claude_text_models(ids));
  if (!recommended) recommended = sorted.front();
  std::vector<std::string> defaults = recommended_per_vendor(sorted);

  std::vector<ClaudeModelChoice> out;
  out.reserve(sorted.size());
  for (const auto& id : sorted) {
    ClaudeModelChoice c;
    c.id = id;
    c.recommended = *recommended == id;
    c.native = is_claude_model(id);
    c.vendor = model_vendor_label(id);
    c.preferred = std::find(defaults.begin(), defaults.end(), id) != defaults.end();
    out.push_back(std::move(c));
  }
  return out;
}

ClaudeTierModels pick_claude_tier_models(const std::vector<std::string>& claude_ids,
                                         const std::string& model) {
  auto opus = best_claude_with_word(claude_ids, "opus");
  auto sonnet = best_claude_with_word(claude_ids, "sonnet");
  auto haiku = best_claude_with_word(claude_ids, "haiku");
  ClaudeTierModels out;
  out.opus = opus.value_or(model);
  out.sonnet = sonnet.value_or(model);
  // Haiku falls back to the best sonnet before the chosen model, e.g. ids holding only
  // claude-sonnet-4-5 give opus = model and sonnet = haiku = claude-sonnet-4-5.
  out.haiku = haiku ? *haiku : sonnet.value_or(model);
  return out;
}

}  // namespace qiro
