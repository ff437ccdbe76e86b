/*
 * Converts a Responses request body into an Anthropic Messages request. convert_request copies the
 * model and joins the instructions and system/developer texts into "system". InputConverter then
 * turns the input items into role-merged messages, which are repaired for tool_use/tool_result
 * pairing, stripped of empty messages, given a leading user turn and trimmed at the end. Thinking,
 * max_tokens and sampling are decided from the reasoning effort and the repaired history.
 * write_tools comes last and may switch thinking off again. The public overloads differ in whether
 * the body and tool definitions are copied or taken over, and in whether a stop flag is checked.
 */
#include "bridge/convert/request_conversion.h"

#include "base/stop_flag.h"
#include "base/text.h"
#include "bridge/convert/base64url.h"
#include "bridge/convert/cache_control.h"
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/content_parts.h"
#include "bridge/convert/json_ops.h"
#include "bridge/convert/markers.h"
#include "bridge/convert/output_items.h"
#include "bridge/convert/thinking_rules.h"
#include "bridge/convert/tool_schemas.h"

#include <limits>
#include <set>
#include <type_traits>

namespace qiro::bridge {
namespace {

// Written as max_tokens, and passed to decide_thinking, when the request has no usable
// max_output_tokens.
constexpr std::int64_t kDefaultMaxTokens = 32000;

// Used for a compaction item whose payload is not this bridge's marker or does not decode to valid
// UTF-8.
constexpr std::string_view kCompactionPlaceholder =
    "[earlier conversation was compacted; the summary is stored in a format this model cannot "
    "read]";
// Put in front of a decoded compaction summary, separated from it by one newline, in a user
// message.
constexpr std::string_view kSummaryPrefix =
    "Another language model started to solve this problem and produced a summary of its thinking "
    "process. You also have access to the state of the tools that were used by that language "
    "model. Use this to build on the work that has already been done and avoid duplicating work. "
    "Here is the summary produced by the other language model, use the information in this "
    "summary to assist with your own analysis:";
// Sent as a user message wherever the input has a compaction_trigger item.
constexpr std::string_view kCompactionPrompt =
    "You are performing a CONTEXT CHECKPOINT COMPACTION. Create a handoff summary for another LLM "
    "that will resume the task.\n\nInclude:\n- Current progress and key decisions made\n- "
    "Important context, constraints, or user preferences\n- What remains to be done (clear next "
    "steps)\n- Any critical data, examples, or references needed to continue\n\nBe concise, "
    "structured, and focused on helping the next LLM seamlessly continue the work.\n";

ProxyError invalid(std::string text) {
  return ProxyError::invalid_request(std::move(text));
}

std::string_view string_or_empty(const json::value& v, std::string_view key) {
  return string_member(v, key).value_or(std::string_view());
}

bool role_is(const json::value& message, std::string_view role) {
  auto r = string_member(message, "role");
  return r && *r == role;
}

// Returns null when the message has no content or its content is a string, and callers that insert
// blocks then start a new message instead.
json::array* content_array(json::value& message) {
  auto* c = member(message, "content");
  return c ? c->if_array() : nullptr;
}

// The content is always an array, so later blocks of the same role can be appended to it.
json::object make_message(std::string_view role, json::value block, const json::storage_ptr& sp) {
  json::object m(2, sp);
  m["role"] = role;
  json::array content(sp);
  content.emplace_back(std::move(block));
  m["content"] = std::move(content);
  return m;
}

// Items converted between two looks at the stop flag.
constexpr std::size_t kItemsBetweenStopChecks = 1024;

// Walks the input items once, in order, appending to messages_ so that consecutive blocks of one
// role merge into one message. It moves strings and values out of the items instead of copying
// them, so the input array is consumed, and each item is set to null once it has been converted.
// Tool results are inserted after the leading tool_result blocks of a user message, and thinking
// blocks after the leading thinking blocks of an assistant message.
class InputConverter {
 public:
  InputConverter(const ToolContext& ctx, json::storage_ptr sp, const std::atomic<bool>* stop)
      : ctx_(ctx), sp_(std::move(sp)), messages_(sp_), stop_(stop) {}

  Result<json::array, ProxyError> run(json::array& items) {
    std::size_t count = 0;
    for (auto& item : items) {
      // count is incremented before the test, so the flag is first read on the 1024th item, then
      // on the 2048th, and so on.
      if (++count % kItemsBetweenStopChecks == 0 && stop_requested(stop_)) {
        return ProxyError::transform(std::string(kConversionStopped));
      }
      // Non-object items, such as bare strings, are skipped without error.
      if (!item.is_object()) continue;
      std::optional<ProxyError> err = convert_item(item);
      if (err) return std::move(*err);
      // What is left of the item is not read again: on the heap its memory goes back now, to
      // be used for the messages that follow, instead of at the end.
      item = nullptr;
    }
    return std::move(messages_);
  }

