/*
 * Serves POST /v1/messages on the fake site as a scripted event stream. answer records each body
 * and then picks a reply. A request that holds a tool result gets the final text, after follow_up
 * has noted what came back. A request whose messages hold the tool marker gets a thinking block
 * and a tool_use that shell_call fits to the offered shell tool. Anything else gets the plain text
 * answer. Each block is sent as start, two delta halves and stop, and one mutex guards all the
 * recorded state.
 */
#include "fakes/scripted_messages.h"

#include <boost/json.hpp>

#include <string_view>

namespace qiro::test {

namespace json = boost::json;

namespace {

// Returns null for a value that isn't an object and for an absent key, so lookups can be chained
// through missing or mistyped parts of a request.
const json::value* member(const json::value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  return v.get_object().if_contains(key);
}

std::string_view text_of(const json::value* v) {
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// The static empty array lets callers loop over a missing or non-array member, and the reference
// stays valid after the call returns.
const json::array& array_of(const json::value* v) {
  static const json::array empty;
  return v && v->is_array() ? v->get_array() : empty;
}

// The type is written both in the event line and inside the data object, and the blank line at the
// end closes the event.
std::string event(std::string_view type, json::object data) {
  data["type"] = type;
  return "event: " + std::string(type) + "\ndata: " + json::serialize(data) + "\n\n";
}

json::object block_event(int index, std::string_view key, json::object payload) {
  return json::object{{"index", index}, {key, std::move(payload)}};
}

// The opening and closing events of one assistant message around its blocks.
std::vector<Chunk> message(std::vector<std::string> blocks, std::string_view stop_reason) {
  std::vector<Chunk> out;
  out.push_back({{},
                 event("message_start",
                       json::object{{"message", json::object{{"id", "msg_qiro_scripted"},
                                                             {"type", "message"},
                                                             {"role", "assistant"},
                                                             {"model", "claude-sonnet-4-5"},
                                                             {"content", json::array{}},
                                                             {"stop_reason", nullptr},
                                                             {"usage", json::object{
                                                                           {"input_tokens", 12},
                                                                           {"output_tokens", 1},
                                                                       }}}}})});
  // Each block becomes its own chunk with 5 ms in its first field, while the framing events leave
  // that field empty.
  for (auto& b : blocks) out.push_back({std::chrono::milliseconds(5), std::move(b)});
  out.push_back(
      {{},
       event("message_delta", json::object{{"delta", json::object{{"stop_reason", stop_reason},
                                                                  {"stop_sequence", nullptr}}},
                                           {"usage", json::object{{"output_tokens", 9}}}})});
  out.push_back({{}, event("message_stop", {})});
  return out;
}

std::string text_block(int index, std::string_view text) {
  // The text is split into two deltas at half its byte length, so the client must join them:
  // "abcde" goes out as "ab" and then "cde".
  const auto half = text.size() / 2;
  return event("content_block_start",
               block_event(index, "content_block", {{"type", "text"}, {"text", ""}})) +
         event("content_block_delta",
               block_event(index, "delta",
                           {{"type", "text_delta"}, {"text", text.substr(0, half)}})) +
         event("content_block_delta",
               block_event(index, "delta", {{"type", "text_delta"}, {"text", text.substr(half)}})) +
         event("content_block_stop", json::object{{"index", index}});
}

// The thinking text and its signature arrive in separate deltas, and follow_up later checks that
// both came back unchanged.
std::string thinking_block(int index) {
  return event("content_block_start",
               block_event(index, "content_block", {{"type", "thinking"}, {"thinking", ""}})) +
         event("content_block_delta", block_event(index, "delta",
                                                  {{"type", "thinking_delta"},
                                                   {"thinking", ScriptedMessages::kThinking}})) +
         event("content_block_delta", block_event(index, "delta",
                                                  {{"type", "signature_delta"},
                                                   {"signature", ScriptedMessages::kSignature}})) +
         event("content_block_stop", json::object{{"index", index}});
}

std::string tool_use_block(int index, std::string_view name, const json::object& input) {
  // The input is sent as serialized JSON cut at half its length, so neither partial_json piece
  // parses on its own, and the start event carries only an empty input.
  const std::string args = json::serialize(input);
  const auto half = args.size() / 2;
  return event("content_block_start", block_event(index, "content_block",
                                                  {{"type", "tool_use"},
                                                   {"id", ScriptedMessages::kToolUseId},
                                                   {"name", name},
                                                   {"input", json::object{}}})) +
         event("content_block_delta",
               block_event(index, "delta",
                           {{"type", "input_json_delta"},
                            {"partial_json", std::string_view(args).substr(0, half)}})) +
         event("content_block_delta",
               block_event(index, "delta",
                           {{"type", "input_json_delta"},
                            {"partial_json", std::string_view(args).substr(half)}})) +
         event("content_block_stop", json::object{{"index", index}});
}

Reply sse(std::vector<Chunk> chunks) {
  Reply r;
  r.header("Content-Type", "text/event-stream");
  r.header("Cache-Control", "no-cache");
  r.chunks = std::move(chunks);
  return r;
}

// The shell tool the request offers and the input that runs `command` through it, read from its
// schema: a string "cmd" or "command", or an argv array "command".
std::optional<std::pair<std::string, json::object>> shell_call(const json::value& request,
                                                               std::string_view command) {
  // Only tools whose name contains "shell", or is exactly "exec_command", are tried. The first one
  // whose schema fits wins, and a tool without schema properties is skipped.
  for (const auto& tool : array_of(member(request, "tools"))) {
    const auto name = text_of(member(tool, "name"));
    if (name.find("shell") == std::string_view::npos && name != "exec_command") continue;
    const auto* schema = member(tool, "input_schema");
    const auto* props = schema ? member(*schema, "properties") : nullptr;
    if (!props) continue;
    // A string "cmd" is checked before "command", so a schema that has both gets {"cmd": ...}.
    if (const auto* cmd = member(*props, "cmd"); cmd && text_of(member(*cmd, "type")) == "string") {
      return std::pair{std::string(name), json::object{{"cmd", command}}};
    }
    if (const auto* cmd = member(*props, "command")) {
      const auto type = text_of(member(*cmd, "type"));
      if (type == "string") {
        return std::pair{std::string(name), json::object{{"command", command}}};
      }
      // An argv schema gets the command through bash -lc, as ["bash","-lc","echo qiro-tool-ok"].
      if (type == "array") {
        return std::pair{std::string(name),
                         json::object{{"command", json::array{"bash", "-lc", command}}}};
      }
    }
  }
  return std::nullopt;
}

// Content may be a plain string or a list of parts, and only the "text" of each part is searched.
bool holds(const json::value& content, std::string_view needle) {
  if (content.is_string()) return content.get_string().find(needle) != std::string::npos;
  for (const auto& part : array_of(&content)) {
    if (text_of(member(part, "text")).find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// Looks through the conversation for what the tool turn handed out; nothing when the request
// brings no tool result back.
std::optional<ScriptedMessages::FollowUp> follow_up(const json::value& request) {
  // The flags start false and are only ever set, so one matching block anywhere in the
  // conversation is enough.
  ScriptedMessages::FollowUp seen;
  bool any_result = false;
  for (const auto& msg : array_of(member(request, "messages"))) {
    const auto role = text_of(member(msg, "role"));
    for (const auto& block : array_of(member(msg, "content"))) {
      const auto type = text_of(member(block, "type"));
      if (role == "assistant" && type == "thinking" &&
          text_of(member(block, "thinking")) == ScriptedMessages::kThinking) {
        seen.thinking_back = true;
        // The signature counts only next to the exact thinking text, and once set it stays set.
        seen.signature_back = seen.signature_back ||
                              text_of(member(block, "signature")) == ScriptedMessages::kSignature;
      }
      if (role == "assistant" && type == "tool_use" &&
          text_of(member(block, "id")) == ScriptedMessages::kToolUseId) {
        seen.tool_use_back = true;
      }
      // Any tool_result makes this a follow-up, even one for another id, and the flags record what
      // matched.
      if (role == "user" && type == "tool_result") {
        any_result = true;
        const auto* content = member(block, "content");
        if (text_of(member(block, "tool_use_id")) == ScriptedMessages::kToolUseId && content &&
            holds(*content, ScriptedMessages::kToolOutput)) {
          seen.output_back = true;
        }
      }
    }
  }
  if (!any_result) return std::nullopt;
  return seen;
}

}  // namespace

// The handler keeps a raw pointer to this object, so it must stay alive while the site can route
// requests here.
ScriptedMessages::ScriptedMessages(FakeSite& site) {
  site.server().route("POST", "/v1/messages",
                      [this](const RecordedRequest& r) { return answer(r); });
}

Reply ScriptedMessages::answer(const RecordedRequest& r) {
  boost::system::error_code ec;
  const auto request = json::parse(r.body, ec);
  // The body is recorded before it is checked, so bodies() and dump() include rejected requests
  // too.
  std::lock_guard lock(mu_);
  bodies_.push_back(r.body);
  if (ec || !request.is_object()) {
    return Reply::json(400, R"({"type":"error","error":{"type":"invalid_request_error",)"
                            R"("message":"body is not a JSON object"}})");
  }
  // The follow-up case comes first because a later request still carries the tool prompt in its
  // history. Checked later, it would get the tool turn again.
  if (auto seen = follow_up(request)) {
    follow_ups_.push_back(*seen);
    return sse(message({text_block(0, kToolAnswer)}, "end_turn"));
  }
  const auto* messages = member(request, "messages");
  // The marker is searched in the serialized messages, so it matches in any role, block or nested
  // part.
  if (messages && json::serialize(*messages).find(kToolPrompt) != std::string::npos) {
    if (auto call = shell_call(request, kToolCommand)) {
      tool_name_ = call->first;
      return sse(
          message({thinking_block(0), tool_use_block(1, call->first, call->second)}, "tool_use"));
    }
    return sse(message({text_block(0, "no shell tool was offered")}, "end_turn"));
  }
  return sse(message({text_block(0, kTextAnswer)}, "end_turn"));
}

std::vector<std::string> ScriptedMessages::bodies() const {
  std::lock_guard lock(mu_);
  return bodies_;
}

std::vector<ScriptedMessages::FollowUp> ScriptedMessages::follow_ups() const {
  std::lock_guard lock(mu_);
  return follow_ups_;
}

std::string ScriptedMessages::tool_name() const {
  std::lock_guard lock(mu_);
  return tool_name_;
}

std::string ScriptedMessages::dump() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (std::size_t i = 0; i < bodies_.size(); ++i) {
    out += "--- request " + std::to_string(i + 1) + " to /v1/messages\n" + bodies_[i] + "\n";
  }
  return out;
}

}  // namespace qiro::test
