#pragma once
// Flattens every tool "input_schema" of a Messages request into one object schema with its
// properties at the top level, as the upstream requires. Alternatives that were merged away are
// described to the model in the tool's description.

#include "base/json.h"

#include <string>
#include <vector>

namespace qiro::bridge {

// Merge levels beyond this contribute nothing; also the longest "$ref" chain followed.
inline constexpr int kMaxSchemaMergeDepth = 8;
inline constexpr std::size_t kMaxAlternativesNoteBytes = 3000;

struct SchemaAccumulator {
  json::object properties;
  std::vector<std::string> required;
};

// Rewrites the schemas in place; returns the names of the rewritten tools ("?" for a tool
// without a string name), in tool order.
std::vector<std::string> normalize_tool_schemas(json::value& request);
std::vector<std::string> normalize_tool_schemas(json::object& request);
// Every string "name" of "tools", in order.
std::vector<std::string> tool_names(const json::value& request);
std::vector<std::string> tool_names(const json::object& request);

void merge_schema_properties(SchemaAccumulator& acc, const json::value& root,
                             const json::value& schema, int depth);
// The schema a local "#/..." reference leads to (or the schema itself without "$ref").
const json::value* resolve_schema_ref(const json::value& root, const json::value& schema,
                                      int depth);

}  // namespace qiro::bridge