 private:
  // Dispatches by "type", and an item whose type is missing or not listed is treated as a message.
  // Incomplete tool calls are dropped, so their outputs may later be removed as unpaired by
  // repair_tool_pairs. Only function_call can fail, on bad arguments.
  std::optional<ProxyError> convert_item(json::value& item) {
    std::string_view kind = string_or_empty(item, "type");
    bool incomplete = string_or_empty(item, "status") == "incomplete";
    if (kind == "function_call") {
      if (!incomplete) return function_call(item);
    } else if (kind == "custom_tool_call") {
      if (!incomplete) custom_tool_call(item);
    } else if (kind == "tool_search_call") {
      if (!incomplete) tool_search_call(item);
    } else if (kind == "function_call_output" || kind == "custom_tool_call_output" ||
               kind == "tool_search_output") {
      tool_output(item);
    } else if (kind == "reasoning") {
      reasoning(item);
    } else if (kind == "compaction" || kind == "compaction_summary" ||
               kind == "context_compaction") {
      compaction_summary(item);
    } else if (kind == "compaction_trigger") {
      append_message_block(messages_, "user", text_block(kCompactionPrompt, sp_));
    } else if (kind == "input_text") {
      if (auto t = string_member(item, "text"); t && !is_blank(*t)) {
        // member cannot be null here, because string_member just found a string under the same
        // key. The string is moved out of the item.
        append_message_block(messages_, "user", take_text_block(*member(item, "text")));
      }
    } else if (kind == "input_image") {
      if (auto b = convert_image_part(item, sp_)) {
        append_message_block(messages_, "user", std::move(*b));
      }
    } else {
      message_item(item);
    }
    return std::nullopt;
  }

  // Falls back to "id" when "call_id" is missing or not a string. With neither, the tool_use id is
  // empty, and pair_matches later rejects it.
  static std::string_view call_id_of(const json::value& item) {
    if (auto id = string_member(item, "call_id")) return *id;
    return string_or_empty(item, "id");
  }

  // A text block that takes over the client's string instead of copying it.
  json::object take_text_block(json::value& text) {
    json::object b(2, sp_);
    b["type"] = "text";
    b["text"] = std::move(text);
    return b;
  }

  json::object tool_use(std::string_view id, std::string_view name, json::value input) {
    json::object b(4, sp_);
    b["type"] = "tool_use";
    b["id"] = id;
    b["name"] = name;
    b["input"] = std::move(input);
    return b;
  }

  // Maps the Codex name and namespace to the upstream name. Blank arguments become {}. Any other
  // arguments must parse as a JSON object, or the whole conversion fails with an invalid-request
  // error naming the tool. fix_read_tool_args receives the Codex name, not the upstream one.
  std::optional<ProxyError> function_call(const json::value& item) {
    std::string_view name = string_or_empty(item, "name");
    std::optional<std::string_view> ns = string_member(item, "namespace");
    std::string upstream = map_tool_name(ctx_, name, ns);
    std::string_view args = string_or_empty(item, "arguments");
    json::value input = json::object(sp_);
    if (!is_blank(args)) {
      std::string error;
      auto parsed = parse_embedded_json(args, sp_, &error);
      if (!parsed) {
        return invalid("Invalid function_call arguments for '" + std::string(name) + "': " + error);
      }
      if (!parsed->is_object()) {
        return invalid("Function call arguments for '" + std::string(name) +
                       "' must be a JSON object");
      }
      input = fix_read_tool_args(name, std::move(*parsed));
    }
    append_message_block(messages_, "assistant",
                         tool_use(call_id_of(item), upstream, std::move(input)));
    return std::nullopt;
  }

  // The free-form input is wrapped as {"input": value}, which is the member custom_tool_call_item
  // unwraps when it builds an output item. A missing input becomes "".
  void custom_tool_call(json::value& item) {
    std::string upstream = map_tool_name(ctx_, string_or_empty(item, "name"), std::nullopt);
    json::object input(sp_);
    if (auto* v = member(item, "input")) {
      input["input"] = std::move(*v);
    } else {
      input["input"] = "";
    }
    append_message_block(messages_, "assistant",
                         tool_use(call_id_of(item), upstream, std::move(input)));
  }

