#pragma once
// The bridge's request handler: after the caller check and the body read, a request either
// takes the conversion road (a Codex Responses request for a Claude model) or is passed through
// to the site unchanged.

#include "base/json.h"
#include "bridge/bridge_state.h"
#include "bridge/convert/tool_context.h"
#include "bridge/reply.h"
#include "bridge/upstream.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro::bridge {

// GET/HEAD on exactly "/qiro/bridge": {"name", "version", "upstream"}.
bool is_info_route(std::string_view method, std::string_view target);
BridgeReply bridge_info(const BridgeState& state);

// Which road a request takes; the parsed body comes along for the conversion road. A large body
// is parsed in slices, and the parse gives up once the bridge is stopping (`stopped`).
struct GateDecision {
  bool convert = false;
  bool stopped = false;
  json::object body;  // when convert
};
// Logs the unreadable-body line itself.
GateDecision conversion_gate(const BridgeState& state, const BridgeRequest& request);

boost::asio::awaitable<BridgeReply> handle_bridge_request(std::shared_ptr<BridgeState> state,
                                                          BridgeRequest request);

boost::asio::awaitable<BridgeReply> pass_through(std::shared_ptr<BridgeState> state,
                                                 BridgeRequest request);

// What the conversion road sends upstream once the request is converted.
struct ConvertedCall {
  std::string model;
  std::string key;
  bool stream = false;
  std::optional<std::string> user_agent;
  std::string body;                     // the Messages request as sent: compact JSON
  std::vector<std::string> tool_names;  // of the converted request
};

// Request bodies larger than this are parsed and converted on the bridge's CPU executor, so
// that the I/O thread goes on serving other connections meanwhile (a conversion takes up to
// about 20 ms for this much on a core); their conversion looks at the bridge's stop now and
// then.
inline constexpr std::size_t kOffLoopBodyBytes = 256 * 1024;
// After a conversion of more than this, the heap it used is handed back to the system. A trim
// walks every arena under its lock, so it is kept for the rare large ones, not every long turn.
inline constexpr std::size_t kReturnHeapAfterBytes = 4u * 1024 * 1024;
// Bodies larger than this are converted one at a time (see BridgeState).
inline constexpr std::size_t kOneAtATimeBodyBytes = 16u * 1024 * 1024;

// 503: the bridge stops (a conversion under way was given up).
BridgeReply bridge_stopping_reply();

// The request side of a request: which road it takes and, for the conversion road, the
// converted call (or the reply that refuses it).
// A request whose conversion gave up because the bridge is stopping takes the road `stopped`
// (nothing was sent to the site).
struct PreparedRequest {
  enum class Road { pass_through, reply, convert, stopped };
  Road road = Road::pass_through;
  BridgeReply reply;   // for reply
  ConvertedCall call;  // for convert: the Messages request already serialised
  // For convert: the catalogue's names for the answer. Its tool definitions are already freed:
  // only the request needed them.
  ToolContext ctx;
};
// Runs the road choice and the conversion in the calling thread. On the conversion road the
// request's body text is released as soon as it is parsed, and the converted JSON once it is
// serialised: only one full form of the request is held at a time beyond the parsed one.
PreparedRequest prepare_request(BridgeState& state, BridgeRequest& request);
// The same on the state's CPU executor when the body is larger than kOffLoopBodyBytes and an
// executor is set; the caller resumes on its own executor. The request goes to the CPU executor
// and comes back with the result: what runs there owns what it reads. The caller's cancellation
// (its client left) does not reach the conversion; the caller sees it once resumed.
boost::asio::awaitable<PreparedRequest> prepare_request_off_loop(std::shared_ptr<BridgeState> state,
                                                                 BridgeRequest& request);

// Turns an answer read whole (Messages JSON, or an event stream when `event_stream`) into the
// reply for Codex: Responses events when `stream`, else the Responses JSON. A large JSON answer
// is parsed in slices and given up on once `stop` (when given) is true.
BridgeReply reply_from_whole_answer(bool stream, bool event_stream, ToolContext ctx,
                                    std::string bytes, const std::atomic<bool>* stop = nullptr);
// The same on the state's CPU executor when the answer is larger than kOffLoopBodyBytes and an
// executor is set; the caller resumes on its own executor (as for the request side above).
boost::asio::awaitable<BridgeReply> reply_from_whole_answer_off_loop(
    std::shared_ptr<BridgeState> state, bool stream, bool event_stream, ToolContext ctx,
    std::string bytes);

// Steps after the conversion: the upstream call and the answer, converted back for Codex.
boost::asio::awaitable<BridgeReply> send_converted_request(std::shared_ptr<BridgeState> state,
                                                           ConvertedCall call, ToolContext ctx);

// Posts a converted request to the site's "/v1/messages" and waits for the head. On a transport
// error or an upstream status outside 200-299 the reply is already made (`reply`); otherwise
// `response` holds the open answer.
struct MessagesCall {
  std::optional<BridgeReply> reply;
  std::optional<UpstreamResponse> response;
};
boost::asio::awaitable<MessagesCall> call_messages_upstream(std::shared_ptr<BridgeState> state,
                                                            ConvertedCall& call);

// The Messages request as sent: Authorization, anthropic-version, Content-Type, Accept and the
// client's User-Agent, compact JSON body (taken over from the call when serialised already).
HttpRequest messages_request(const BridgeState& state, ConvertedCall& call);

}  // namespace qiro::bridge
