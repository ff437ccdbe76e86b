/*
 * Builds the tool catalogue of one request: the upstream function definitions plus the maps
 * between Codex names and upstream names. Tools are collected first from "tools", then from
 * "additional_tools" and "tool_search_output" objects anywhere in "input", and repeats of a
 * (namespace, name) key are dropped. assign_names then picks one unique upstream name per entry,
 * and build_tool_list turns each entry into a definition with a cleaned parameter schema. The same
 * templates run on a const body, which is copied, or on a mutable one, whose tool members are
 * moved out. The name helpers also serve lookups made after the catalogue exists.
 */
#include "bridge/convert/tool_context.h"

#include "base/stop_flag.h"
#include "base/text.h"
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/json_ops.h"

#include <type_traits>
#include <vector>

namespace qiro::bridge {
namespace {

// A tool_search entry always takes this name, whatever its definition holds.
constexpr std::string_view kToolSearchName = "tool_search";
constexpr std::string_view kToolSearchDescription =
    "Search and load Codex tools, plugins, connectors, and MCP namespaces for the current task.";
constexpr std::string_view kCustomInputDescription =
    "Raw string input for the original custom tool. Preserve formatting exactly and follow the "
    "original tool definition embedded in the description.";

struct ToolEntry {
  // The tool as the body gives it, read in place: the body outlives the catalogue's building,
  // and a copy of every tool (tens of MB in a huge tool list) would only be read once and freed.
  // A tool given by its bare name is made here and kept in `made`.
  const json::value* payload = nullptr;
  std::optional<json::value> made;
  // The same tool when the body gives it up: its definition takes it over instead of copying.
  json::value* taken = nullptr;
  // codex_name is the trimmed name the body gives. candidate is the preferred upstream name
  // ("ns__name" for namespace members), and assign_names may replace it.
  std::string codex_name;
  std::string candidate;
  // Set only for namespace members; it is part of the dedupe key and of the mappings.
  std::optional<std::string> ns;
  ToolKind kind = ToolKind::Function;

  // ToolSearch entries hold neither a payload nor a made value, and build_tool_list never calls
  // this for them.
  const json::value& tool() const { return made ? *made : *payload; }
};

// The first entry with a given (namespace, name) key wins. Since "tools" is collected before
// "input", a tool in both keeps its "tools" form. A plain tool named "tool_search" shares its key
// with the tool_search entry.
struct Collector {
  std::vector<ToolEntry> entries;
  std::set<ToolKey> seen;

