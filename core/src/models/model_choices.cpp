/*
 * Builds the general model picker from a group's chat models, or from every model when none is a
 * chat model, ordered by the shared model order with GPT-family ids first. Each entry gets a hint,
 * a vendor label and its recommended, native, bridge and preferred marks.
 */
#include "models/model_choices.h"

#include "base/text.h"
#include "models/model_class.h"

#include <algorithm>

namespace qiro {

std::optional<std::string> model_hint(std::string_view id) {
  if (!is_openai_model_id(id)) return std::nullopt;
  std::string lower = to_lower_ascii(id);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  // The substring tests run in this order, so the first matching word decides; e.g. an id holding
  // both "mini" and "sol" gets the "sol" hint.
  if (has("terra")) return "轻量快速，价格更低";
  if (has("astra")) return "能力最强，消耗较高";
  if (has("sol")) return "性能与价格均衡";
  if (has("luna") || has("mini") || has("nano")) return "更快更省";
  return std::nullopt;
}

std::vector<ModelChoice> build_model_choices(const std::vector<std::string>& ids,
                                             const PriceLookup& price_lookup) {
  std::vector<std::string> kept;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept),
               [](const std::string& id) { return is_text_model(id); });
  // A group that offers no chat model at all still shows what it has.
  if (kept.empty()) kept = ids;

  std::vector<std::uint64_t> keys;
  keys.reserve(kept.size());
  for (const auto& id : kept) {
    keys.push_back(price_key(price_lookup ? price_lookup(id) : std::nullopt));
  }
  ModelOrderContext context(kept, keys, /*claude_first=*/false);
  std::vector<std::string> sorted;
  sorted.reserve(kept.size());
  for (std::size_t i : sorted_model_order(context)) sorted.push_back(kept[i]);

  std::vector<std::string> openai;
  std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(openai),
               [](const std::string& id) { return is_openai_model_id(id); });
  // Among OpenAI ids in sorted order, the highest sol version wins, then the highest terra, else
  // the first OpenAI id; without any OpenAI id the first sorted id is used, and with no ids at all
  // nothing is recommended and the list is empty.
  std::optional<std::string> recommended =
      openai.empty() ? (sorted.empty() ? std::nullopt : std::optional(sorted.front()))
                     : pick_default_tier_model(openai);
  std::vector<std::string> defaults = recommended_per_vendor(sorted);

  std::vector<ModelChoice> out;
  out.reserve(sorted.size());
  for (const auto& id : sorted) {
    ModelChoice c;
    c.id = id;
    c.hint = model_hint(id);
    c.recommended = recommended && *recommended == id;
    c.native = is_openai_model_id(id);
    c.bridge = needs_bridge(id);
    c.vendor = model_vendor_label(id);
    c.preferred = std::find(defaults.begin(), defaults.end(), id) != defaults.end();
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace qiro