  // Only object arguments are moved in; anything else gives {}. The tool name is always
  // "tool_search".
  void tool_search_call(json::value& item) {
    json::value input = json::object(sp_);
    if (auto* a = member(item, "arguments"); a && a->is_object()) input = std::move(*a);
    append_message_block(messages_, "assistant",
                         tool_use(call_id_of(item), "tool_search", std::move(input)));
  }

  // Turns one part of an array tool output into Messages blocks. A text part equal to
  // kToolResultErrorMarker sets is_error instead of adding text. Image and file parts that fail to
  // convert, and parts that convert_tool_result_content rejects, are kept as the text of their
  // canonical JSON.
  void add_output_part(json::value& part, json::array& blocks, bool& is_error) {
    auto type = string_member(part, "type");
    if (type && (*type == "input_text" || *type == "output_text")) {
      auto text = string_member(part, "text");
      if (!text) return;
      if (*text == kToolResultErrorMarker) {
        is_error = true;
      } else {
        blocks.emplace_back(take_text_block(*member(part, "text")));
      }
      return;
    }
    if (type && (*type == "input_image" || *type == "input_file")) {
      auto b =
          *type == "input_image" ? convert_image_part(part, sp_) : convert_input_file(part, sp_);
      blocks.emplace_back(b ? std::move(*b) : text_block(canonical_json_string(part), sp_));
      return;
    }
    if (auto r = convert_tool_result_content(part, sp_)) {
      for (auto& b : r->blocks) blocks.emplace_back(std::move(b));
      // is_error only ever turns on, so one erroring part marks the whole result as an error.
      is_error = is_error || r->is_error;
      return;
    }
    blocks.emplace_back(text_block(canonical_json_string(part), sp_));
  }

  // Chooses the content by the output's shape. No output gives the whole item as canonical JSON
  // text, an array is converted part by part, and a value accepted by convert_tool_result_content
  // gives its blocks. A string is moved in as it is, and anything else becomes its canonical JSON
  // text. tool_use_id comes from "call_id" only, unlike call_id_of.
  void tool_output(json::value& item) {
    json::value content(sp_);
    bool is_error = false;
    json::value* output = member(item, "output");
    if (output == nullptr) {
      content = json_string(canonical_json_string(item), sp_);
    } else if (auto* parts = output->if_array()) {
      json::array blocks(sp_);
      for (auto& part : *parts) add_output_part(part, blocks, is_error);
      content = std::move(blocks);
    } else if (auto r = convert_tool_result_content(*output, sp_)) {
      content = std::move(r->blocks);
      is_error = r->is_error;
    } else if (output->is_string()) {
      content = std::move(*output);
    } else {
      content = json_string(canonical_json_string(*output), sp_);
    }
    json::object block(4, sp_);
    block["type"] = "tool_result";
    block["tool_use_id"] = string_or_empty(item, "call_id");
    block["content"] = std::move(content);
    if (is_error) block["is_error"] = true;
    place_tool_result(std::move(block));
  }

  // Inserts after the tool_result blocks already at the front of the last user message, so results
  // stay ahead of other user content. For example, content [result A, text T] plus result B
  // becomes [A, B, T]. When the last message is not a user one, a new user message is started.
  void place_tool_result(json::object block) {
    if (!messages_.empty() && role_is(messages_.back(), "user")) {
      if (auto* c = content_array(messages_.back())) {
        auto pos = c->begin();
        while (pos != c->end() && json_type_is(*pos, "tool_result")) ++pos;
        c->insert(pos, json::value(std::move(block)));
        return;
      }
    }
    messages_.emplace_back(make_message("user", std::move(block), sp_));
  }

  // Only this bridge's thinking markers are replayed; other encrypted_content is ignored. The
  // block goes after the thinking blocks at the front of the last assistant message, or otherwise
  // starts or extends an assistant message.
  void reasoning(const json::value& item) {
    auto enc = string_member(item, "encrypted_content");
    if (!enc || enc->size() < kThinkingMarkerPrefix.size()) return;
    auto block = decode_thinking_marker(*enc, sp_);
    if (!block) return;
    if (!messages_.empty() && role_is(messages_.back(), "assistant")) {
      if (auto* c = content_array(messages_.back())) {
        auto pos = c->begin();
        while (pos != c->end() &&
               (json_type_is(*pos, "thinking") || json_type_is(*pos, "redacted_thinking"))) {
          ++pos;
        }
        c->insert(pos, std::move(*block));
        return;
      }
    }
    append_message_block(messages_, "assistant", std::move(*block));
  }

