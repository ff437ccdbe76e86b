#pragma once
// What a model id says about its model: chat or not, Claude or not, whether Codex runs it
// natively, its vendor, its strength tier and where it stands in a list. Pure text functions
// over the id alone; they read no state and never fail.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// Words that mark image, audio, speech, video, search, embedding and similar models.
extern const std::array<std::string_view, 26> kNonTextWords;
// Tokens that say how a model is run rather than which model it is.
extern const std::array<std::string_view, 18> kModifierWords;
// The tiers of the launcher's model catalog, in catalog order.
extern const std::array<std::string_view, 4> kCatalogTiers;

bool is_text_model(std::string_view id);
bool is_claude_model(std::string_view id);
bool is_openai_model_id(std::string_view id);
// An OpenAI-family chat model; Codex accepts the effort "xhigh" only for these.
bool is_native_gpt_model(std::string_view id);
// A Claude chat model reaches Codex only through the local bridge.
inline bool needs_bridge(std::string_view id) {
  return is_text_model(id) && is_claude_model(id);
}

std::string model_vendor_label(std::string_view id);
// Rank of a tier word (4 strongest .. 1 lightest), or nothing for any other token.
std::optional<int> tier_rank(std::string_view token);
// The first catalog tier named by one of the id's tokens.
std::optional<std::string_view> model_tier(std::string_view id);

struct ModelFamilyKey {
  int klass = 5;              // family group 0..5
  std::string prefix;         // leading ASCII letters of the trimmed, lower-cased id
  std::string line_word;      // tier word, else the remaining tokens joined with "-"
  int tier_rank = 2;          // 1..4
  std::uint32_t version = 0;  // major * 1000 + minor (major capped at 9999, minor at 999)
  bool extra = false;         // a variant of a model rather than the model itself
  bool operator==(const ModelFamilyKey&) const = default;
};

ModelFamilyKey model_family_key(std::string_view id, bool claude_first);

// Price key of the ordering: a more expensive model has a smaller key; no usable price
// gives the largest key.
inline constexpr std::uint64_t kNoPriceKey = UINT64_MAX;
std::uint64_t price_key(std::optional<double> price);

// The ordering context of one list: each id's family key, price key and input position, and
// the per-line and per-family maxima the comparator needs.
class ModelOrderContext {
 public:
  ModelOrderContext(const std::vector<std::string>& ids,
                    const std::vector<std::uint64_t>& price_keys, bool claude_first = false);

  struct Entry {
    ModelFamilyKey key;
    std::uint64_t price_key = kNoPriceKey;
    std::size_t position = 0;
    bool current = false;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
  };
  const Entry& entry(std::size_t i) const { return entries_[i]; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// True when the id at index a comes before the id at index b.
bool model_order_less(std::size_t a, std::size_t b, const ModelOrderContext& context);
// Indices of the ids in model order (a stable sort).
std::vector<std::size_t> sorted_model_order(const ModelOrderContext& context);

std::optional<std::string> pick_default_tier_model(const std::vector<std::string>& ids);
std::optional<std::string> pick_claude_default(const std::vector<std::string>& ids);
// Among the ids with `word` as a token, the one pick_claude_default would choose for that word:
// highest (major, minor, plain), a later id winning a tie; nothing when no id has the word.
std::optional<std::string> best_claude_with_word(const std::vector<std::string>& ids,
                                                 std::string_view word);
// One default id per vendor label, labels in order of first appearance.
std::vector<std::string> recommended_per_vendor(const std::vector<std::string>& ids);

// Orders items that carry several names by the earliest position of any of their names in
// `preferences`; unlisted items come after listed ones.
bool preference_rank_less(const std::vector<std::string>& preferences,
                          const std::vector<std::string>& a_names,
                          const std::vector<std::string>& b_names);

std::optional<std::string> first_text_model(const std::vector<std::string>& ids);
std::optional<std::string> first_ascii_text_model(const std::vector<std::string>& ids);
std::optional<std::string> first_claude_text_model(const std::vector<std::string>& ids);
// The first id contained in `set`, or the first id when the set is empty.
std::optional<std::string> first_in_set(const std::vector<std::string>& ids,
                                        const std::set<std::string, std::less<>>& set);

}  // namespace qiro
