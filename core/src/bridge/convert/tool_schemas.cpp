/*
 * Rewrites each tool's input_schema into a single object schema when its type is not the plain
 * string "object" or it carries allOf, anyOf or oneOf. merge_schema_properties gathers properties
 * and required names from the schema, from its allOf members (all their required names kept) and
 * from its anyOf and oneOf branches (properties merged, only names required by every branch kept).
 * It follows local "#/..." references through resolve_schema_ref. Every step draws on one
 * SchemaMergeWork budget shared by all tools of a request, and once that budget runs out each tool
 * still to be rewritten keeps only its top-level properties and required. Tools with several
 * alternatives get a note listing them in their description, and the names of the rewritten tools
 * are returned.
 */
#include "bridge/convert/tool_schemas.h"

#include "base/stop_flag.h"
#include "base/text.h"
#include "bridge/convert/json_ops.h"

#include <algorithm>
#include <string_view>

namespace qiro::bridge {
namespace {

// Put before the compact JSON of the alternatives in the description note.
constexpr std::string_view kNotePrefix =
    "The arguments must match exactly one of these shapes (JSON Schema): ";

// One new name costs one unit.
void add_required(SchemaMergeWork* work, SchemaAccumulator& acc, std::string_view name) {
  // With a budget, nothing is added once spend fails. required_set keeps the ordered list free of
  // duplicates, in order of first appearance.
  if (work != nullptr && !work->spend(1)) return;
  if (acc.required_set.emplace(name).second) acc.required.emplace_back(name);
}

// Comparing `s` with the stored schema (and with each alternative already collected under the
// name) and copying it costs about as many units as `s` has nodes, once per comparison.
void merge_property(SchemaMergeWork* work, json::object& props, std::string_view name,
                    const json::value& s) {
  // There is one comparison for a new name, one more against a stored value, and one per existing
  // anyOf alternative. A stored {"anyOf": [a, b]} thus charges 4 times the node count of s.
  json::value* stored = props.if_contains(name);
  if (work != nullptr) {
    std::size_t comparisons = 1;
    if (stored != nullptr) {
      if (const auto* o = stored->if_object(); o && o->size() == 1) {
        if (const auto* alts = o->if_contains("anyOf"); alts && alts->is_array()) {
          comparisons += alts->get_array().size();
        }
      }
      ++comparisons;
    }
    work->spend_on_nodes(s, comparisons);
    // When the budget runs out here the property is dropped, not merged.
    if (work->exhausted()) return;
  }
  if (stored == nullptr) {
    props.emplace(name, s);
    return;
  }
  // Differing definitions of one name become an anyOf. Any stored object whose only key is anyOf,
  // from an earlier merge or from the input, collects distinct alternatives. Otherwise the stored
  // schema and s are wrapped together: {"type":"string"} then {"type":"number"} gives
  // {"anyOf":[string schema, number schema]}.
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

// A string type decides alone, and a type array needs "object" among its entries. Without a usable
// type, the branch is merged when it has object-like keys. resolve_schema_ref only hands back
// objects, which the unchecked get_object relies on.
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

// Each branch is merged into its own accumulator, whose properties are then merged into acc. The
// result holds the union of properties, while required keeps only names every branch requires:
// [a,b] and [b,c] leave [b]. A branch that does not resolve or is not object-like empties that
// list. Narrowing costs one unit per name still common.
void merge_alternatives(SchemaMergeWork& work, SchemaAccumulator& acc, const json::value& root,
                        const json::array& branches, int depth) {
  std::vector<std::string> common;
  bool first = true;
  for (const auto& branch : branches) {
    if (work.exhausted()) return;
    SchemaAccumulator b{json::object(acc.properties.storage()), {}, {}};
    const json::value* resolved = resolve_schema_ref(work, root, branch, 0);
    if (resolved != nullptr && should_merge_branch(*resolved)) {
      merge_schema_properties(work, b, root, *resolved, depth + 1);
    }
    for (const auto& kv : b.properties) merge_property(&work, acc.properties, kv.key(), kv.value());
    if (first) {
      common = std::move(b.required);
      first = false;
    } else if (work.spend(common.size())) {
      std::erase_if(common, [&](const std::string& n) { return !b.required_set.contains(n); });
    }
  }
  for (const auto& n : common) add_required(&work, acc, n);
}

// The accumulator of a schema's own top-level "properties" and "required", without following
// any combination: the form a schema takes once the request's budget is spent. Linear in the
// schema's size.
SchemaAccumulator top_level_only(const json::object& schema) {
  SchemaAccumulator acc{json::object(schema.storage()), {}, {}};
  // Passing no budget makes merge_property and add_required free, so this still works after the
  // budget has run out.
  if (const auto* props = schema.if_contains("properties"); props && props->is_object()) {
    for (const auto& kv : props->get_object()) {
      merge_property(nullptr, acc.properties, kv.key(), kv.value());
    }
  }
  if (const auto* req = schema.if_contains("required"); req && req->is_array()) {
    for (const auto& e : req->get_array()) {
      if (e.is_string()) add_required(nullptr, acc, e.get_string());
    }
  }
  return acc;
}

// A schema is left alone only when its type is exactly the string "object" and it has no
// combinator. A missing type or a type array also triggers a rewrite.
bool needs_rewrite(const json::object& schema) {
  if (schema.contains("allOf") || schema.contains("anyOf") || schema.contains("oneOf")) return true;
  const json::value* type = schema.if_contains("type");
  return type == nullptr || !type->is_string() || type->get_string() != "object";
}

// Only an anyOf or oneOf with at least two entries gives a note, with anyOf checked first. Compact
// JSON over kMaxAlternativesNoteBytes is cut by cut_utf8 and gets a fixed three-byte suffix.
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

// Copies every key except the combinators, properties, required and type, then sets type to object
// and writes the merged results. properties is written even when empty if the old schema had it;
// required is written only when non-empty.
json::object rewritten_schema(SchemaMergeWork& work, const json::object& old,
                              const json::value& old_value) {
  SchemaAccumulator acc{json::object(old.storage()), {}, {}};
  if (!work.exhausted()) merge_schema_properties(work, acc, old_value, old_value, 0);
  // A merge cut short by the budget would be an arbitrary part of the schema: none at all.
  if (work.exhausted()) acc = top_level_only(old);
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

// The note is taken before the rewrite, because the rewrite drops anyOf and oneOf. A tool without
// a string name is reported as "?".
void rewrite_tool(SchemaMergeWork& work, json::object& tool, std::vector<std::string>& names) {
  json::value* schema = tool.if_contains("input_schema");
  if (schema == nullptr || !schema->is_object() || !needs_rewrite(schema->get_object())) return;
  auto note = alternatives_note(schema->get_object());
  json::object fresh = rewritten_schema(work, schema->get_object(), *schema);
  *schema = std::move(fresh);
  if (note) {
    std::string description;
    if (auto d = string_member(tool, "description"); d && !is_blank(*d)) {
      // The note follows the description after a blank line, with the description's trailing
      // whitespace removed.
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

// Failure sticks: asking for more than is left, even once, zeroes the budget and makes every later
// spend fail. That is how exhausted tells that a result may be partial.
bool SchemaMergeWork::spend(std::size_t units) {
  if (exhausted_ || units > left_) {
    exhausted_ = true;
    left_ = 0;
    return false;
  }
  left_ -= units;
  return true;
}

// Charges times units per node of v, with 0 taken as 1, so 10 nodes at times 3 spend 30 units.
// Children are counted before they are pushed, and the walk stops once the count passes
// left_/times. In that case the whole budget is spent and the returned count is only partial.
std::size_t SchemaMergeWork::spend_on_nodes(const json::value& v, std::size_t times) {
  times = std::max<std::size_t>(times, 1);
  if (exhausted_) return 0;
  // Nodes are counted before they are visited, so the walk never goes past the budget.
  const std::size_t limit = left_ / times;
  std::size_t nodes = 1;
  std::vector<const json::value*> pending{&v};
  while (!pending.empty() && nodes <= limit) {
    const json::value* cur = pending.back();
    pending.pop_back();
    if (const auto* a = cur->if_array()) {
      nodes += a->size();
      if (nodes > limit) break;
      for (const auto& e : *a) pending.push_back(&e);
    } else if (const auto* o = cur->if_object()) {
      nodes += o->size();
      if (nodes > limit) break;
      for (const auto& kv : *o) pending.push_back(&kv.value());
    }
  }
  if (nodes > limit) {
    spend(left_ + 1);
    return nodes;
  }
  spend(nodes * times);
  return nodes;
}

// Refuses a schema already on the current path, compared by address, not by value. Each successful
// enter must be paired with one leave.
bool SchemaMergeWork::enter(const json::value* schema) {
  if (std::find(path_.begin(), path_.end(), schema) != path_.end()) return false;
  path_.push_back(schema);
  return true;
}

void SchemaMergeWork::leave() {
  if (!path_.empty()) path_.pop_back();
}

// Cached answers hold only for the root they were recorded under, and a different root misses. The
// returned pointer is never null, but the target it points to may be null for a reference that led
// nowhere.
const json::value* const* SchemaMergeWork::known_reference(const json::value* root,
                                                           std::string_view ref) const {
  if (root != references_root_) return nullptr;
  auto it = references_.find(ref);
  return it == references_.end() ? nullptr : &it->second;
}

// A new root drops the whole cache, and emplace keeps the first answer stored for a reference.
void SchemaMergeWork::remember_reference(const json::value* root, std::string_view ref,
                                         const json::value* target) {
  if (root != references_root_) {
    references_.clear();
    references_root_ = root;
  }
  references_.emplace(ref, target);
}

// Each visit costs 4 units up front. The merge stops beyond kMaxSchemaMergeDepth, on a non-object,
// or when that charge fails.
void merge_schema_properties(SchemaMergeWork& work, SchemaAccumulator& acc, const json::value& root,
                             const json::value& schema, int depth) {
  if (depth > kMaxSchemaMergeDepth || !schema.is_object() || !work.spend(4)) return;
  // A schema met again on its own path (a self-reference) adds nothing the first visit does
  // not; expanding it again would only multiply the work.
  if (!work.enter(&schema)) return;
  const auto& o = schema.get_object();
  if (const auto* props = o.if_contains("properties"); props && props->is_object()) {
    for (const auto& kv : props->get_object()) {
      merge_property(&work, acc.properties, kv.key(), kv.value());
    }
  }
  if (const auto* req = o.if_contains("required"); req && req->is_array()) {
    for (const auto& e : req->get_array()) {
      if (e.is_string()) add_required(&work, acc, e.get_string());
    }
  }
  // allOf members merge straight into acc, so all their required names count. Each member first
  // goes through resolve_schema_ref, so a $ref member is replaced by its target.
  if (const auto* all = o.if_contains("allOf"); all && all->is_array()) {
    for (const auto& e : all->get_array()) {
      if (work.exhausted()) break;
      if (const auto* r = resolve_schema_ref(work, root, e, 0)) {
        merge_schema_properties(work, acc, root, *r, depth + 1);
      }
    }
  }
  // anyOf and oneOf branches get the current depth, and merge_alternatives adds one when it merges
  // each branch.
  for (auto key : {"anyOf", "oneOf"}) {
    if (const auto* alts = o.if_contains(key); alts && alts->is_array()) {
      merge_alternatives(work, acc, root, alts->get_array(), depth);
    }
  }
  work.leave();
}

namespace {

// The value a "#/..." reference names inside the root, the reference itself not followed
// further; nothing when it names no member.
const json::value* follow_reference(SchemaMergeWork& work, const json::value& root,
                                    std::string_view ref) {
  // Each step copies the reference's segments: a long reference costs more.
  if (!work.spend(2 + ref.size() / 16)) return nullptr;
  // Segments are unescaped as in JSON Pointer, ~1 before ~0, so "~01" becomes "~1" and not "/".
  // Each segment is only looked up as an object key, so array indexes are not followed and
  // "#/items/0" gives nothing.
  std::string_view rest = ref.substr(2);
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
  return cur;
}

}  // namespace

// A non-object gives null, and a schema without a $ref string is its own answer. Only local "#/"
// references are followed, through chains up to kMaxSchemaMergeDepth. At depth 0 the final target
// of the whole chain is cached per root, and a cache hit costs 2 units. A result is stored only
// while the budget holds, so an answer cut short is never reused.
const json::value* resolve_schema_ref(SchemaMergeWork& work, const json::value& root,
                                      const json::value& schema, int depth) {
  if (!schema.is_object()) return nullptr;
  auto ref = string_member(schema, "$ref");
  if (!ref) return &schema;
  if (depth > kMaxSchemaMergeDepth) return nullptr;
  if (ref->size() < 2 || !ref->starts_with("#/")) return nullptr;
  // The merge resolves each reference it meets from the start of its chain, so a reference met
  // again leads where it led the first time: that answer is kept.
  if (depth == 0) {
    if (const auto* known = work.known_reference(&root, *ref)) {
      return work.spend(2) ? *known : nullptr;
    }
    const json::value* target = follow_reference(work, root, *ref);
    if (target != nullptr) target = resolve_schema_ref(work, root, *target, 1);
    if (!work.exhausted()) work.remember_reference(&root, *ref, target);
    return target;
  }
  const json::value* target = follow_reference(work, root, *ref);
  return target == nullptr ? nullptr : resolve_schema_ref(work, root, *target, depth + 1);
}

// A single SchemaMergeWork spans all tools, so the budget is shared by the whole request. A
// missing or non-array tool list gives no names. The stop flag is checked between tools, so a
// stopped call returns the names rewritten so far.
std::vector<std::string> normalize_tool_schemas(json::object& request, std::size_t budget,
                                                const std::atomic<bool>* stop) {
  std::vector<std::string> names;
  SchemaMergeWork work(budget);
  auto* tools = request.if_contains("tools");
  if (tools == nullptr || !tools->is_array()) return names;
  // The merge budget bounds the merging, not the copies: a huge tool list still takes long.
  for (auto& t : tools->get_array()) {
    if (stop_requested(stop)) break;
    if (auto* tool = t.if_object()) rewrite_tool(work, *tool, names);
  }
  return names;
}

std::vector<std::string> normalize_tool_schemas(json::value& request, std::size_t budget) {
  if (auto* o = request.if_object()) return normalize_tool_schemas(*o, budget);
  return {};
}

// Lists tool names in order and skips entries without a string name, whereas rewrite_tool reports
// such tools as "?".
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
