/*
 * Writes JSON as compact text, recursing through arrays and objects and emitting object members in
 * key order. Scalars go through the compact serializer unchanged, as do any values at the depth
 * limit.
 */
#include "bridge/convert/canonical_json.h"

#include "bridge/convert/json_ops.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace qiro::bridge {
namespace {

void write_value(const json::value& v, std::string& out, std::size_t depth) {
  // From this depth on, keys keep their stored order, but the output is still valid JSON.
  if (depth >= kMaxJsonWalkDepth) {
    // Deeper than any parsed input can be: written compact as it stands.
    append_compact_json(out, v);
    return;
  }
  if (const auto* a = v.if_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : *a) {
      if (!first) out.push_back(',');
      first = false;
      write_value(e, out, depth + 1);
    }
    out.push_back(']');
    return;
  }
  if (const auto* o = v.if_object()) {
    // Sorting pointers to the members leaves the object itself untouched. string_view comparison
    // orders by char_traits, which compares bytes as unsigned values.
    std::vector<const json::key_value_pair*> members;
    members.reserve(o->size());
    for (const auto& kv : *o) members.push_back(&kv);
    std::sort(members.begin(), members.end(), [](const auto* x, const auto* y) {
      return std::string_view(x->key()) < std::string_view(y->key());
    });
    out.push_back('{');
    bool first = true;
    for (const auto* kv : members) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, kv->key());
      out.push_back(':');
      write_value(kv->value(), out, depth + 1);
    }
    out.push_back('}');
    return;
  }
  append_compact_json(out, v);
}

}  // namespace

void write_canonical_json(const json::value& value, std::string& out) {
  write_value(value, out, 0);
}

std::string canonical_json_string(const json::value& value) {
  std::string out;
  // The reserve only avoids early reallocations for small values.
  out.reserve(128);
  write_canonical_json(value, out);
  return out;
}

}  // namespace qiro::bridge