  // A compaction-prefixed marker whose payload decodes to valid UTF-8 becomes kSummaryPrefix, a
  // newline and the summary, in a user message. Any other non-empty encrypted_content gives
  // kCompactionPlaceholder, and empty or missing content adds nothing.
  void compaction_summary(const json::value& item) {
    auto enc = string_member(item, "encrypted_content");
    if (!enc || enc->empty()) return;
    std::optional<std::string> summary;
    if (enc->starts_with(kCompactionMarkerPrefix)) {
      summary = base64url_decode(enc->substr(kCompactionMarkerPrefix.size()));
      if (summary && !is_valid_utf8(*summary)) summary.reset();
    }
    if (!summary) {
      append_message_block(messages_, "user", text_block(kCompactionPlaceholder, sp_));
      return;
    }
    std::string text(kSummaryPrefix);
    text += "\n";
    text += *summary;
    append_message_block(messages_, "user", text_block(text, sp_));
  }

  // System and developer messages are skipped here because system_parts has already put their text
  // into "system". Any role other than assistant, a missing one included, becomes user. Non-blank
  // string content becomes one text block. In array content, parts of unknown type or with blank
  // text are dropped.
  void message_item(json::value& item) {
    std::string_view role = "user";
    if (auto r = string_member(item, "role")) {
      if (*r == "system" || *r == "developer") return;
      if (*r == "assistant") role = "assistant";
    }
    json::value* content = member(item, "content");
    if (content == nullptr) return;
    if (auto s = string_view_of(content)) {
      if (!is_blank(*s)) append_message_block(messages_, role, take_text_block(*content));
      return;
    }
    auto* parts = content->if_array();
    if (parts == nullptr) return;
    for (auto& part : *parts) {
      auto type = string_member(part, "type");
      if (!type) continue;
      std::optional<json::object> block;
      if (*type == "input_text" || *type == "output_text") {
        if (auto t = string_member(part, "text"); t && !is_blank(*t)) {
          block = take_text_block(*member(part, "text"));
        }
      } else if (*type == "refusal") {
        if (auto t = string_member(part, "refusal"); t && !is_blank(*t)) {
          block = take_text_block(*member(part, "refusal"));
        }
      } else if (*type == "input_image") {
        block = convert_image_part(part, sp_);
      } else if (*type == "input_file") {
        block = convert_input_file(part, sp_);
      }
      if (block) append_message_block(messages_, role, std::move(*block));
    }
  }

