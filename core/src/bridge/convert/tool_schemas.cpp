#include "bridge/convert/tool_schemas.h"

#include "base/text.h"
#include "bridge/convert/json_ops.h"

#include <algorithm>
#include <string_view>

namespace qiro::bridge {
namespace {

constexpr std::string_view kNotePrefix =
    "The arguments must match exactly one of these shapes (JSON Schema): ";

void add_required(std::vector<std::string>& list, std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

void merge_property(json::object& props, std::string_view name, const json::value& s) {
  json::value* stored = props.if_contains(name);
  if (stored == nullptr) {
    props.emplace(name, s);
    return;
  }
  if (*stored == s) return;
  if (auto* o = stored->if_object(); o && o->size() == 1 && o->contains("anyOf")) {
    if (auto* alts = (*o)["anyOf"].if_array()) {
      if (std::find(alts->begin(), alts->end(), s) == alts->end()) alts->emplace_back(s);
    }
    return;
  }
  json::array alts(props.storage());
  alts.emplace_back(std::move(*stored));
  alts.emplace_back(s);
  json::object wrapped(props.storage());
  wrapped["anyOf"] = std::move(alts);
  *stored = std::move(wrapped);
}

bool should_merge_branch(const json::value& branch) {
  const json::value* type = member(branch, "type");
  if (type != nullptr && type->is_string()) return type->get_string() == "object";
  if (type != nullptr && type->is_array()) {
    const auto& a = type->get_array();
    return std::any_of(a.begin(), a.end(), [](const json::value& e) {
      return e.is_string() && e.get_string() == "object";
    });
  }
  const auto& o = branch.get_object();
  return o.contains("properties") || o.contains("required") || o.contains("allOf") ||
         o.contains("anyOf") || o.contains("oneOf");
}

void merge_alternatives(SchemaAccumulator& acc, const json::value& root,
                        const json::array& branches, int depth) {
  std::vector<std::string> common;
  bool first = true;
  for (const auto& branch : branches) {
    SchemaAccumulator b{json::object(acc.properties.storage()), {}};
    const json::value* resolved = resolve_schema_ref(root, branch, 0);
    if (resolved != nullptr && should_merge_branch(*resolved)) {
      merge_schema_properties(b, root, *resolved, depth + 1);
    }
    for (const auto& kv : b.properties) merge_property(acc.properties, kv.key(), kv.value());
    if (first) {
      common = b.required;
      first = false;
    } else {
      std::erase_if(common, [&](const std::string& n) {
        return std::find(b.required.begin(), b.required.end(), n) == b.required.end();
      });
    }
  }
  for (const auto& n : common) add_required(acc.required, n);
}

bool needs_rewrite(const json::object& schema) {
  if (schema.contains("allOf") || schema.contains("anyOf") || schema.contains("oneOf")) return true;
  const json::value* type = schema.if_contains("type");
  return type == nullptr || !type->is_string() || type->get_string() != "object";
}

std::optional<std::string> alternatives_note(const json::object& schema) {
  for (auto key : {"anyOf", "oneOf"}) {
    const json::value* alts = schema.if_contains(key);
    if (alts == nullptr || !alts->is_array() || alts->get_array().size() <= 1) continue;
    std::string text = compact_json(*alts);
    if (text.size() > kMaxAlternativesNoteBytes) {
      text = std::string(cut_utf8(text, kMaxAlternativesNoteBytes)) + "\xE2\x80\xA6";
    }
    return std::string(kNotePrefix) + text;
  }
  return std::nullopt;
}

json::object rewritten_schema(const json::object& old, const json::value& old_value) {
  SchemaAccumulator acc{json::object(old.storage()), {}};
  merge_schema_properties(acc, old_value, old_value, 0);
  json::object out(old.storage());
  for (const auto& kv : old) {
    std::string_view k = kv.key();
    if (k == "allOf" || k == "anyOf" || k == "oneOf" || k == "properties" || k == "required" ||
        k == "type") {
      continue;
    }
    out.emplace(k, kv.value());
  }
  out["type"] = "object";
  if (!acc.properties.empty() || old.contains("properties")) {
    out["properties"] = std::move(acc.properties);
  }
  if (!acc.required.empty()) {
    json::array req(old.storage());
    for (const auto& n : acc.required) req.emplace_back(json::string(n, old.storage()));
    out["required"] = std::move(req);
  }
  return out;
}

void rewrite_tool(json::object& tool, std::vector<std::string>& names) {
  json::value* schema = tool.if_contains("input_schema");
  if (schema == nullptr || !schema->is_object() || !needs_rewrite(schema->get_object())) return;
  auto note = alternatives_note(schema->get_object());
  json::object fresh = rewritten_schema(schema->get_object(), *schema);
  *schema = std::move(fresh);
  if (note) {
    std::string description;
    if (auto d = string_member(tool, "description"); d && !is_blank(*d)) {
      description = std::string(trim_end_unicode(*d)) + "\n\n" + *note;
    } else {
      description = std::move(*note);
    }
    set_member(tool, "description", json::string(description, tool.storage()));
  }
  auto name = string_member(tool, "name");
  names.emplace_back(name ? std::string(*name) : std::string("?"));
}

}  // namespace

void merge_schema_properties(SchemaAccumulator& acc, const json::value& root,
                             const json::value& schema, int depth) {
  if (depth > kMaxSchemaMergeDepth || !schema.is_object()) return;
  const auto& o = schema.get_object();
  if (const auto* props = o.if_contains("properties"); props && props->is_object()) {
    for (const auto& kv : props->get_object()) merge_property(acc.properties, kv.key(), kv.value());
  }
  if (const auto* req = o.if_contains("required"); req && req->is_array()) {
    for (const auto& e : req->get_array()) {
      if (e.is_string()) add_required(acc.required, e.get_string());
    }
  }
  if (const auto* all = o.if_contains("allOf"); all && all->is_array()) {
    for (const auto& e : all->get_array()) {
      if (const auto* r = resolve_schema_ref(root, e, 0)) {
        merge_schema_properties(acc, root, *r, depth + 1);
      }
    }
  }
  for (auto key : {"anyOf", "oneOf"}) {
    if (const auto* alts = o.if_contains(key); alts && alts->is_array()) {
      merge_alternatives(acc, root, alts->get_array(), depth);
    }
  }
}

const json::value* resolve_schema_ref(const json::value& root, const json::value& schema,
                                      int depth) {
  if (!schema.is_object()) return nullptr;
  auto ref = string_member(schema, "$ref");
  if (!ref) return &schema;
  if (depth > kMaxSchemaMergeDepth) return nullptr;
  if (ref->size() < 2 || !ref->starts_with("#/")) return nullptr;
  std::string_view rest = ref->substr(2);
  const json::value* cur = &root;
  while (true) {
    auto slash = rest.find('/');
    std::string seg(rest.substr(0, slash));
    for (std::size_t p = 0; (p = seg.find("~1", p)) != std::string::npos;)
      seg.replace(p, 2, "/"), ++p;
    for (std::size_t p = 0; (p = seg.find("~0", p)) != std::string::npos;)
      seg.replace(p, 2, "~"), ++p;
    if (!cur->is_object()) return nullptr;
    cur = cur->get_object().if_contains(seg);
    if (cur == nullptr) return nullptr;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return resolve_schema_ref(root, *cur, depth + 1);
}

std::vector<std::string> normalize_tool_schemas(json::object& request) {
  std::vector<std::string> names;
  auto* tools = request.if_contains("tools");
  if (tools == nullptr || !tools->is_array()) return names;
  for (auto& t : tools->get_array()) {
    if (auto* tool = t.if_object()) rewrite_tool(*tool, names);
  }
  return names;
}

std::vector<std::string> normalize_tool_schemas(json::value& request) {
  if (auto* o = request.if_object()) return normalize_tool_schemas(*o);
  return {};
}

std::vector<std::string> tool_names(const json::object& request) {
  std::vector<std::string> names;
  const auto* tools = request.if_contains("tools");
  if (tools == nullptr || !tools->is_array()) return names;
  for (const auto& t : tools->get_array()) {
    if (auto n = string_member(t, "name")) names.emplace_back(*n);
  }
  return names;
}

std::vector<std::string> tool_names(const json::value& request) {
  if (const auto* o = request.if_object()) return tool_names(*o);
  return {};
}

}  // namespace qiro::bridge
