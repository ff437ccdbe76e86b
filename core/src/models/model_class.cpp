/*
 * Classifies model ids by lowercase token tests and orders them. model_family_key parses an id
 * into prefix, family class, version, tier word and rank. ModelOrderContext turns the keys of one
 * list into sort fields and marks which entries are the newest of their line and family;
 * model_order_less and sorted_model_order sort indices by those fields. The pickers then choose
 * defaults by tier word and version, per vendor label, and the first_* helpers return the first id
 * that passes a test.
 */
#include "models/model_class.h"

#include "base/text.h"
#include "models/number_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace qiro {

const std::array<std::string_view, 26> kNonTextWords = {
    "image",    "audio",  "tts",        "embedding",        "realtime", "transcribe", "whisper",
    "dall-e",   "sora",   "moderation", "search",           "-compact", "video",      "rerank",
    "veo",      "imagen", "flux",       "midjourney",       "suno",     "speech",     "seedream",
    "seedance", "kling",  "banana",     "stable-diffusion", "asr"};

const std::array<std::string_view, 18> kModifierWords = {
    "low",          "medium",     "high",      "xhigh",   "minimal", "none",
    "thinking",     "nothinking", "highspeed", "preview", "latest",  "exp",
    "experimental", "beta",       "search",    "online",  "free",    "fast"};

const std::array<std::string_view, 4> kCatalogTiers = {"terra", "sol", "astra", "luna"};

namespace {

// Splits at any of `seps`; empty tokens are left out.
std::vector<std::string_view> split_tokens(std::string_view s, std::string_view seps) {
  // Scans one past the end so the last token is flushed; e.g. "a--b" split at "-" gives "a" and
  // "b".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

bool contains_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), is_digit);
}

bool is_all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view letter_prefix(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && is_ascii_letter(t[n])) ++n;
  return t.substr(0, n);
}

std::string trimmed_lower(std::string_view id) {
  return to_lower_ascii(trim_unicode(id));
}

bool is_modifier(std::string_view token) {
  return std::find(kModifierWords.begin(), kModifierWords.end(), token) != kModifierWords.end();
}

bool is_gpt_family(std::string_view t) {
  return is_openai_model_id(t) || t.starts_with("chatgpt") || t.starts_with("o1");
}

// (major, minor) of "major.minor..." digit-and-dot text; a piece that is missing, empty or
// too large for its type counts as 0.
std::pair<std::uint64_t, std::uint64_t> dotted_pair(std::string_view run) {
  auto pieces = std::vector<std::string_view>();
  std::size_t start = 0;
  // Only the first two pieces are read; "4.5.1" gives (4, 5) and "4" gives (4, 0).
  for (std::size_t i = 0; i <= run.size() && pieces.size() < 2; ++i) {
    if (i == run.size() || run[i] == '.') {
      pieces.push_back(run.substr(start, i - start));
      start = i + 1;
    }
  }
  std::uint64_t major = pieces.empty() ? 0 : parse_decimal_u64(pieces[0]).value_or(0);
  std::uint64_t minor = pieces.size() < 2 ? 0 : parse_decimal_u64(pieces[1]).value_or(0);
  return {major, minor};
}

// The first maximal run of digits and "." in `s` that holds a digit.
std::string_view first_version_run(std::string_view s) {
  std::size_t i = 0;
  // A run made only of dots is skipped and the scan goes on after it; "v1.2-3" gives "1.2".
  while (i < s.size()) {
    if (!is_digit(s[i]) && s[i] != '.') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
    auto run = s.substr(i, j - i);
    if (contains_digit(run)) return run;
    i = j;
  }
  return {};
}

bool is_date_token(std::string_view token) {
  // Six or more digits, e.g. 20250514, count as a date, so short numbers such as 4 or 45 stay
  // versions.
  return token.size() >= 6 && all_digits(token);
}

int family_class(std::string_view t, bool claude_first) {
  // claude_first swaps classes 0 and 1; Gemini, Grok and DeepSeek follow, and every other id
  // shares class 5, which is ordered later by prefix.
  if (t.starts_with("claude")) return claude_first ? 0 : 1;
  if (is_gpt_family(t)) return claude_first ? 1 : 0;
  if (t.size() < 2) return 5;
  if (t.starts_with("gemini")) return 2;
  if (t.starts_with("grok")) return 3;
  if (t.starts_with("deepseek")) return 4;
  return 5;
}