  const ToolContext& ctx_;
  json::storage_ptr sp_;
  json::array messages_;
  const std::atomic<bool>* stop_;
};

// Both an empty id and a repeated id fail, so pairing can only match one to one.
bool ids_unique_and_non_empty(const std::vector<std::string>& ids) {
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (id.empty() || !seen.insert(id).second) return false;
  }
  return true;
}

// True when both lists hold unique, non-empty ids and form the same set, checked as equal sizes
// plus every use being among the results. Order does not matter: uses [a,b] with results [b,a]
// give true, while [a] with [a,c] give false.
bool pair_matches(const std::vector<std::string>& uses, const std::vector<std::string>& results) {
  if (!ids_unique_and_non_empty(uses) || !ids_unique_and_non_empty(results)) return false;
  if (uses.size() != results.size()) return false;
  std::set<std::string_view> result_set(results.begin(), results.end());
  for (const auto& u : uses) {
    if (!result_set.count(u)) return false;
  }
  return true;
}

// System prompt parts: the instructions, then every system or developer message text.
std::vector<std::string_view> system_parts(const json::object& request) {
  // The views point into the request, so the request must outlive them. Instructions and string
  // contents are trimmed, and array contents contribute each text part through part_text, which
  // also trims and skips blanks.
  std::vector<std::string_view> parts;
  if (auto ins = string_member(request, "instructions")) {
    std::string_view t = trim_unicode(*ins);
    if (!t.empty()) parts.push_back(t);
  }
  const json::value* input = member(request, "input");
  if (input == nullptr || !input->is_array()) return parts;
  for (const auto& item : input->get_array()) {
    if (!role_is(item, "developer") && !role_is(item, "system")) continue;
    const json::value* content = member(item, "content");
    if (content == nullptr) continue;
    if (auto s = string_view_of(content)) {
      std::string_view t = trim_unicode(*s);
      if (!t.empty()) parts.push_back(t);
    } else if (const auto* a = content->if_array()) {
      for (const auto& p : *a) {
        if (auto t = part_text(p)) parts.push_back(*t);
      }
    }
  }
  return parts;
}

// Trailing white space of the final assistant text, which the upstream rejects.
void trim_final_assistant_text(json::array& messages) {
  if (messages.empty() || !role_is(messages.back(), "assistant")) return;
  auto* content = content_array(messages.back());
  if (content == nullptr || content->empty()) return;
  json::value& last = content->back();
  if (!json_type_is(last, "text")) return;
  auto text = string_member(last, "text");
  if (!text) return;
  // A text of white space only is removed altogether. For example, "done \n" becomes "done", while
  // " \n" drops the block and leaves drop_empty_content_messages to remove a message that is then
  // empty.
  std::string_view kept = trim_end_unicode(*text);
  if (kept.empty()) {
    content->pop_back();
  } else if (kept.size() != text->size()) {
    last.get_object()["text"] = json::string(kept, last.storage());
  }
}

// "max_output_tokens" when it is an integer of at least 1.
const json::value* usable_max_tokens(const json::object& request) {
  const json::value* v = member(request, "max_output_tokens");
  if (v == nullptr) return nullptr;
  if (v->is_int64() && v->get_int64() >= 1) return v;
  // The unsigned case covers values above the int64 range, which max_tokens_number then clamps.
  if (v->is_uint64() && v->get_uint64() >= 1) return v;
  return nullptr;
}

// Null means absent and gives the default. v otherwise comes from usable_max_tokens, so it is
// int64 or uint64. Unsigned values beyond the int64 maximum are clamped, so 2^63 becomes 2^63-1.
std::int64_t max_tokens_number(const json::value* v) {
  if (v == nullptr) return kDefaultMaxTokens;
  if (v->is_int64()) return v->get_int64();
  std::uint64_t u = v->get_uint64();
  return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(u);
}

// Values are copied whatever their type. Both call sites copy only when thinking ends up off.
void copy_sampling(const json::object& request, json::object& out) {
  for (auto key : {"temperature", "top_p"}) {
    if (const auto* v = member(request, key)) out[key] = *v;
  }
}

// Writes nothing for None or Enabled, because convert_request writes the enabled block with its
// budget itself. Adaptive adds "output_config" only when an effort was decided.
void write_thinking(const ThinkingOutcome& t, json::object& out, const json::storage_ptr& sp) {
  json::object thinking(sp);
  switch (t.mode) {
    case ThinkingMode::None:
    case ThinkingMode::Enabled:
      return;
    case ThinkingMode::Disabled:
      thinking["type"] = "disabled";
      out["thinking"] = std::move(thinking);
      return;
    case ThinkingMode::Adaptive:
      thinking["type"] = "adaptive";
      out["thinking"] = std::move(thinking);
      if (t.output_effort) {
        json::object cfg(sp);
        cfg["effort"] = *t.output_effort;
        out["output_config"] = std::move(cfg);
      }
      return;
  }
}

// The optional is compared with each string, so a missing "type" gives false.
bool takes_parallel_switch(const json::object& tool_choice) {
  auto type = string_member(tool_choice, "type");
  return type == "auto" || type == "any" || type == "tool";
}

// The Messages tools of the catalogue's definitions: `json::array` when they are handed over
// (their schemas move into the tools), else `const json::array` (copied).
template <typename Definitions>
std::optional<ProxyError> convert_definitions(Definitions& definitions, json::array& tools,
                                              const json::storage_ptr& sp,
                                              const std::atomic<bool>* stop) {
  for (auto& entry : definitions) {
    // Each definition holds a whole parameter schema.
    if (stop_requested(stop)) return ProxyError::transform(std::string(kConversionStopped));
    std::optional<json::object> def;
    if constexpr (std::is_const_v<Definitions>) {
      def = convert_tool_definition(entry, sp);
    } else {
      def = convert_tool_definition_taking(entry, sp);
      // The rest of it goes now, between two looks at the stop.
      entry = nullptr;
    }
    // A definition the converter rejects is left out of tools without an error.
    if (def) tools.emplace_back(std::move(*def));
  }
  return std::nullopt;
}

// Tools, tool choice and the parallel-call switch. Can turn thinking off. The definitions are
// taken from `handed_over` when given (the catalogue's own, emptied once converted), else copied
// from the catalogue.
std::optional<ProxyError> write_tools(const json::object& request, const ToolContext& ctx,
                                      json::array* handed_over, std::string_view model_id,
                                      bool& thinking_on, json::object& out,
                                      const json::storage_ptr& sp, const std::atomic<bool>* stop) {
  // A compaction request carries no tools, tool choice or parallel switch.
  if (ctx.compaction) return std::nullopt;
  json::array tools(sp);
  if (handed_over != nullptr) {
    if (auto err = convert_definitions(*handed_over, tools, sp, stop)) return err;
    // Each entry was already nulled during conversion, and clearing leaves the catalogue with no
    // definitions.
    handed_over->clear();
  } else if (auto err = convert_definitions(ctx.tools, tools, sp, stop)) {
    return err;
  }
  // With no tools, tool_choice and parallel_tool_calls are left out as well.
  if (tools.empty()) return std::nullopt;
  out["tools"] = std::move(tools);
  if (const auto* choice = member(request, "tool_choice")) {
    json::object mapped = map_tool_choice(*choice, ctx, sp);
    // A forcing choice with thinking on fails the request for models that require thinking. Other
    // models get thinking disabled, output_config removed and sampling copied, the same as when
    // thinking was off from the start. set_member replaces the thinking member already written in
    // place, keeping its position.
    if (is_forcing_tool_choice(mapped) && thinking_on) {
      if (classify_model(model_id).thinking_required) {
        return invalid(std::string(kForcedToolChoiceError));
      }
      json::object disabled(sp);
      disabled["type"] = "disabled";
      set_member(out, "thinking", std::move(disabled));
      out.stable_erase("output_config");
      copy_sampling(request, out);
      thinking_on = false;
    }
    out["tool_choice"] = std::move(mapped);
  }
  if (const auto* ptc = member(request, "parallel_tool_calls");
      ptc && ptc->is_bool() && !ptc->get_bool()) {
    // When parallel_tool_calls is false and there is no tool_choice, an auto choice is added to
    // carry the switch. A "none" choice is kept, but without the switch.
    if (!out.contains("tool_choice")) {
      json::object choice(sp);
      choice["type"] = "auto";
      out["tool_choice"] = std::move(choice);
    }
    // The Messages API takes the switch only on auto, any and tool choices, not on none.
    if (auto* choice = out["tool_choice"].if_object(); choice && takes_parallel_switch(*choice)) {
      choice->insert_or_assign("disable_parallel_tool_use", true);
    }
  }
  return std::nullopt;
}

}  // namespace

