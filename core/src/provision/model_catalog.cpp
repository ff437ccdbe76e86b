/*
 * Builds the JSON model catalog Codex reads, from the engine's exported model list and the ordered
 * ids to offer. build_model_catalog first checks that the engine list is usable, and indexes it by
 * slug. Each id then becomes one of three things: the engine's own entry, a copy of a same-tier
 * template entry for an unknown OpenAI text model, or the plain built_catalog_entry. Every offered
 * entry is listed with priority following the id order. Engine entries not offered are appended
 * hidden. write_model_catalog picks the ids from the key's models and writes the file under the
 * Codex home, turning every failure into no path.
 */
#include "provision/model_catalog.h"

#include "base/fs.h"
#include "base/helpers.h"
#include "base/text.h"
#include "models/model_choices.h"
#include "models/model_class.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace qiro {

// The system prompt placed in every plain entry built by built_catalog_entry.
const std::string_view kCatalogBaseInstructions =
    "You are Codex, a coding agent working in the user's workspace through the Codex app. Work "
    "with the user to get their task done: read the relevant files before changing them, make "
    "focused edits, and use the shell tool to inspect the project, edit files and run commands "
    "that check your work. Follow any AGENTS.md instructions that apply to the files you touch. "
    "Never undo changes you did not make unless the user asks. Keep replies short, and say "
    "plainly what you changed, what you ran, and anything you could not verify.";

namespace {

constexpr std::string_view kBadEngineList = "官方内核导出的模型信息格式和预期不一致。";

json::object reasoning_level(std::string_view effort, std::string_view description) {
  json::object o;
  o["effort"] = effort;
  o["description"] = description;
  return o;
}

// The prefix test is case-insensitive: "Gemini-2.5" gets 1000000 and "claude-x" 200000; anything
// else gets 128000.
std::uint64_t context_window_for(std::string_view id) {
  std::string lower = to_lower_ascii(id);
  if (starts_with(lower, "gemini")) return 1000000;
  if (starts_with(lower, "claude")) return 200000;
  return 128000;
}

// "gpt-5.1-sol" -> "GPT-5.1-Sol"
std::string display_name_for(std::string_view id) {
  // Pieces are split on every '-', so empty pieces from "a--b" are passed to capitalize_family
  // too.
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto dash = id.find('-', start);
    auto piece =
        id.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    out += capitalize_family(piece);
    if (dash == std::string_view::npos) break;
    out += '-';
    start = dash + 1;
  }
  return out;
}

// The engine entry whose copy describes an OpenAI model of this tier the engine does not know.
const json::object* template_entry(const std::vector<const json::object*>& entries,
                                   std::optional<std::string_view> tier) {
  // A tier match starts from listed entries only. The highest (major, minor) version wins, and on
  // a tie the later entry wins, for example 5.1 over 5.0.
  if (tier) {
    std::vector<const json::object*> same;
    for (const auto* e : entries) {
      if (entry_is_listed(*e) && model_tier(entry_slug(*e)) == tier) same.push_back(e);
    }
    if (!same.empty()) {
      // If the first entry of the tier has no version, or the tier is unknown, the choice falls to
      // the first listed entry of any tier. Later same-tier entries without a version are skipped.
      if (auto best_version = entry_version(*same.front())) {
        const json::object* best = same.front();
        for (std::size_t i = 1; i < same.size(); ++i) {
          auto v = entry_version(*same[i]);
          if (v && *v >= *best_version) {
            best = same[i];
            best_version = v;
          }
        }
        return best;
      }
    }
  }
  for (const auto* e : entries) {
    if (entry_is_listed(*e)) return e;
  }
  // Reached only when no entry is listed; entries is never empty, because build_model_catalog
  // rejects an empty models array.
  return entries.front();
}

// The engine's entries by slug, the first entry of a slug counting: built once, as the site's
// model list may be long.
std::map<std::string, const json::object*, std::less<>> entries_by_slug(
    const std::vector<const json::object*>& entries) {
  std::map<std::string, const json::object*, std::less<>> out;
  // emplace keeps the first entry when a slug repeats.
  for (const auto* e : entries) out.emplace(entry_slug(*e), e);
  return out;
}

}  // namespace

std::string entry_slug(const json::object& entry) {
  return member_string(entry, "slug").value_or("");
}

bool entry_is_listed(const json::object& entry) {
  // A missing visibility, or any value other than exactly "list", counts as not listed.
  return member_string(entry, "visibility") == std::optional<std::string>("list");
}