  void add(ToolEntry e) {
    ToolKey key{e.ns, e.codex_name};
    if (!seen.insert(std::move(key)).second) return;
    entries.push_back(std::move(e));
  }
};

// The trimmed name of a tool: "function"."name" when "function" is an object holding "name",
// else the tool's own "name". Blank or non-string names give nothing.
std::optional<std::string> tool_name_of(const json::value& tool) {
  // A string "function"."name" overrides the top-level "name". If "function"."name" is present but
  // not a string, the tool has no name even when its top-level "name" is a string.
  const json::value* name = member(tool, "name");
  if (const auto* fn = member(tool, "function"); fn && fn->is_object()) {
    if (const auto* inner = member(*fn, "name")) name = inner;
  }
  auto s = string_view_of(name);
  if (!s) return std::nullopt;
  std::string_view t = trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A tool of the body: `json::value` when the body gives its tools up to the catalogue, else
// `const json::value`.
template <typename Tool>
constexpr bool kTaken = !std::is_const_v<Tool>;

template <typename Tool>
void map_namespace(Tool& group, Collector& out) {
  // The group needs a non-blank trimmed name. "children" is read only when "tools" is absent, so a
  // non-array "tools" ends the group.
  auto group_name = string_member(group, "name");
  if (!group_name) return;
  std::string ns(trim_unicode(*group_name));
  if (ns.empty()) return;
  Tool* members = member(group, "tools");
  if (members == nullptr) members = member(group, "children");
  if (members == nullptr || !members->is_array()) return;
  for (Tool& m : members->get_array()) {
    // Only object members of type "function" become entries; each one is flattened under the
    // group's name, for example group "a" and tool "x" give candidate "a__x".
    if (!m.is_object() || !json_type_is(m, "function")) continue;
    auto name = tool_name_of(m);
    if (!name) continue;
    ToolEntry e;
    e.payload = &m;
    if constexpr (kTaken<Tool>) e.taken = &m;
    e.candidate = flatten_tool_name(ns, *name);
    e.codex_name = std::move(*name);
    e.ns = ns;
    e.kind = ToolKind::NamespaceFunction;
    out.add(std::move(e));
  }
}

template <typename Tool>
void map_codex_tool(Tool& raw, Collector& out) {
  std::optional<json::value> made;
  // A bare string becomes a custom tool named by that string; tool_name_of trims it below.
  if (const auto* s = raw.if_string()) made = json::object{{"type", "custom"}, {"name", *s}};
  if (!made && !raw.is_object()) return;
  const json::value& tool = made ? *made : raw;
  auto type = string_member(tool, "type");
  if (!type) return;
  if (*type == "namespace") {
    map_namespace(raw, out);
    return;
  }
  if (*type == "tool_search") {
    ToolEntry e;
    e.codex_name = std::string(kToolSearchName);
    e.candidate = e.codex_name;
    e.kind = ToolKind::ToolSearch;
    out.add(std::move(e));
    return;
  }
  // Types other than namespace, tool_search, function and custom are ignored.
  if (*type != "function" && *type != "custom") return;
  auto name = tool_name_of(tool);
  if (!name) return;
  ToolEntry e;
  e.kind = *type == "function" ? ToolKind::Function : ToolKind::Custom;
  e.candidate = *name;
  e.codex_name = std::move(*name);
  // A made tool is owned by the entry. A body tool is pointed at, and it is marked for taking only
  // when the body is mutable.
  if (made) {
    e.made = std::move(made);
  } else {
    e.payload = &raw;
    if constexpr (kTaken<Tool>) e.taken = &raw;
  }
  out.add(std::move(e));
}

// Walks the whole input up to kMaxJsonWalkDepth and maps the "tools" of every matching object. It
// keeps descending into every member, including those tools arrays, so deeper matches are
// collected too and the Collector drops repeats. These tools are const and so always copied.
void collect_dynamic_tools(const json::value& v, Collector& out, std::size_t depth) {
  if (depth >= kMaxJsonWalkDepth) return;
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a) collect_dynamic_tools(e, out, depth + 1);
    return;
  }
  const auto* o = v.if_object();
  if (o == nullptr) return;
  auto type = string_member(v, "type");
  if (type && (*type == "additional_tools" || *type == "tool_search_output")) {
    if (const auto* tools = o->if_contains("tools"); tools && tools->is_array()) {
      for (const auto& t : tools->get_array()) map_codex_tool(t, out);
    }
  }
  for (const auto& kv : *o) collect_dynamic_tools(kv.value(), out, depth + 1);
}

// A fixed schema with a required string "query" and an optional integer "limit".
json::object tool_search_definition(const std::string& name) {
  json::object params;
  params["type"] = "object";
  params["properties"] = json::object{
      {"query", json::object{{"type", "string"},
                             {"description", "Search query for tools or connectors to load."}}},
      {"limit", json::object{{"type", "integer"},
                             {"description", "Maximum number of tool groups to return."}}}};
  params["required"] = json::array{"query"};
  json::object fn;
  fn["name"] = name;
  fn["description"] = kToolSearchDescription;
  fn["parameters"] = std::move(params);
  return json::object{{"type", "function"}, {"function", std::move(fn)}};
}

// The whole custom tool is written canonically into a fenced JSON block in the description. The
// upstream model then passes its raw input through the single required string "input".
json::object custom_wrapper_definition(const std::string& name, const json::value& payload) {
  std::string description = "Original tool definition:\n```json\n";
  write_canonical_json(payload, description);
  description += "\n```";
  json::object params;
  params["type"] = "object";
  params["properties"] = json::object{
      {"input", json::object{{"type", "string"}, {"description", kCustomInputDescription}}}};
  params["required"] = json::array{"input"};
  json::object fn;
  fn["name"] = name;
  fn["description"] = std::move(description);
  fn["parameters"] = std::move(params);
  return json::object{{"type", "function"}, {"function", std::move(fn)}};
}

// A member of the tool for its definition: taken over when the body gives the tool up, else
// copied.
json::value taken_or_copied(json::value& v) {
  return std::move(v);
}
json::value taken_or_copied(const json::value& v) {
  return v;
}

// The cleaned parameter schema from the tool's own "parameters" (`schema`), already the
// definition's.
json::object parameters_schema(json::value schema) {
  if (!schema.is_object())
    schema = json::object{{"type", "object"}, {"properties", json::object()}};
  sanitize_chat_schema(schema, true);
  return std::move(schema.get_object());
}

// The schema of `parameters` when it is an object, else nothing (the empty object schema).
template <typename Tool>
json::value own_parameters(Tool* parameters) {
  if (parameters == nullptr || !parameters->is_object()) return json::value();
  return taken_or_copied(*parameters);
}

template <typename Tool>
std::optional<json::object> function_definition(const std::string& name, Tool& payload) {
  if (!payload.is_object() || !json_type_is(payload, "function")) return std::nullopt;
  auto& p = payload.get_object();
  // Nested form: the "function" member is taken or copied whole, then its parameters are cleaned
  // and its name is set to the assigned one. The top-level "strict" is carried over only if the
  // inner object has none.
  if (auto* fn = p.if_contains("function")) {
    json::value copy = taken_or_copied(*fn);
    if (auto* inner = copy.if_object()) {
      set_member(*inner, "parameters",
                 parameters_schema(own_parameters(inner->if_contains("parameters"))));
      set_member(*inner, "name", json::string(name));
      if (const auto* strict = p.if_contains("strict"); strict && !inner->contains("strict")) {
        inner->emplace("strict", *strict);
      }
    }
    return json::object{{"type", "function"}, {"function", std::move(copy)}};
  }
  // Flat form: the definition is rebuilt from the name, a non-null description, the cleaned
  // parameters and "strict" when present.
  json::object fn;
  fn["name"] = name;
  if (auto* d = p.if_contains("description"); d && !d->is_null()) {
    fn["description"] = taken_or_copied(*d);
  }
  fn["parameters"] = parameters_schema(own_parameters(p.if_contains("parameters")));
  if (const auto* strict = p.if_contains("strict")) fn["strict"] = *strict;
  return json::object{{"type", "function"}, {"function", std::move(fn)}};
}

// Two passes. The first keeps a candidate as it is when it is non-blank, within
// kMaxUpstreamToolName, not already in `assigned`, and either unique among candidates or not
// namespaced. The rest get sanitize_tool_name with counters 0, 1, 2 and so on until a name is
// free. Example: a plain tool "a__x" and tool "x" of namespace "a" both have candidate "a__x". The
// plain one keeps it and the namespaced one becomes "a__x__" plus a hash.
void assign_names(std::vector<ToolEntry>& entries, std::vector<std::string>& names,
                  std::set<std::string>& assigned) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& e : entries) ++counts[e.candidate];
  names.assign(entries.size(), std::string());
  std::vector<bool> named(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& c = entries[i].candidate;
    if (trim_unicode(c).empty() || c.size() > kMaxUpstreamToolName) continue;
    if (counts[c] != 1 && entries[i].ns.has_value()) continue;
    if (!assigned.insert(c).second) continue;
    names[i] = c;
    named[i] = true;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (named[i]) continue;
    std::optional<std::string_view> ns;
    if (entries[i].ns) ns = *entries[i].ns;
    for (std::size_t counter = 0;; ++counter) {
      std::string n = sanitize_tool_name(ns, entries[i].codex_name, counter);
      if (assigned.insert(n).second) {
        names[i] = std::move(n);
        break;
      }
    }
  }
}