// A monotonic resource releases memory only when the resource itself is destroyed, so everything
// built on this storage lives until the last reference to it goes.
json::storage_ptr make_request_storage() {
  return json::make_shared_resource<json::monotonic_resource>();
}

// Merges into the last message when it has the same role and array content; otherwise a new
// message is made on the array's own storage.
void append_message_block(json::array& messages, std::string_view role, json::value block) {
  if (!messages.empty() && role_is(messages.back(), role)) {
    if (auto* c = content_array(messages.back())) {
      c->emplace_back(std::move(block));
      return;
    }
  }
  messages.emplace_back(make_message(role, std::move(block), messages.storage()));
}

// A block of the given type without a string id contributes an empty id, which pair_matches
// rejects.
std::vector<std::string> collect_block_ids(const json::value& message, std::string_view block_type,
                                           std::string_view field) {
  std::vector<std::string> ids;
  const json::value* content = member(message, "content");
  if (content == nullptr || !content->is_array()) return ids;
  for (const auto& b : content->get_array()) {
    if (!json_type_is(b, block_type)) continue;
    ids.emplace_back(string_member(b, field).value_or(std::string_view()));
  }
  return ids;
}

// Rebuilds the content on its own storage without any tool_result blocks. A message left empty is
// removed later by the callers that check message_has_content.
void drop_tool_results(json::value& message) {
  auto* content = content_array(message);
  if (content == nullptr) return;
  json::array kept(content->storage());
  kept.reserve(content->size());
  for (auto& b : *content) {
    if (!json_type_is(b, "tool_result")) kept.emplace_back(std::move(b));
  }
  *content = std::move(kept);
}

// Only an empty array counts as no content; missing or string content counts as present.
bool message_has_content(const json::value& message) {
  const json::value* content = member(message, "content");
  return content == nullptr || !content->is_array() || !content->get_array().empty();
}

void drop_empty_content_messages(json::array& messages) {
  json::array kept(messages.storage());
  kept.reserve(messages.size());
  for (auto& m : messages) {
    if (message_has_content(m)) kept.emplace_back(std::move(m));
  }
  messages = std::move(kept);
}

