#pragma once
// Flattens every tool "input_schema" of a Messages request into one object schema with its
// properties at the top level, as the upstream requires. Alternatives that were merged away are
// described to the model in the tool's description.
//
// Tool schemas come from outside (MCP servers) and are sent again with every request, so the
// merge is bounded: a schema already on the current merge path is not expanded again (a
// self-reference costs nothing), and the whole request has a work budget. A request past the
// budget keeps the flat form without the merge: each such tool gets its own top-level
// "properties" and "required" only.

#include "base/json.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qiro::bridge {

// Merge levels beyond this contribute nothing; also the longest "$ref" chain followed.
inline constexpr int kMaxSchemaMergeDepth = 8;
inline constexpr std::size_t kMaxAlternativesNoteBytes = 3000;
// Work units one request may spend on merging: about ten milliseconds of work, hundreds of times
// what a usual tool list needs. A schema node compared or copied costs one unit, a schema
// entered four (its members looked up), a reference followed two and more for a long one, a
// required name one.
inline constexpr std::size_t kSchemaMergeBudget = 250'000;

struct SchemaAccumulator {
  json::object properties;
  std::vector<std::string> required;  // in order, without duplicates
  std::unordered_set<std::string> required_set;
};

// The bounds of one request's merge: the schemas on the current path and the work left.
class SchemaMergeWork {
 public:
  explicit SchemaMergeWork(std::size_t budget = kSchemaMergeBudget) : left_(budget) {}
  // Takes `units` from the budget; false (and from then on exhausted) when they are not there.
  bool spend(std::size_t units);
  bool exhausted() const { return exhausted_; }
  // Visits the nodes of `v` against the budget, stopping as soon as it is gone; the number of
  // nodes visited.
  std::size_t spend_on_nodes(const json::value& v, std::size_t times = 1);

  // False when the schema is already on the path (it is then not entered).
  bool enter(const json::value* schema);
  void leave();

  // Where a reference of the given root schema led before; set after the first resolution.
  const json::value* const* known_reference(const json::value* root, std::string_view ref) const;
  void remember_reference(const json::value* root, std::string_view ref, const json::value* target);

 private:
  std::size_t left_;
  bool exhausted_ = false;
  std::vector<const json::value*> path_;
  // References resolved for one root schema (the texts live in that schema).
  const json::value* references_root_ = nullptr;
  std::unordered_map<std::string_view, const json::value*> references_;
};

// Rewrites the schemas in place; returns the names of the rewritten tools ("?" for a tool
// without a string name), in tool order. Once `stop` (when given) is true it gives up between
// two tools, leaving the request partly rewritten: it is then not to be sent.
std::vector<std::string> normalize_tool_schemas(json::value& request,
                                                std::size_t budget = kSchemaMergeBudget);
std::vector<std::string> normalize_tool_schemas(json::object& request,
                                                std::size_t budget = kSchemaMergeBudget,
                                                const std::atomic<bool>* stop = nullptr);
// Every string "name" of "tools", in order.
std::vector<std::string> tool_names(const json::value& request);
std::vector<std::string> tool_names(const json::object& request);

void merge_schema_properties(SchemaMergeWork& work, SchemaAccumulator& acc, const json::value& root,
                             const json::value& schema, int depth);
// The schema a local "#/..." reference leads to (or the schema itself without "$ref").
const json::value* resolve_schema_ref(SchemaMergeWork& work, const json::value& root,
                                      const json::value& schema, int depth);

}  // namespace qiro::bridge
