#pragma once
// The Claude Code model picker: a group's chat models with Claude models first, the model to
// preselect and each vendor's default; and the three tier models written beside the chosen one.

#include "base/json_record.h"
#include "models/model_choices.h"

#include <string>
#include <vector>

namespace qiro {

struct ClaudeModelChoice {
  std::string id;
  bool recommended = false;
  bool native = false;  // a Claude model
  std::string vendor;
  bool preferred = false;
  bool operator==(const ClaudeModelChoice&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClaudeModelChoice, (), (id, recommended, native, vendor, preferred))

// The ids, in their order, that are all ASCII, chat models and Claude models.
std::vector<std::string> claude_text_models(const std::vector<std::string>& ids);

// The entries of the picker; no fall-back to non-chat models (an empty list stays empty).
std::vector<ClaudeModelChoice> build_claude_model_choices(const std::vector<std::string>& ids,
                                                          const PriceLookup& price_lookup);

struct ClaudeTierModels {
  std::string opus;
  std::string sonnet;
  std::string haiku;
  bool operator==(const ClaudeTierModels&) const = default;
};

// The best model of each tier among the Claude ids; a missing tier falls back to the chosen model
// (haiku first to the best sonnet).
ClaudeTierModels pick_claude_tier_models(const std::vector<std::string>& claude_ids,
                                         const std::string& model);

}  // namespace qiro