// Keeps an assistant message with tool_use blocks only when the next message is a user one whose
// tool_result ids form exactly the same set. If they differ, the assistant message is dropped and
// the user message keeps only its non-result blocks; with no user answer, the assistant message is
// dropped alone. Tool results anywhere else are stripped. Example: uses [a,b] followed by results
// [a] drop the assistant message and result a.
json::array repair_tool_pairs(json::array messages) {
  json::array out(messages.storage());
  out.reserve(messages.size());
  std::size_t j = 0;
  while (j < messages.size()) {
    json::value& m = messages[j];
    std::vector<std::string> uses;
    if (m.is_object() && role_is(m, "assistant")) uses = collect_block_ids(m, "tool_use", "id");
    if (uses.empty()) {
      if (role_is(m, "user")) drop_tool_results(m);
      if (message_has_content(m)) out.emplace_back(std::move(m));
      j += 1;
      continue;
    }
    bool has_answer = j + 1 < messages.size() && role_is(messages[j + 1], "user");
    std::vector<std::string> results;
    if (has_answer) results = collect_block_ids(messages[j + 1], "tool_result", "tool_use_id");
    if (pair_matches(uses, results)) {
      out.emplace_back(std::move(m));
      out.emplace_back(std::move(messages[j + 1]));
      j += 2;
    } else if (has_answer) {
      json::value& answer = messages[j + 1];
      drop_tool_results(answer);
      if (message_has_content(answer)) out.emplace_back(std::move(answer));
      j += 2;
    } else {
      j += 1;
    }
  }
  return out;
}

// Accepts text, input_text and output_text parts and returns the trimmed text, or nothing when it
// is blank.
std::optional<std::string_view> part_text(const json::value& part) {
  auto type = string_member(part, "type");
  if (!type || (*type != "text" && *type != "input_text" && *type != "output_text")) {
    return std::nullopt;
  }
  auto text = string_member(part, "text");
  if (!text) return std::nullopt;
  std::string_view t = trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The string "none" maps to none and "required" to any. Every other string, non-objects and
// objects of unknown kind give auto. Objects of kind function, custom or tool_search give a "tool"
// choice named with the mapped upstream name.
json::object map_tool_choice(const json::value& tool_choice, const ToolContext& ctx,
                             json::storage_ptr sp) {
  json::object out(sp);
  std::string_view type = "auto";
  std::optional<std::string> name;
  if (auto s = string_view_of(&tool_choice)) {
    if (*s == "none") type = "none";
    if (*s == "required") type = "any";
  } else if (tool_choice.is_object()) {
    std::string_view kind = string_or_empty(tool_choice, "type");
    std::string_view n = string_or_empty(tool_choice, "name");
    if (kind == "tool_search") {
      name = "tool_search";
    } else if (kind == "function") {
      name = map_tool_name(ctx, n, string_member(tool_choice, "namespace"));
    } else if (kind == "custom") {
      name = map_tool_name(ctx, n, std::nullopt);
    }
    if (name) type = "tool";
  }
  out["type"] = type;
  if (name) out["name"] = *name;
  return out;
}

Result<json::array, ProxyError> convert_input_items(json::array& items, const ToolContext& ctx,
                                                    json::storage_ptr sp,
                                                    const std::atomic<bool>* stop) {
  // The items are consumed, because InputConverter moves values out of them.
  return InputConverter(ctx, std::move(sp), stop).run(items);
}

namespace {

// The conversion of a body taken over; the definitions as write_tools takes them.
Result<json::object, ProxyError> convert_request(json::object&& req, const ToolContext& ctx,
                                                 json::array* handed_over, bool stream,
                                                 const std::atomic<bool>* stop) {
  // Everything is built on the body's own storage, so values moved out of the body stay on the
  // same storage.
  json::storage_ptr sp = req.storage();
  json::object out(sp);

  auto model = string_member(req, "model");
  if (model) out["model"] = *model;
  std::string_view model_id = model.value_or(std::string_view());

  // The parts are views into req, which stays alive for the rest of this function.
  auto parts = system_parts(req);
  if (!parts.empty()) {
    std::string system;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i != 0) system += "\n\n";
      system += parts[i];
    }
    out["system"] = system;
  }

  json::array messages(sp);
  json::value* input = req.if_contains("input");
  if (input != nullptr && input->is_array()) {
    auto converted = convert_input_items(input->get_array(), ctx, sp, stop);
    if (!converted.ok()) return converted.error();
    messages = std::move(converted).value();
  } else if (auto s = string_view_of(input); s && !is_blank(*s)) {
    messages.emplace_back(make_message("user", text_block(*s, sp), sp));
  }
  // The order matters. Pairs are repaired before empty messages are dropped, and the leading user
  // message comes after that. The final trim can empty the last message, which is why the drop and
  // the emptiness check run again.
  messages = repair_tool_pairs(std::move(messages));
  drop_empty_content_messages(messages);
  if (messages.empty()) return invalid(std::string(kEmptyMessagesError));
  // A conversation that starts with an assistant message gets a user message with kContinuingText
  // in front.
  if (!role_is(messages.front(), "user")) {
    messages.insert(messages.begin(), make_message("user", text_block(kContinuingText, sp), sp));
  }
  trim_final_assistant_text(messages);
  drop_empty_content_messages(messages);
  if (messages.empty()) return invalid(std::string(kEmptyMessagesError));
  // The tool history is judged after all the repairs, on the messages as they will be sent, and
  // decide_thinking uses the result.
  bool history_ok = tool_history_condition(messages);
  out["messages"] = std::move(messages);

  std::optional<std::string_view> effort;
  if (const auto* r = member(req, "reasoning")) effort = string_member(*r, "effort");
  const json::value* max_tokens = usable_max_tokens(req);
  std::int64_t max_tokens_n = max_tokens_number(max_tokens);
  auto thinking = decide_thinking(model_id, effort, max_tokens_n, history_ok);
  // When decide_thinking gives no outcome, the request fails with kThinkingReplayError.
  if (!thinking) return invalid(std::string(kThinkingReplayError));
  write_thinking(*thinking, out, sp);
  // A usable client value is copied as given; otherwise the default is written.
  if (max_tokens != nullptr) {
    out["max_tokens"] = *max_tokens;
  } else {
    out["max_tokens"] = kDefaultMaxTokens;
  }
  // write_thinking wrote nothing for Enabled, so the block with budget_tokens is added here, after
  // max_tokens.
  if (thinking->mode == ThinkingMode::Enabled) {
    json::object t(sp);
    t["type"] = "enabled";
    t["budget_tokens"] = thinking->budget_tokens;
    out["thinking"] = std::move(t);
  }
  bool thinking_on = thinking->on();
  if (!thinking_on) copy_sampling(req, out);
  // The stream member appears only when the client sent one, and its value is the caller's stream
  // flag.
  if (member(req, "stream") != nullptr) out["stream"] = stream;

  // Runs last because a forcing tool choice can rewrite the thinking, output_config and sampling
  // members already written.
  if (auto err = write_tools(req, ctx, handed_over, model_id, thinking_on, out, sp, stop)) {
    return std::move(*err);
  }
  return out;
}

}  // namespace

