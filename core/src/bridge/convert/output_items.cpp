/*
 * Builds the Responses output items for tool calls and reasoning, and turns Anthropic thinking
 * blocks into and back out of the marker strings carried in a reasoning item's
 * "encrypted_content". build_tool_call_item looks the upstream name up in the ToolContext and
 * picks the function, custom or tool search shape. build_reasoning_item goes through
 * encode_thinking_marker, and both it and decode_thinking_marker accept exactly what
 * is_carriable_thinking_block accepts, so encoding and decoding share one rule. Every item is
 * allocated on the storage passed in.
 */
#include "bridge/convert/output_items.h"

#include "bridge/convert/base64url.h"
#include "bridge/convert/json_ops.h"
#include "bridge/convert/markers.h"

namespace qiro::bridge {
namespace {

bool non_empty_string_member(const json::value& v, std::string_view key) {
  auto s = string_member(v, key);
  return s && !s->empty();
}

// The input is the raw text as a JSON string, unless the text parses as JSON with a string member
// "input", in which case that inner string is used. For example, {"input":"ls"} gives "ls", plain
// ls (not JSON) stays "ls", and blank text gives "".
json::object custom_tool_call_item(std::string_view item_id, std::string_view status,
                                   std::string_view call_id, std::string_view name,
                                   std::string_view input_text, const json::storage_ptr& sp) {
  json::value input = json_string("", sp);
  if (!is_blank(input_text)) {
    input = json_string(input_text, sp);
    if (auto parsed = parse_embedded_json(input_text)) {
      if (auto inner = string_member(*parsed, "input")) input = json_string(*inner, sp);
    }
  }
  json::object item(sp);
  item["id"] = item_id;
  item["type"] = "custom_tool_call";
  item["status"] = status;
  item["call_id"] = call_id;
  item["name"] = name;
  item["input"] = std::move(input);
  return item;
}

// Arguments are the parsed value when the text is a JSON object. Any other text, including a JSON
// array or number, is wrapped as {"query": text}, and blank text gives {}. Unlike the other tool
// call items, no "id" is set.
json::object tool_search_call_item(std::string_view call_id, std::string_view status,
                                   std::string_view input_text, const json::storage_ptr& sp) {
  json::value args = json::object(sp);
  if (!is_blank(input_text)) {
    auto parsed = parse_embedded_json(input_text, sp);
    if (parsed && parsed->is_object()) {
      args = std::move(*parsed);
    } else {
      json::object q(sp);
      q["query"] = input_text;
      args = std::move(q);
    }
  }
  json::object item(sp);
  item["type"] = "tool_search_call";
  item["call_id"] = call_id;
  item["status"] = status;
  item["execution"] = "client";
  item["arguments"] = std::move(args);
  return item;
}

}  // namespace

// Both the encoder and the decoder test with this, so a marker is produced only for, and accepted
// only as, a block that carries a non-empty signature or data.
bool is_carriable_thinking_block(const json::value& block) {
  if (!block.is_object()) return false;
  auto type = string_member(block, "type");
  if (!type) return false;
  if (*type == "thinking") return non_empty_string_member(block, "signature");
  if (*type == "redacted_thinking") return non_empty_string_member(block, "data");
  return false;
}

std::optional<std::string> encode_thinking_marker(const json::value& block) {
  if (!is_carriable_thinking_block(block)) return std::nullopt;
  std::string out(kThinkingMarkerPrefix);
  // compact_json keeps the block's own member order, so decoding yields the members in the same
  // order.
  out += base64url_encode(compact_json(block));
  return out;
}

std::optional<json::value> decode_thinking_marker(std::string_view encrypted_content,
                                                  json::storage_ptr sp) {
  // Any other prefix, the compaction prefix included, is not a thinking marker.
  if (!encrypted_content.starts_with(kThinkingMarkerPrefix)) return std::nullopt;
  auto bytes = base64url_decode(encrypted_content.substr(kThinkingMarkerPrefix.size()));
  if (!bytes) return std::nullopt;
  // The payload is parsed and checked again, so bytes that decode to JSON that is not a carriable
  // block give nothing.
  auto block = parse_embedded_json(*bytes, std::move(sp));
  if (!block || !is_carriable_thinking_block(*block)) return std::nullopt;
  return block;
}

json::object build_function_call_item(std::string_view item_id, std::string_view status,
                                      std::string_view call_id, std::string_view name,
                                      std::string_view arguments, json::storage_ptr sp) {
  json::object item(sp);
  item["id"] = item_id;
  item["type"] = "function_call";
  item["status"] = status;
  item["call_id"] = call_id;
  item["name"] = name;
  item["arguments"] = arguments;
  return item;
}

// An upstream name missing from the catalogue passes through as a plain function call under that
// name. Custom and ToolSearch entries get their own item shapes. Function and NamespaceFunction
// entries become a function call under the Codex name, with "namespace" added when the mapping has
// a non-empty one.
json::object build_tool_call_item(std::string_view item_id, std::string_view status,
                                  std::string_view call_id, std::string_view upstream_name,
                                  std::string_view input_text, const ToolContext& ctx,
                                  json::storage_ptr sp) {
  const ToolMapping* m = tool_kind(ctx, upstream_name);
  if (m == nullptr) {
    return build_function_call_item(item_id, status, call_id, upstream_name, input_text, sp);
  }
  switch (m->kind) {
    case ToolKind::Custom:
      return custom_tool_call_item(item_id, status, call_id, m->codex_name, input_text, sp);
    case ToolKind::ToolSearch:
      return tool_search_call_item(call_id, status, input_text, sp);
    case ToolKind::Function:
    case ToolKind::NamespaceFunction:
      break;
  }
  json::object item =
      build_function_call_item(item_id, status, call_id, m->codex_name, input_text, sp);
  if (m->ns && !m->ns->empty()) item["namespace"] = *m->ns;
  return item;
}

// The summary holds one summary_text part with the visible thinking text when that text is
// non-empty. Redacted blocks and empty thinking give an empty summary, while the whole block still
// travels in encrypted_content.
std::optional<json::object> build_reasoning_item(std::string_view item_id, const json::value& block,
                                                 json::storage_ptr sp) {
  auto marker = encode_thinking_marker(block);
  if (!marker) return std::nullopt;
  json::array summary(sp);
  if (auto thinking = string_member(block, "thinking"); thinking && !thinking->empty()) {
    json::object part(sp);
    part["type"] = "summary_text";
    part["text"] = *thinking;
    summary.emplace_back(std::move(part));
  }
  json::object item(sp);
  item["id"] = item_id;
  item["type"] = "reasoning";
  item["summary"] = std::move(summary);
  item["encrypted_content"] = *marker;
  return item;
}

// Takes and returns args by value, so callers move arguments through without a copy. Only an
// empty-string "pages" is removed; non-empty or non-string values stay.
json::value fix_read_tool_args(std::string_view tool_name, json::value args) {
  if (tool_name != "Read") return args;
  if (auto* o = args.if_object()) {
    if (auto pages = string_member(args, "pages"); pages && pages->empty())
      o->stable_erase("pages");
  }
  return args;
}

}  // namespace qiro::bridge