// The version is the first run of digits and dots that holds a digit. "gpt-5.1-codex" gives (5,
// 1), "o3" gives (3, 0), and "gpt-4.1.2" gives (4, 1), since parts after the minor are ignored. A
// slug with no digit gives no version.
std::optional<std::pair<std::uint64_t, std::uint64_t>> entry_version(const json::object& entry) {
  std::string slug = entry_slug(entry);
  auto is_run_char = [](char c) { return c == '.' || (c >= '0' && c <= '9'); };
  std::size_t i = 0;
  while (i < slug.size()) {
    if (!is_run_char(slug[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    bool digit = false;
    while (j < slug.size() && is_run_char(slug[j])) {
      digit = digit || slug[j] != '.';
      ++j;
    }
    // A run made only of dots, such as the one in "a.b", is skipped and the scan goes on.
    if (digit) {
      std::string_view run(slug.data() + i, j - i);
      auto dot = run.find('.');
      std::uint64_t major = version_number(run.substr(0, dot));
      std::uint64_t minor = 0;
      if (dot != std::string_view::npos) {
        auto rest = run.substr(dot + 1);
        minor = version_number(rest.substr(0, rest.find('.')));
      }
      return std::make_pair(major, minor);
    }
    i = j;
  }
  return std::nullopt;
}

json::object built_catalog_entry(std::string_view id) {
  json::object e;
  e["slug"] = id;
  e["display_name"] = id;
  e["description"] = "Qiro";
  e["base_instructions"] = kCatalogBaseInstructions;
  e["default_reasoning_level"] = "medium";
  e["supported_reasoning_levels"] =
      json::array{reasoning_level("low", "Lighter reasoning, faster responses"),
                  reasoning_level("medium", "Balanced reasoning"),
                  reasoning_level("high", "Deeper reasoning for harder tasks")};
  e["shell_type"] = "shell_command";
  e["visibility"] = "list";
  e["supported_in_api"] = true;
  e["priority"] = 0;
  e["supports_reasoning_summaries"] = true;
  e["default_reasoning_summary"] = "none";
  e["support_verbosity"] = false;
  e["truncation_policy"] = json::object{{"mode", "bytes"}, {"limit", 10000}};
  e["supports_parallel_tool_calls"] = false;
  e["supports_image_detail_original"] = false;
  // Both window fields get the same value from the id's prefix.
  auto window = context_window_for(id);
  e["context_window"] = window;
  e["max_context_window"] = window;
  e["effective_context_window_percent"] = 95;
  e["experimental_supported_tools"] = json::array{};
  e["input_modalities"] = json::array{"text", "image"};
  e["supports_search_tool"] = false;
  return e;
}

Result<std::string> build_model_catalog(std::string_view engine_text,
                                        const std::vector<std::string>& ids) {
  auto doc = parse_json(engine_text);
  // A list that fails any check here rejects the whole catalog, rather than producing a partial
  // one.
  if (!doc || !doc->is_object()) return app_error(code::kUnsupported, kBadEngineList);
  const json::value* models = find_member(doc->get_object(), "models");
  if (!models || !models->is_array() || models->get_array().empty()) {
    return app_error(code::kUnsupported, kBadEngineList);
  }
  std::vector<const json::object*> entries;
  // Each element must be an object with a non-empty slug. The pointers kept here point into doc,
  // which outlives every use below.
  for (const auto& m : models->get_array()) {
    if (!m.is_object() || entry_slug(m.get_object()).empty()) {
      return app_error(code::kUnsupported, kBadEngineList);
    }
    entries.push_back(&m.get_object());
  }

  json::array out;
  // Used below to hide the engine entries that are not offered.
  std::set<std::string, std::less<>> listed(ids.begin(), ids.end());
  const auto by_slug = entries_by_slug(entries);
  // The template of each tier, found the first time a model of that tier needs one.
  std::map<std::optional<std::string_view>, const json::object*> templates;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    json::object entry;
    // An engine entry with the exact slug is copied whole; none of the fields below are changed
    // except those set after the branch.
    if (auto known = by_slug.find(id); known != by_slug.end()) {
      entry = *known->second;
    } else if (is_openai_model_id(id) && is_text_model(id)) {
      const auto tier = model_tier(id);
      auto [at, fresh] = templates.try_emplace(tier, nullptr);
      if (fresh) at->second = template_entry(entries, tier);
      entry = *at->second;
      entry["slug"] = id;
      entry["display_name"] = display_name_for(id);
    } else {
      entry = built_catalog_entry(id);
    }
    // These overrides apply to all three kinds of entry: each offered model is listed, and its
    // priority is its 1-based place in ids, so the third id gets 3.
    entry["visibility"] = "list";
    entry["priority"] = i + 1;
    entry["upgrade"] = nullptr;
    entry["availability_nux"] = nullptr;
    out.push_back(std::move(entry));
  }
  // Unoffered engine models stay in the file with "hide", keeping every engine entry present in
  // the catalog.
  for (const auto* e : entries) {
    if (listed.contains(entry_slug(*e))) continue;
    json::object hidden = *e;
    hidden["visibility"] = "hide";
    out.push_back(std::move(hidden));
  }
  json::object root;
  root["models"] = std::move(out);
  return to_json(root);
}

std::optional<std::string> write_model_catalog(const std::optional<std::string>& engine_text,
                                               const Paths& paths,
                                               const std::vector<std::string>& key_models,
                                               std::string_view model, bool needs_bridge) {
  // With no engine list there is no catalog at all, not even plain entries.
  if (!engine_text || engine_text->empty()) return std::nullopt;
  // No prices are known here, so the price callback answers none for every model.
  auto choices =
      build_model_choices(key_models, [](std::string_view) { return std::optional<double>(); });
  std::vector<std::string> ids;
  for (const auto& c : choices) {
    // Models offered only through the bridge are left out unless this setup runs through the
    // bridge.
    if (c.bridge && !needs_bridge) continue;
    ids.push_back(c.id);
  }
  // The configured model always ends up in the catalog, placed first when the choices lack it.
  if (std::find(ids.begin(), ids.end(), model) == ids.end()) {
    ids.insert(ids.begin(), std::string(model));
  }
  auto text = build_model_catalog(*engine_text, ids);
  // Build and write errors are both swallowed: the caller gets no path and goes on without a
  // catalog.
  if (!text.ok()) return std::nullopt;
  fs::path file = paths.codex_home / kModelCatalogFile;
  if (!write_guarded(paths, file, *text).ok()) return std::nullopt;
  return path_display_string(file);
}

}  // namespace qiro
