#pragma once
// The per-request tool catalogue: which Codex tools exist, the upstream function tools they
// become, and the deterministic names that map the two sides onto each other. Built from the
// Codex Responses request body; building the same body twice gives the same names.

#include "base/json.h"

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qiro::bridge {

// Longest upstream tool name, in UTF-8 bytes.
inline constexpr std::size_t kMaxUpstreamToolName = 64;

enum class ToolKind { Function, NamespaceFunction, Custom, ToolSearch };

struct ToolMapping {
  std::string codex_name;
  std::optional<std::string> ns;  // the namespace group, when the tool came from one
  ToolKind kind = ToolKind::Function;
  bool operator==(const ToolMapping&) const = default;
};

// (namespace or none, Codex name).
using ToolKey = std::pair<std::optional<std::string>, std::string>;

// Move-only: the catalogue of a huge tool list holds tens of MB of JSON, and a copy costs a good
// part of what building it does. The one built for a request is handed on, never copied (least
// of all on an I/O loop).
struct ToolContext {
  ToolContext() = default;
  ToolContext(ToolContext&&) = default;
  ToolContext& operator=(ToolContext&&) = default;
  ToolContext(const ToolContext&) = delete;
  ToolContext& operator=(const ToolContext&) = delete;

  // Upstream function tool definitions {"type": "function", "function": {...}}, in entry order.
  json::array tools;
  std::set<std::string> assigned_names;
  std::unordered_map<std::string, ToolMapping> by_upstream_name;
  std::map<ToolKey, std::string> by_codex_key;
  // The request's "input" holds a top-level {"type": "compaction_trigger"} item.
  bool compaction = false;
};

// Never fails; a body that is not an object gives an empty catalogue. Once `stop` (when given)
// is true it gives up between two tools, and what it answers then is not to be used.
ToolContext build_tool_context(const json::value& body);
ToolContext build_tool_context(const json::object& body, const std::atomic<bool>* stop = nullptr);
// The same for a body that is given up once converted (the bridge's own request): the tool
// definitions take the schemas and descriptions of the body's "tools" over instead of copying
// them, so that a huge tool list is held once, not twice. Those tools are left hollow: nothing is
// to read them afterwards (the conversion reads the catalogue, not them).
ToolContext build_tool_context_taking(json::object& body, const std::atomic<bool>* stop = nullptr);

// Codex name (and namespace) to upstream name.
std::string map_tool_name(const ToolContext& ctx, std::string_view name,
                          std::optional<std::string_view> ns);
// Upstream name back to the Codex tool; nullptr when the name is not in the catalogue.
const ToolMapping* tool_kind(const ToolContext& ctx, std::string_view upstream_name);

std::string flatten_tool_name(std::string_view ns, std::string_view name);
std::string sanitize_tool_name(std::optional<std::string_view> ns, std::string_view name,
                               std::size_t counter);
// First 8 bytes of SHA-256 as 16 lower-case hex digits.
std::string short_hash_hex(std::string_view text);

// A function tool's parameter schema: an object schema, cleaned for the upstream side.
json::object normalize_parameters(const json::value* parameters);
void sanitize_chat_schema(json::value& schema, bool top_level);

}  // namespace qiro::bridge
