#pragma once
// Turns the JSON body of one Codex Responses request into the JSON body of one Anthropic
// Messages request. Pure: reads only its arguments. The member order of the result is part of
// the wire format.

#include "base/app_error.h"
#include "base/json.h"
#include "bridge/convert/tool_context.h"
#include "bridge/error_replies.h"

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro::bridge {

inline constexpr std::string_view kEmptyMessagesError =
    "cannot convert Codex request: empty messages";
inline constexpr std::string_view kContinuingText = "(continuing the conversation)";
// The text of the error a stopped conversion gives up with.
inline constexpr std::string_view kConversionStopped = "the conversion was stopped";

// The conversions answer a converted value or the ProxyError (always InvalidRequest) that stops
// them: Result<T, ProxyError>.

// A fresh per-request monotonic arena: every value of one conversion is allocated from it and
// released at once when the last value using it goes away.
json::storage_ptr make_request_storage();

// The conversion the handler calls, taking over the parsed body: its texts are moved into the
// result instead of copied, so the result lives in the body's storage (parse the body into
// make_request_storage() for one arena per request) and `request` is left partly emptied.
// `ctx` must be built from the body beforehand; its tool definitions are taken over as well
// (`ctx.tools` is emptied once they are converted: only the names serve afterwards). `stream`
// is the handler's own decision (the body's "stream" when it is a boolean, else false) and is
// what goes upstream as "stream" whenever the body has that member. Once `stop` (when given) is
// true, the conversion gives up with kConversionStopped.
Result<json::object, ProxyError> convert_responses_request(json::object&& request, ToolContext& ctx,
                                                           bool stream,
                                                           const std::atomic<bool>* stop = nullptr);
// Same on a body that stays untouched: it is first copied into `sp`.
Result<json::object, ProxyError> convert_responses_request(
    const json::value& request, const ToolContext& ctx, bool stream,
    json::storage_ptr sp = make_request_storage());
Result<json::object, ProxyError> convert_responses_request(
    const json::object& request, const ToolContext& ctx, bool stream,
    json::storage_ptr sp = make_request_storage());
// Same, building the catalogue and the stream flag from the body itself.
Result<json::object, ProxyError> convert_responses_request(
    const json::value& request, json::storage_ptr sp = make_request_storage());

// The message list of the "input" items (before the pairing repair); texts are moved out of
// `items`.
Result<json::array, ProxyError> convert_input_items(json::array& items, const ToolContext& ctx,
                                                    json::storage_ptr sp = {},
                                                    const std::atomic<bool>* stop = nullptr);

// The repairs applied to the message list, exposed for tests.
void append_message_block(json::array& messages, std::string_view role, json::value block);
std::vector<std::string> collect_block_ids(const json::value& message, std::string_view block_type,
                                           std::string_view field);
void drop_tool_results(json::value& message);
bool message_has_content(const json::value& message);
void drop_empty_content_messages(json::array& messages);
json::array repair_tool_pairs(json::array messages);
std::optional<std::string_view> part_text(const json::value& part);

// Upstream "tool_choice" of the request's "tool_choice".
json::object map_tool_choice(const json::value& tool_choice, const ToolContext& ctx,
                             json::storage_ptr sp = {});

// The Messages request as it goes upstream: conversion result with tool schemas flattened and
// cache breakpoints placed. Returns the names of the tools whose schema was rewritten.
std::vector<std::string> finish_messages_request(json::object& request);

}  // namespace qiro::bridge