// Each definition copies and cleans the tool's parameter schema: with a huge tool list that is
// the bulk of the catalogue's work, so the stop is looked at before every one.
void build_tool_list(std::vector<ToolEntry>& entries, ToolContext& ctx,
                     const std::atomic<bool>* stop) {
  // Every entry is named before any definition is built, so a later stop or a skipped definition
  // still leaves its name in ctx.assigned_names. A stop returns with only the definitions built so
  // far.
  std::vector<std::string> names;
  assign_names(entries, names, ctx.assigned_names);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (stop_requested(stop)) return;
    auto& e = entries[i];
    std::optional<json::object> def;
    switch (e.kind) {
      case ToolKind::ToolSearch:
        def = tool_search_definition(names[i]);
        break;
      case ToolKind::Custom:
        def = custom_wrapper_definition(names[i], e.tool());
        break;
      case ToolKind::Function:
      case ToolKind::NamespaceFunction:
        if (e.taken != nullptr) {
          def = function_definition(names[i], *e.taken);
          // The rest of the tool goes now, between two looks at the stop, not with the body.
          *e.taken = nullptr;
        } else {
          def = function_definition(names[i], e.tool());
        }
        break;
    }
    if (!def) continue;
    // Both maps are written only for entries that produced a definition.
    ctx.by_codex_key[ToolKey{e.ns, e.codex_name}] = names[i];
    ctx.by_upstream_name[names[i]] = ToolMapping{e.codex_name, e.ns, e.kind};
    ctx.tools.emplace_back(std::move(*def));
  }
}