std::uint32_t capped_version(std::uint64_t major, std::uint64_t minor) {
  // Major 4 and minor 5 give 4005; capping keeps minor below 1000 so it never carries into the
  // major, and the result fits in 32 bits.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(major, 9999) * 1000 +
                                    std::min<std::uint64_t>(minor, 999));
}

}  // namespace

bool is_text_model(std::string_view id) {
  // Any listed word found as a substring rejects the id, e.g. an id containing "tts"; a blank id
  // is no chat model.
  std::string lower = to_lower_ascii(id);
  if (trim_unicode(lower).empty()) return false;
  return std::none_of(kNonTextWords.begin(), kNonTextWords.end(),
                      [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

bool is_claude_model(std::string_view id) {
  return trimmed_lower(id).starts_with("claude");
}

bool is_openai_model_id(std::string_view id) {
  // Tested on the untrimmed id, unlike is_claude_model, so leading white space fails the test.
  std::string lower = to_lower_ascii(id);
  return lower.starts_with("gpt-") || lower.starts_with("codex") || lower.starts_with("o3") ||
         lower.starts_with("o4");
}

bool is_native_gpt_model(std::string_view id) {
  return is_openai_model_id(id) && is_text_model(id);
}

std::string model_vendor_label(std::string_view id) {
  std::string t = trimmed_lower(id);
  // The lookup uses only the leading ASCII letters, so "qwen2.5-72b" maps through "qwen"; ids with
  // no entry get the fallback label.
  std::string_view p = letter_prefix(t);
  if (t.starts_with("claude")) return "Claude";
  if (is_gpt_family(t)) return "GPT";
  static const std::map<std::string_view, std::string_view, std::less<>> kByPrefix = {
      {"glm", "GLM"},    {"qwq", "通义千问"},  {"qwen", "通义千问"},    {"grok", "Grok"},
      {"kimi", "Kimi"},  {"moonshot", "Kimi"}, {"abab", "MiniMax"},     {"minimax", "MiniMax"},
      {"seed", "豆包"},  {"doubao", "豆包"},   {"gemma", "Gemini"},     {"gemini", "Gemini"},
      {"ernie", "文心"}, {"hunyuan", "混元"},  {"deepseek", "DeepSeek"}};
  auto it = kByPrefix.find(p);
  return std::string(it == kByPrefix.end() ? std::string_view("其他") : it->second);
}

std::optional<int> tier_rank(std::string_view token) {
  static const std::map<std::string_view, int, std::less<>> kRanks = {
      {"fable", 4}, {"astra", 4}, {"ultra", 4}, {"sol", 3},   {"pro", 3},
      {"max", 3},   {"opus", 3},  {"plus", 3},  {"terra", 2}, {"sonnet", 2},
      {"air", 1},   {"luna", 1},  {"mini", 1},  {"lite", 1},  {"nano", 1},
      {"fast", 1},  {"haiku", 1}, {"flash", 1}, {"small", 1}};
  auto it = kRanks.find(token);
  if (it == kRanks.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> model_tier(std::string_view id) {
  std::string lower = to_lower_ascii(id);
  // Tiers are tried in kCatalogTiers order and must be whole tokens, so "solar" does not count as
  // "sol".
  auto tokens = split_tokens(lower, "-._");
  for (std::string_view tier : kCatalogTiers) {
    if (std::find(tokens.begin(), tokens.end(), tier) != tokens.end()) return tier;
  }
  return std::nullopt;
}

ModelFamilyKey model_family_key(std::string_view id, bool claude_first) {
  ModelFamilyKey key;
  std::string t = trimmed_lower(id);
  key.prefix = std::string(letter_prefix(t));
  key.klass = family_class(t, claude_first);

  // Unlike the tier helpers, this split does not treat "." as a separator, so "5.1" stays one
  // token.
  auto tokens = split_tokens(t, "-_/:");
  std::vector<bool> version_token(tokens.size(), false);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Only the first token that holds a digit and is no date gives the version.
    if (is_date_token(tokens[i]) || !contains_digit(tokens[i])) continue;
    version_token[i] = true;
    std::string_view tok = tokens[i];
    std::size_t d = 0;
    while (!is_digit(tok[d])) ++d;
    std::size_t e = d;
    while (e < tok.size() && (is_digit(tok[e]) || tok[e] == '.')) ++e;
    std::string_view run = tok.substr(d, e - d);
    std::size_t dot = run.find('.');
    std::optional<std::uint64_t> major =
        parse_decimal_u64(dot == std::string_view::npos ? run : run.substr(0, dot));
    std::uint64_t minor = 0;
    // A split version such as claude-sonnet-4-5 reads "4" and then takes the next token "5" as
    // minor, giving 4005, and marks that token as used; a next token longer than two digits is not
    // taken as minor.
    if (dot != std::string_view::npos) {
      std::string_view rest = run.substr(dot + 1);
      minor = parse_decimal_u64(rest.substr(0, rest.find('.'))).value_or(0);
    } else if (all_digits(tok) && i + 1 < tokens.size() && tokens[i + 1].size() <= 2 &&
               all_digits(tokens[i + 1])) {
      minor = parse_decimal_u64(tokens[i + 1]).value_or(0);
      version_token[i + 1] = true;
    }
    // A major that does not parse leaves the version at 0.
    key.version = major ? capped_version(*major, minor) : 0;
    break;
  }

  std::size_t k = 0;
  std::vector<std::string_view> remaining;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view tok = tokens[i];
    // k counts the tokens left after prefix, version and dates; modifiers, one-letter tokens and
    // digit-only tokens are counted but not kept.
    if (tok == key.prefix || version_token[i] || is_date_token(tok)) continue;
    ++k;
    if (is_modifier(tok) || tok.size() == 1 || all_digits(tok)) continue;
    remaining.push_back(tok);
  }
  for (std::string_view tok : remaining) {
    // The first kept token with a tier rank becomes the line word, and extra marks any other
    // counted token; e.g. gpt-5.1-mini gives line "mini", rank 1, version 5001 and extra false,
    // while gpt-5.1-mini-high has extra true.
    if (auto rank = tier_rank(tok)) {
      key.line_word = std::string(tok);
      key.tier_rank = *rank;
      key.extra = k > 1;
      return key;
    }
  }
  // Without a tier word, the kept tokens joined by "-" form the line word at middle rank 2, and
  // extra is set when a modifier or other dropped token was present.
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    if (i > 0) key.line_word += '-';
    key.line_word += remaining[i];
  }
  key.tier_rank = 2;
  key.extra = remaining.size() < k;
  return key;
}

std::uint64_t price_key(std::optional<double> price) {
  // Higher prices give smaller keys, so in an ascending sort the pricier model comes first; e.g.
  // 0.5 becomes UINT64_MAX - 1 - 500000. The 1e15 cap keeps the cast in range.
  if (!price || !std::isfinite(*price) || *price < 0) return kNoPriceKey;
  double p = std::min(*price * 1'000'000.0, 1e15);
  return UINT64_MAX - 1 - static_cast<std::uint64_t>(p);
}

ModelOrderContext::ModelOrderContext(const std::vector<std::string>& ids,
                                     const std::vector<std::uint64_t>& price_keys,
                                     bool claude_first) {
  // The '\0' separators keep fields from running together, so prefix "ab" with word "c" differs
  // from prefix "a" with word "bc".
  auto line_of = [](const ModelFamilyKey& k) {
    std::string s = k.prefix;
    s += '\0';
    s += static_cast<char>('0' + k.klass);
    s += '\0';
    s += k.line_word;
    return s;
  };
  // Class 5 holds unrelated vendors, so its families are split by prefix.
  auto family_of = [](const ModelFamilyKey& k) {
    std::string s(1, static_cast<char>('0' + k.klass));
    if (k.klass == 5) s += k.prefix;
    return s;
  };

  entries_.resize(ids.size());
  std::unordered_map<std::string, std::uint32_t> line_max_all, line_max_plain, family_major;
  std::vector<std::string> lines(ids.size());
  std::vector<std::string> families(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Entry& e = entries_[i];
    e.key = model_family_key(ids[i], claude_first);
    // A missing price key counts as no price; position keeps the input order as the final
    // tie-break.
    e.price_key = i < price_keys.size() ? price_keys[i] : kNoPriceKey;
    e.position = i;
    lines[i] = line_of(e.key);
    families[i] = family_of(e.key);
    auto raise = [](auto& map, const std::string& k, std::uint32_t v) {
      auto [it, inserted] = map.try_emplace(k, v);
      if (!inserted) it->second = std::max(it->second, v);
    };
    raise(line_max_all, lines[i], e.key.version);
    if (!e.key.extra) raise(line_max_plain, lines[i], e.key.version);
    raise(family_major, families[i], e.key.version / 1000);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Entry& e = entries_[i];
    bool candidate;
    // When the line has entries without extra, only those at the line's top version are
    // candidates; otherwise any entry at the top version is. A candidate is current only if its
    // major also equals the family's top major; e.g. with gpt-5.1 and gpt-4.1-mini present,
    // gpt-4.1-mini is not current.
    if (auto it = line_max_plain.find(lines[i]); it != line_max_plain.end()) {
      candidate = !e.key.extra && e.key.version == it->second;
    } else {
      candidate = e.key.version == line_max_all[lines[i]];
    }
    e.current = candidate && e.key.version / 1000 == family_major[families[i]];
    // Current entries sort by tier, higher rank first, then newest first; older entries sort
    // newest first, then by tier.
    std::uint64_t rank = 255 - static_cast<std::uint64_t>(e.key.tier_rank);
    std::uint64_t age = 4294967295ULL - e.key.version;
    e.first = e.current ? rank : age;
    e.second = e.current ? age : rank;
  }
}

bool model_order_less(std::size_t a, std::size_t b, const ModelOrderContext& context) {
  const auto& x = context.entry(a);
  const auto& y = context.entry(b);
  if (x.key.klass != y.key.klass) return x.key.klass < y.key.klass;
  // Within class 5 the prefix groups vendors alphabetically before any other field.
  if (x.key.klass == 5 && x.key.prefix != y.key.prefix) return x.key.prefix < y.key.prefix;
  // Current entries come before older ones of the same class.
  if (x.current != y.current) return x.current;
  return std::tie(x.first, x.second, x.key.extra, x.price_key, x.position) <
         std::tie(y.first, y.second, y.key.extra, y.price_key, y.position);
}

std::vector<std::size_t> sorted_model_order(const ModelOrderContext& context) {
  std::vector<std::size_t> order(context.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // stable_sort together with the position field keeps equal keys in input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return model_order_less(a, b, context); });
  return order;
}

namespace {

bool has_token(std::string_view id, std::string_view word) {
  // Matches whole tokens after lowercasing, splitting on "-", "." and "_".
  std::string lower = to_lower_ascii(id);
  auto tokens = split_tokens(lower, "-._");
  return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
}

// The id with the highest key among those holding `word`; a later id wins a tie.
template <typename KeyFn>
std::optional<std::string> highest_with_word(const std::vector<std::string>& ids,
                                             std::string_view word, KeyFn key_of) {
  std::optional<std::size_t> best;
  decltype(key_of(std::string_view())) best_key{};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!has_token(ids[i], word)) continue;
    auto k = key_of(ids[i]);
    // The key is only compared once best is set, so the default-constructed best_key never
    // decides.
    if (!best || !(k < best_key)) {
      best = i;
      best_key = k;
    }
  }
  if (!best) return std::nullopt;
  return ids[*best];
}

std::pair<std::uint64_t, std::uint64_t> tier_model_version(std::string_view id) {
  return dotted_pair(first_version_run(id));
}

std::tuple<std::uint64_t, std::uint64_t, bool> claude_version(std::string_view id,
                                                              std::string_view word) {
  // Returns up to two non-date numbers and whether only "claude" and the word appear besides them;
  // plain true sorts above false at equal numbers, e.g. claude-3-5-sonnet-latest gives (3, 5,
  // false).
  std::string lower = to_lower_ascii(id);
  auto tokens = split_tokens(lower, "-._");
  std::vector<std::uint64_t> numbers;
  bool plain = true;
  for (std::string_view tok : tokens) {
    if (all_digits(tok)) {
      // A date stamp is no version: claude-sonnet-4-20250514 is 4.0, not 4.20250514, and must
      // not outrank claude-sonnet-4-5.
      if (is_date_token(tok)) continue;
      if (auto n = parse_decimal_u64(tok); n && numbers.size() < 2) numbers.push_back(*n);
    } else if (tok != "claude" && tok != word) {
      plain = false;
    }
  }
  numbers.resize(2, 0);
  return {numbers[0], numbers[1], plain};
}

}  // namespace

std::optional<std::string> pick_default_tier_model(const std::vector<std::string>& ids) {
  // sol beats terra whatever the version, e.g. gpt-5-sol and gpt-5.2-terra pick gpt-5-sol; with
  // neither word present, the first id is taken.
  for (std::string_view word : {"sol", "terra"}) {
    if (auto best = highest_with_word(ids, word, tier_model_version)) return best;
  }
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

std::optional<std::string> best_claude_with_word(const std::vector<std::string>& ids,
                                                 std::string_view word) {
  auto key = [word](std::string_view id) { return claude_version(id, word); };
  return highest_with_word(ids, word, key);
}

std::optional<std::string> pick_claude_default(const std::vector<std::string>& ids) {
  // The highest sonnet comes first, then the highest opus, else the first id.
  for (std::string_view word : {"sonnet", "opus"}) {
    auto key = [word](std::string_view id) { return claude_version(id, word); };
    if (auto best = highest_with_word(ids, word, key)) return best;
  }
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

std::vector<std::string> recommended_per_vendor(const std::vector<std::string>& ids) {
  std::vector<std::string> labels;
  std::vector<std::vector<std::string>> members;
  // Labels keep first-seen order and each member list keeps input order, so for a sorted input the
  // fallback pick is the vendor's best-placed model; every member list holds at least one id, so
  // front() always has an element.
  for (const auto& id : ids) {
    std::string label = model_vendor_label(id);
    auto it = std::find(labels.begin(), labels.end(), label);
    if (it == labels.end()) {
      labels.push_back(label);
      members.emplace_back();
      it = labels.end() - 1;
    }
    members[static_cast<std::size_t>(it - labels.begin())].push_back(id);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::optional<std::string> pick;
    if (labels[i] == "Claude") {
      pick = pick_claude_default(members[i]);
    } else if (labels[i] == "GPT") {
      pick = pick_default_tier_model(members[i]);
    } else {
      pick = members[i].front();
    }
    if (pick) out.push_back(std::move(*pick));
  }
  return out;
}

bool preference_rank_less(const std::vector<std::string>& preferences,
                          const std::vector<std::string>& a_names,
                          const std::vector<std::string>& b_names) {
  auto rank = [&](const std::vector<std::string>& names) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    for (const auto& n : names) {
      auto it = std::find(preferences.begin(), preferences.end(), n);
      if (it == preferences.end()) continue;
      auto pos = static_cast<std::size_t>(it - preferences.begin());
      if (!best || pos < *best) best = pos;
    }
    return best;
  };
  auto ra = rank(a_names);
  auto rb = rank(b_names);
  // a ranks first only when one of its names is listed and b has none listed or only later ones;
  // when neither has a listed name, both compare equal.
  if (!ra) return false;
  return !rb || *ra < *rb;
}

namespace {

template <typename Pred>
std::optional<std::string> first_where(const std::vector<std::string>& ids, Pred pred) {
  auto it = std::find_if(ids.begin(), ids.end(), pred);
  if (it == ids.end()) return std::nullopt;
  return *it;
}

}  // namespace

std::optional<std::string> first_text_model(const std::vector<std::string>& ids) {
  return first_where(ids, [](const std::string& id) { return is_text_model(id); });
}

std::optional<std::string> first_ascii_text_model(const std::vector<std::string>& ids) {
  return first_where(ids,
                     [](const std::string& id) { return is_all_ascii(id) && is_text_model(id); });
}

std::optional<std::string> first_claude_text_model(const std::vector<std::string>& ids) {
  return first_where(ids,
                     [](const std::string& id) { return is_all_ascii(id) && needs_bridge(id); });
}

std::optional<std::string> first_in_set(const std::vector<std::string>& ids,
                                        const std::set<std::string, std::less<>>& set) {
  // An empty set accepts any id and returns the first.
  if (set.empty()) {
    if (ids.empty()) return std::nullopt;
    return ids.front();
  }
  return first_where(ids, [&](const std::string& id) { return set.contains(id); });
}

}  // namespace qiro