// A non-object body converts as an empty object, which has no messages and so fails with
// kEmptyMessagesError.
Result<json::object, ProxyError> convert_responses_request(const json::value& request,
                                                           const ToolContext& ctx, bool stream,
                                                           json::storage_ptr sp) {
  if (const auto* o = request.if_object()) {
    return convert_responses_request(*o, ctx, stream, std::move(sp));
  }
  return convert_request(json::object(std::move(sp)), ctx, nullptr, stream, nullptr);
}

Result<json::object, ProxyError> convert_responses_request(const json::object& request,
                                                           const ToolContext& ctx, bool stream,
                                                           json::storage_ptr sp) {
  // Copies the body onto sp and leaves the caller's object untouched. The definitions are copied
  // from the catalogue, and no stop flag is checked.
  return convert_request(json::object(request, std::move(sp)), ctx, nullptr, stream, nullptr);
}

// Takes over both the body and ctx.tools. The definitions are moved into the request, and
// ctx.tools is empty afterwards.
Result<json::object, ProxyError> convert_responses_request(json::object&& request, ToolContext& ctx,
                                                           bool stream,
                                                           const std::atomic<bool>* stop) {
  return convert_request(std::move(request), ctx, &ctx.tools, stream, stop);
}

// Builds the tool context from the request itself, and takes stream from a boolean "stream"
// member, or false otherwise.
Result<json::object, ProxyError> convert_responses_request(const json::value& request,
                                                           json::storage_ptr sp) {
  ToolContext ctx = build_tool_context(request);
  bool stream = false;
  if (const auto* s = member(request, "stream"); s && s->is_bool()) stream = s->get_bool();
  return convert_responses_request(request, ctx, stream, std::move(sp));
}

// Normalises the tool schemas before injecting cache control, and returns what
// normalize_tool_schemas reports as rewritten.
std::vector<std::string> finish_messages_request(json::object& request) {
  std::vector<std::string> rewritten = normalize_tool_schemas(request);
  inject_cache_control(request);
  return rewritten;
}

}  // namespace qiro::bridge