// Sub-schema members whose every member value is a schema.
constexpr std::string_view kSchemaMaps[] = {
    "properties", "$defs", "definitions", "patternProperties", "dependentSchemas", "dependencies"};
// Each of these members holds one schema, or an array of schemas, which sanitize_nested walks
// element by element.
constexpr std::string_view kSchemaSingles[] = {"items",
                                               "additionalItems",
                                               "contains",
                                               "propertyNames",
                                               "additionalProperties",
                                               "unevaluatedItems",
                                               "unevaluatedProperties",
                                               "contentSchema",
                                               "not",
                                               "if",
                                               "then",
                                               "else"};
// Each of these members holds an array of schemas.
constexpr std::string_view kSchemaLists[] = {"prefixItems", "allOf", "anyOf", "oneOf"};

void sanitize_schema_at(json::value& schema, bool top_level, std::size_t depth);

// Scalars, such as boolean schemas, are left untouched, and nested objects are cleaned as
// non-top-level schemas.
void sanitize_nested(json::value& v, std::size_t depth) {
  if (depth >= kMaxJsonWalkDepth) return;
  if (auto* a = v.if_array()) {
    for (auto& e : *a) sanitize_nested(e, depth + 1);
  } else if (v.is_object()) {
    sanitize_schema_at(v, false, depth + 1);
  }
}

// Drops "encrypted" at every level and forces a top-level "type" of "object" (a top-level
// {"type":"string"} becomes an object schema). It replaces a non-array "required" with [], and
// adds an empty "required" when none exists and additionalProperties is false. Then it recurses
// into every sub-schema member.
void sanitize_schema_at(json::value& schema, bool top_level, std::size_t depth) {
  auto* o = schema.if_object();
  if (o == nullptr || depth >= kMaxJsonWalkDepth) return;
  o->stable_erase("encrypted");
  if (top_level && !json_type_is(schema, "object")) set_member(*o, "type", "object");
  if (const auto* req = o->if_contains("required")) {
    if (!req->is_array()) set_member(*o, "required", json::array());
  } else if (const auto* ap = o->if_contains("additionalProperties");
             ap && ap->is_bool() && !ap->get_bool()) {
    o->emplace("required", json::array());
  }
  for (auto key : kSchemaMaps) {
    if (auto* m = o->if_contains(key); m && m->is_object()) {
      for (auto& kv : m->get_object()) sanitize_nested(kv.value(), depth + 1);
    }
  }
  for (auto key : kSchemaSingles) {
    if (auto* m = o->if_contains(key)) sanitize_nested(*m, depth + 1);
  }
  for (auto key : kSchemaLists) {
    if (auto* m = o->if_contains(key); m && m->is_array()) {
      for (auto& e : m->get_array()) sanitize_nested(e, depth + 1);
    }
  }
}

// Length of the UTF-8 character starting at s[i] (input is valid UTF-8).
std::size_t char_len(std::string_view s, std::size_t i) {
  // The lead byte decides the length: below 0x80 gives 1, 110xxxxx gives 2, 1110xxxx gives 3, and
  // anything else gives 4. The result is clamped to the bytes left.
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// Only ASCII letters, digits, '-' and '_' are kept in sanitized names.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// `Body` is `json::object` when the body gives its "tools" up to the definitions, else
// `const json::object`. The tools found in "input" are always copied: the conversion still
// reads them there.
template <typename Body>
ToolContext catalogue(Body& body, const std::atomic<bool>* stop) {
  // A stop while reading "tools" returns an empty catalogue. The "input" is always read through a
  // const pointer, so its tools are copied even when "tools" are taken. Only top-level input items
  // are checked for compaction_trigger.
  ToolContext ctx;
  Collector collector;
  if (auto* tools = body.if_contains("tools"); tools && tools->is_array()) {
    for (auto& t : tools->get_array()) {
      if (stop_requested(stop)) return ctx;
      map_codex_tool(t, collector);
    }
  }
  const json::value* input = member(body, "input");
  if (input != nullptr) collect_dynamic_tools(*input, collector, 0);
  build_tool_list(collector.entries, ctx, stop);
  if (input != nullptr && input->is_array()) {
    for (const auto& item : input->get_array()) {
      if (json_type_is(item, "compaction_trigger")) {
        ctx.compaction = true;
        break;
      }
    }
  }
  return ctx;
}

}  // namespace

// A body that is not an object gives an empty catalogue.
ToolContext build_tool_context(const json::value& body) {
  if (const auto* o = body.if_object()) return build_tool_context(*o);
  return ToolContext();
}

