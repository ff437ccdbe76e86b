#pragma once
// The model catalog file Codex reads (qiro-model-catalog.json in the Codex home): the engine's
// own entries for the models it knows, copies of a similar entry for other OpenAI models, a
// plain entry for everything else, and the engine's remaining models hidden.

#include "base/app_error.h"
#include "base/json.h"
#include "base/paths.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

inline constexpr std::string_view kModelCatalogFile = "qiro-model-catalog.json";
extern const std::string_view kCatalogBaseInstructions;

std::string entry_slug(const json::object& entry);
bool entry_is_listed(const json::object& entry);
std::optional<std::pair<std::uint64_t, std::uint64_t>> entry_version(const json::object& entry);

// The plain entry of a model the engine does not describe.
json::object built_catalog_entry(std::string_view id);

// The catalog's compact JSON for the ids in order, or unsupported
// "官方内核导出的模型信息格式和预期不一致。" when the engine's list is not usable.
Result<std::string> build_model_catalog(std::string_view engine_text,
                                        const std::vector<std::string>& ids);

// Writes the catalog for the key's models into paths.codex_home; the file's display path, or
// nothing on any failure (including no engine list, and a file that in sandbox mode would land
// outside the sandbox folder).
std::optional<std::string> write_model_catalog(const std::optional<std::string>& engine_text,
                                               const Paths& paths,
                                               const std::vector<std::string>& key_models,
                                               std::string_view model, bool needs_bridge);

}  // namespace qiro