ToolContext build_tool_context(const json::object& body, const std::atomic<bool>* stop) {
  return catalogue(body, stop);
}

// Body deduces as a mutable json::object here, so the definitions move the tools' members out of
// "tools".
ToolContext build_tool_context_taking(json::object& body, const std::atomic<bool>* stop) {
  return catalogue(body, stop);
}

// The first 16 characters of sha256_hex of the text.
std::string short_hash_hex(std::string_view text) {
  return sha256_hex(text).substr(0, 16);
}

// For example, namespace "a" and name "b" give "a__b". A longer result is cut by cut_utf8 to 46
// and followed by "__" and the hash of the full uncut string, so long names that share their first
// part still differ.
std::string flatten_tool_name(std::string_view ns, std::string_view name) {
  std::string full;
  full.reserve(ns.size() + 2 + name.size());
  full.append(ns).append("__").append(name);
  if (full.size() <= kMaxUpstreamToolName) return full;
  std::string out(cut_utf8(full, 46));
  out += "__";
  out += short_hash_hex(full);
  return out;
}

// The hash input prefixes the namespace length, so namespace "a:b" with name "c" ("3:a:b:c") and
// namespace "a" with name "b:c" ("1:a:b:c") hash differently. A nonzero counter adds "_counter"
// after the hash.
std::string sanitize_tool_name(std::optional<std::string_view> ns, std::string_view name,
                               std::size_t counter) {
  std::string base;
  std::string hash_input;
  if (ns) {
    base.append(*ns).append("__").append(name);
    hash_input = std::to_string(ns->size());
    hash_input.append(":").append(*ns).append(":").append(name);
  } else {
    base = std::string(name);
    hash_input = "none::";
    hash_input.append(name);
  }
  std::string suffix = "__" + short_hash_hex(hash_input);
  if (counter != 0) suffix += "_" + std::to_string(counter);
  std::size_t budget =
      suffix.size() > kMaxUpstreamToolName ? 0 : kMaxUpstreamToolName - suffix.size();
  std::string out;
  // Each UTF-8 character adds exactly one output character, and every character that is non-ASCII
  // or not allowed becomes '_'. For example, "hé llo" gives "h__llo", within the budget left by
  // the suffix.
  for (std::size_t i = 0; i < base.size() && out.size() < budget;) {
    std::size_t n = char_len(base, i);
    out.push_back(n == 1 && is_name_char(base[i]) ? base[i] : '_');
    i += n;
  }
  // A name with nothing left before the suffix becomes "t", but only while the suffix itself is
  // shorter than the limit.
  if (out.empty() && suffix.size() < kMaxUpstreamToolName) out = "t";
  return out + suffix;
}

// A blank namespace counts as none. A blank name gives "ns__" with a namespace, else the name
// unchanged. The catalogue is searched by (trimmed namespace, trimmed name). On a miss, the name
// is flattened under the namespace, or sanitized with counter 0 when it is over the limit, or
// otherwise returned as given, untrimmed.
std::string map_tool_name(const ToolContext& ctx, std::string_view name,
                          std::optional<std::string_view> ns) {
  std::optional<std::string_view> space;
  if (ns) {
    std::string_view t = trim_unicode(*ns);
    if (!t.empty()) space = t;
  }
  std::string_view t = trim_unicode(name);
  if (t.empty()) return space ? flatten_tool_name(*space, "") : std::string(name);
  ToolKey key{space ? std::optional<std::string>(std::string(*space)) : std::nullopt,
              std::string(t)};
  if (auto it = ctx.by_codex_key.find(key); it != ctx.by_codex_key.end()) return it->second;
  if (space) return flatten_tool_name(*space, t);
  if (t.size() > kMaxUpstreamToolName) return sanitize_tool_name(std::nullopt, t, 0);
  return std::string(name);
}

// Points into ctx.by_upstream_name; nullptr for a name the catalogue does not know.
const ToolMapping* tool_kind(const ToolContext& ctx, std::string_view upstream_name) {
  auto it = ctx.by_upstream_name.find(std::string(upstream_name));
  return it == ctx.by_upstream_name.end() ? nullptr : &it->second;
}

// A const pointer here, so the schema is copied; an absent or non-object schema gives the empty
// object schema.
json::object normalize_parameters(const json::value* parameters) {
  return parameters_schema(own_parameters(parameters));
}

void sanitize_chat_schema(json::value& schema, bool top_level) {
  sanitize_schema_at(schema, top_level, 0);
}

}  // namespace qiro::bridge
