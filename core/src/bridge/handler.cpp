#include "bridge/handler.h"

#include "base/fault.h"
#include "base/stop_flag.h"
#include "base/text.h"
#include "bridge/convert/cache_control.h"
#include "bridge/convert/request_conversion.h"
#include "bridge/convert/tool_context.h"
#include "bridge/convert/tool_schemas.h"
#include "bridge/error_replies.h"
#include "bridge/guards.h"
#include "bridge/stream/stream_driver.h"
#include "bridge/stream/whole_reply.h"
#include "platform/heap.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <type_traits>

// GCC 12 pairs the allocation of an Asio coroutine frame (aligned_alloc inside Asio's recycling
// allocator) with the frame's own operator delete and reports a mismatch: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qiro::bridge {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kLoggedMessageChars = 200;
constexpr std::size_t kLoggedToolNames = 80;

std::string logged(std::string_view client_text) {
  return std::string(cut_chars(to_valid_utf8(client_text), kLoggedClientTextChars));
}

std::string join(const std::vector<std::string>& names, std::size_t max_count) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < max_count; ++i) {
    if (i) out += "、";
    out += names[i];
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The transfer ended because the client left, not because the site failed: nothing to log, and
// the reply is never written.
bool client_left(const HttpError& error) {
  return error.kind == TransportError::Cancelled;
}

// The bridge failed to take the site's answer in (no memory left): the transfer has logged it by
// its kind, and the answer blames neither the network nor the site.
bool local_fault(const HttpError& error) {
  return error.kind == TransportError::LocalFault;
}

// The reply to a site call that failed before the bridge's reply started: the bridge's own fault,
// or the network's.
BridgeReply failed_call_reply(const HttpError& error) {
  if (local_fault(error)) return local_fault_response();
  return network_error_response(transport_failure(error));
}

// Logs a site call that failed on the network as `what` and the failure; a local fault was logged
// by its transfer, and a client that left is no failure.
void log_network_failure(const BridgeState& state, const HttpError& error, std::string what) {
  if (local_fault(error) || client_left(error)) return;
  call_log_sink(state,
                std::move(what) + std::string(describe_network_error(transport_failure(error))));
}

// The site's status as the final status of the bridge's reply. A 1xx cannot end an HTTP/1.1
// exchange: one that libcurl ended the site's answer with (an unasked 101) would leave the client
// waiting for a reply that never comes, so it is the site failing too.
unsigned sendable_status(int status) {
  return status >= 200 && status <= 999 ? static_cast<unsigned>(status) : 502;
}

BridgeReply unreadable_answer(const ProxyError& error) {
  return error_envelope_response(502, "Qiro：网站的回复读不懂（" + error.to_string() + "）。",
                                 "server_error");
}

BridgeReply unconvertible_answer(const ProxyError& error) {
  return error_envelope_response(502, "Qiro：网站的回复转不回来（" + error.to_string() + "）。",
                                 "server_error");
}

// Step 10: the site refused or failed the converted request.
asio::awaitable<BridgeReply> upstream_error_reply(const BridgeState& state,
                                                  const ConvertedCall& call,
                                                  UpstreamResponse response) {
  // Only the part that is kept is read; a failed read counts as an empty body.
  auto whole = co_await response.body->read_all(kUpstreamErrorBodyCap, true);
  if (whole.error && local_fault(*whole.error)) co_return local_fault_response();
  std::string body = whole.status == UpstreamBody::WholeStatus::failed ? "" : whole.bytes;
  int status = response.head.status;
  UpstreamErrorInfo info = map_upstream_error(static_cast<unsigned>(std::max(status, 0)), body);
  call_log_sink(state, "本机转换：" + logged(call.model) + " 网站返回 " + std::to_string(status) +
                           "：" + one_line(cut_chars(info.message, kLoggedMessageChars)));
  if (status == 400 && !call.tool_names.empty()) {
    call_log_sink(state, "本机转换：这次请求带了 " + std::to_string(call.tool_names.size()) +
                             " 个工具：" + join(call.tool_names, kLoggedToolNames));
  }
  // Only real error statuses go back to Codex; a redirect or an odd status is the site failing.
  unsigned reply_status = status >= 400 && status <= 599 ? static_cast<unsigned>(status) : 502;
  co_return error_envelope_response(reply_status, info.message, info.type, info.code);
}

// Step 11 for the answers that are read whole.
BridgeReply whole_answer(bool stream, bool event_stream, ToolContext ctx, std::string bytes,
                         const std::atomic<bool>* stop) {
  const std::size_t size = bytes.size();
  BridgeReply reply =
      reply_from_whole_answer(stream, event_stream, std::move(ctx), std::move(bytes), stop);
  if (size > kReturnHeapAfterBytes) return_freed_heap();
  return reply;
}

asio::awaitable<BridgeReply> whole_answer_reply(std::shared_ptr<BridgeState> state, bool stream,
                                                bool event_stream, ToolContext ctx,
                                                UpstreamResponse response) {
  auto whole = co_await response.body->read_all(kUpstreamWholeBodyCap, false);
  // The transfer is over: it goes back to its loop now instead of waiting in this frame for the
  // conversion (which a hard stop may outlast).
  response.body.reset();
  if (whole.status == UpstreamBody::WholeStatus::failed) {
    co_return failed_call_reply(whole.error.value_or(HttpError{TransportError::Other, ""}));
  }
  if (whole.status == UpstreamBody::WholeStatus::too_large) {
    co_return unreadable_answer(ProxyError::transform("the answer is larger than 64 MiB"));
  }
  // Built outside the co_await: GCC 12 mishandles temporaries inside a co_await expression.
  auto converting = reply_from_whole_answer_off_loop(std::move(state), stream, event_stream,
                                                     std::move(ctx), std::move(whole.bytes));
  co_return co_await std::move(converting);
}

// The site's answer as it is streamed on.
std::unique_ptr<BodyStream> streamed_site_body(const BridgeState& state,
                                               std::unique_ptr<UpstreamBody> body) {
  if (!state.site_body_filter) return body;
  return state.site_body_filter(std::move(body));
}

// Logs a fault that ended a converted stream, by its kind only: its message may hold the
// answer's text.
FaultSink stream_fault_log(std::shared_ptr<BridgeState> state) {
  return [state = std::move(state)](std::exception_ptr fault) {
    call_log_sink(*state, fault_line("本机转换：转换流式回复", fault));
  };
}

asio::awaitable<BridgeReply> answer_from_upstream(std::shared_ptr<BridgeState> state,
                                                  const ConvertedCall& call, ToolContext ctx,
                                                  UpstreamResponse response) {
  bool event_stream = is_event_stream(header_value(response.head.headers, "content-type"));
  if (event_stream && call.stream) {
    std::unique_ptr<BodyStream> body = streamed_site_body(*state, std::move(response.body));
    co_return sse_response(convert_anthropic_stream(std::move(body), std::move(ctx),
                                                    system_random_bytes(),
                                                    stream_fault_log(std::move(state))));
  }
  auto answering = whole_answer_reply(std::move(state), call.stream, event_stream, std::move(ctx),
                                      std::move(response));
  co_return co_await std::move(answering);
}

BridgeReply unconvertible_request(const BridgeState& state, const std::string& model,
                                  const ProxyError& error) {
  call_log_sink(state, "本机转换：" + logged(model) + " 的请求转不成 Claude 的格式（" +
                           error.to_string() + "）");
  return error_envelope_response(
      400, "Qiro：这个请求转不成 Claude 的格式（" + error.to_string() + "）。",
      "invalid_request_error");
}

// The stop a conversion of this size looks at: only large ones run long enough to need it.
const std::atomic<bool>* stop_for(const BridgeState& state, std::size_t input_bytes) {
  return input_bytes > kOffLoopBodyBytes ? &state.stopping : nullptr;
}

// The compact JSON text of a large request, with a look at the stop between slices; nothing
// once it is set. The text is about as long as the request's own body: room for that is taken
// at once instead of growing (and copying) step by step.
std::optional<std::string> serialize_unless_stopped(const json::object& request,
                                                    const std::atomic<bool>& stop,
                                                    std::size_t body_bytes) {
  json::serializer sr;
  sr.reset(&request);
  std::string out;
  out.reserve(body_bytes + body_bytes / 8);
  char buf[64 * 1024];
  while (!sr.done()) {
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    auto piece = sr.read(buf, sizeof buf);
    out.append(piece.data(), piece.size());
  }
  return out;
}

// Steps 7 and 8: the Messages request, its tool schemas repaired and cache breakpoints placed,
// serialised as it is sent. Takes the body and the catalogue's tool definitions over: their texts
// and schemas move into the converted request instead of being copied, so that a huge tool list
// is held once at any time (and a stop waits for no more than that to be freed), and the
// converted JSON is dropped once serialised. Fills the call, or the reply that refuses it, and
// answers the road the request takes from here (`stopped` when the bridge stopped meanwhile).
PreparedRequest::Road prepare_converted_request(BridgeState& state, json::object&& body,
                                                PreparedRequest& prepared,
                                                const std::atomic<bool>* stop,
                                                std::size_t body_bytes) {
  ConvertedCall& call = prepared.call;
  auto converted = convert_responses_request(std::move(body), prepared.ctx, call.stream, stop);
  body = json::object();
  // The answer reads only the catalogue's names. What is left of the tool definitions (all of
  // them when the conversion gave up before the tools) is freed here where the request is
  // converted rather than carried to the I/O loop.
  prepared.ctx.tools = json::array();
  if (stop_requested(stop)) return PreparedRequest::Road::stopped;
  if (!converted.ok()) {
    prepared.reply = unconvertible_request(state, call.model, converted.error());
    return PreparedRequest::Road::reply;
  }
  json::object request = std::move(converted).value();
  std::vector<std::string> rewritten = normalize_tool_schemas(request, kSchemaMergeBudget, stop);
  if (stop_requested(stop)) return PreparedRequest::Road::stopped;
  std::vector<std::string> fresh = take_unlogged_tools(state, rewritten);
  if (!fresh.empty()) {
    call_log_sink(
        state, "本机转换：这些工具的参数格式按 Claude 的要求整理过：" + join(fresh, fresh.size()));
  }
  call.tool_names = tool_names(request);
  inject_cache_control(request);
  if (stop == nullptr) {
    call.body = json::serialize(request);
    return PreparedRequest::Road::convert;
  }
  std::optional<std::string> text = serialize_unless_stopped(request, *stop, body_bytes);
  if (!text) return PreparedRequest::Road::stopped;
  call.body = std::move(*text);
  return PreparedRequest::Road::convert;
}

// The conversion road's request side for a body the gate parsed.
PreparedRequest prepare_conversion(BridgeState& state, const BridgeRequest& request,
                                   json::object body, const std::atomic<bool>* stop,
                                   std::size_t body_bytes) {
  PreparedRequest prepared;
  auto key = bearer_token(request.headers);
  if (!key) {
    prepared.road = PreparedRequest::Road::reply;
    prepared.reply =
        error_envelope_response(401, "请求里没有带密钥。请在 Qiro 里重新执行一键配置。",
                                "invalid_request_error", std::string("invalid_api_key"));
    return prepared;
  }
  ConvertedCall& call = prepared.call;
  call.key = std::move(*key);
  call.stream = member_bool(body, "stream").value_or(false);
  call.model = member_string(body, "model").value_or("");
  if (const std::string* ua = find_request_header(request.headers, "user-agent")) {
    call.user_agent = *ua;
  }
  // The body is given up once converted: the definitions take its tools' schemas over.
  prepared.ctx = build_tool_context_taking(body, stop);
  if (stop_requested(stop)) {
    prepared.road = PreparedRequest::Road::stopped;
  } else {
    prepared.road = prepare_converted_request(state, std::move(body), prepared, stop, body_bytes);
  }
  // Only the conversion road takes the catalogue on; what was built of it is freed here, not on
  // the I/O loop.
  if (prepared.road != PreparedRequest::Road::convert) prepared.ctx = ToolContext();
  return prepared;
}

PreparedRequest prepare_returning_heap(BridgeState& state, BridgeRequest& request) {
  const std::size_t size = request.body.size();
  // Begun once the bridge is stopping, it gives up before parsing: it frees nothing, and the
  // stop would only wait for a walk through the heap.
  const bool freed_nothing = stop_requested(stop_for(state, size));
  PreparedRequest prepared = prepare_request(state, request);
  // The parse and the conversion of a large body are freed by now: the many small blocks they
  // took from the heap go back to the system instead of staying with this thread's arena.
  if (size > kReturnHeapAfterBytes && !freed_nothing) return_freed_heap();
  return prepared;
}

// Where the conversion of an input of `input_bytes` runs: nowhere else (none) when the input is
// small or there is no CPU executor, the one-at-a-time executor when it is huge, else the CPU
// executor.
asio::any_io_executor off_loop_executor(const BridgeState& state, std::size_t input_bytes) {
  if (!state.cpu_executor || input_bytes <= kOffLoopBodyBytes) return {};
  if (state.one_at_a_time_executor && input_bytes > kOneAtATimeBodyBytes) {
    return state.one_at_a_time_executor;
  }
  return state.cpu_executor;
}

// Runs `work` on `pool` and resumes the caller on its own executor, with the result or the
// exception of the work, as soon as it is done (not behind the work queued on the pool after
// it: a finished conversion would sit out every conversion waiting there).
//
// The work owns everything it reads, and the caller's cancellation is not connected to it: a
// client that leaves only marks the caller cancelled, which the caller sees once it resumes
// (nothing is sent upstream for it). Connected, the cancellation would be emitted on a pool
// thread into a coroutine that runs on another one, and the cancelled coroutine's way back to
// its loop would throw on the pool thread. The work itself looks at the bridge's stop.
//
// Until the result is back the pool holds the caller's coroutine (its handler) and keeps the
// caller's loop from running out of work. A hard stop joins the pools before it frees the loops,
// so the last results are posted to a loop that still exists; one that no longer runs frees the
// handler with its queue.
template <typename Work, typename T = std::invoke_result_t<Work&>>
asio::awaitable<T> run_off_loop(asio::any_io_executor pool, Work work) {
  auto initiate = [pool](auto handler, Work work) {
    auto home = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    asio::post(pool, [handler = std::move(handler), home = std::move(home),
                      work = std::move(work)]() mutable {
      std::exception_ptr error;
      T result{};
      try {
        result = work();
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(home, [handler = std::move(handler), error, result = std::move(result)]() mutable {
        std::move(handler)(error, std::move(result));
      });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
      std::move(initiate), asio::use_awaitable, std::move(work));
}

// A request taken to the CPU executor and brought back with what became of it.
struct PreparedOffLoop {
  PreparedRequest prepared;
  BridgeRequest request;
};

BridgeReply refused_target() {
  return error_envelope_response(400, "请求的路径里不能有“.”或“..”这样的段。",
                                 "invalid_request_error");
}

}  // namespace

BridgeReply bridge_stopping_reply() {
  return error_envelope_response(503, "本机转换服务正在停止，请稍后再试。", "server_error");
}

BridgeReply reply_from_whole_answer(bool stream, bool event_stream, ToolContext ctx,
                                    std::string bytes, const std::atomic<bool>* stop) {
  json::value message;
  if (event_stream) {
    auto folded = aggregate_anthropic_sse(bytes);
    if (auto* err = std::get_if<ProxyError>(&folded)) return unreadable_answer(*err);
    message = std::move(std::get<json::object>(folded));
  } else {
    JsonParseOptions options{kJsonMaxDepth, false, stop};
    auto parsed = parse_json(bytes, options);
    if (stop_requested(stop)) return bridge_stopping_reply();
    if (!parsed) {
      return unreadable_answer(ProxyError::transform(json_parse_error(bytes, options)));
    }
    message = std::move(*parsed);
  }
  std::string().swap(bytes);
  if (stream) return sse_response(message_events_stream(std::move(message), std::move(ctx)));
  auto converted = convert_message_response(std::move(message), ctx);
  if (auto* err = std::get_if<ProxyError>(&converted)) return unconvertible_answer(*err);
  return json_response(200, std::get<json::object>(converted));
}

asio::awaitable<BridgeReply> reply_from_whole_answer_off_loop(std::shared_ptr<BridgeState> state,
                                                              bool stream, bool event_stream,
                                                              ToolContext ctx, std::string bytes) {
  const std::size_t size = bytes.size();
  asio::any_io_executor pool = off_loop_executor(*state, size);
  if (!pool) {
    co_return whole_answer(stream, event_stream, std::move(ctx), std::move(bytes),
                           stop_for(*state, size));
  }
  auto converting = run_off_loop(
      std::move(pool),
      [state, stream, event_stream, ctx = std::move(ctx), bytes = std::move(bytes)]() mutable {
        const std::atomic<bool>* stop = stop_for(*state, bytes.size());
        return whole_answer(stream, event_stream, std::move(ctx), std::move(bytes), stop);
      });
  co_return co_await std::move(converting);
}

bool is_info_route(std::string_view method, std::string_view target) {
  return (method == "GET" || method == "HEAD") && target_path(target) == "/qiro/bridge";
}

BridgeReply bridge_info(const BridgeState& state) {
  json::object info;
  info["name"] = "qiro-bridge";
  info["version"] = state.version;
  info["upstream"] = state.upstream;
  return json_response(200, info);
}

GateDecision conversion_gate(const BridgeState& state, const BridgeRequest& request) {
  GateDecision decision;
  if (request.method != "POST" || !is_conversion_path(target_path(request.target))) {
    return decision;
  }
  // A body naming a member twice is ambiguous (which "model" counts?): it is not converted.
  // On the heap rather than in one arena: the conversion hands each item's memory back as it
  // goes, so the parsed and the converted request are not both held whole.
  const std::atomic<bool>* stop = stop_for(state, request.body.size());
  auto parsed = parse_json(request.body, JsonParseOptions{kJsonMaxDepth, true, stop});
  if (stop_requested(stop)) {
    decision.stopped = true;
    return decision;
  }
  if (!parsed) {
    std::string encoding = visible_header(request.headers, "content-encoding").value_or("无");
    call_log_sink(state, "本机转换：收到一个读不懂的请求体（content-encoding：" + logged(encoding) +
                             "），没有转换，原样转发了");
    return decision;
  }
  if (!parsed->is_object()) return decision;
  auto model = member_string(parsed->get_object(), "model");
  if (!model || !is_claude_model_id(*model)) return decision;
  decision.convert = true;
  decision.body = std::move(parsed->get_object());
  return decision;
}

PreparedRequest prepare_request(BridgeState& state, BridgeRequest& request) {
  const std::size_t body_bytes = request.body.size();
  const std::atomic<bool>* stop = stop_for(state, body_bytes);
  GateDecision gate = conversion_gate(state, request);
  PreparedRequest prepared;
  if (gate.stopped) prepared.road = PreparedRequest::Road::stopped;
  if (!gate.convert) return prepared;
  // The parsed body is all the conversion needs from here on.
  std::string().swap(request.body);
  return prepare_conversion(state, request, std::move(gate.body), stop, body_bytes);
}

asio::awaitable<PreparedRequest> prepare_request_off_loop(std::shared_ptr<BridgeState> state,
                                                          BridgeRequest& request) {
  asio::any_io_executor pool = off_loop_executor(*state, request.body.size());
  if (!pool) co_return prepare_returning_heap(*state, request);
  auto preparing = run_off_loop(std::move(pool), [state, request = std::move(request)]() mutable {
    PreparedRequest prepared = prepare_returning_heap(*state, request);
    return PreparedOffLoop{std::move(prepared), std::move(request)};
  });
  PreparedOffLoop done = co_await std::move(preparing);
  request = std::move(done.request);
  co_return std::move(done.prepared);
}

asio::awaitable<BridgeReply> handle_bridge_request(std::shared_ptr<BridgeState> state,
                                                   BridgeRequest request) {
  PreparedRequest prepared = co_await prepare_request_off_loop(state, request);
  switch (prepared.road) {
    case PreparedRequest::Road::reply:
      co_return std::move(prepared.reply);
    case PreparedRequest::Road::convert:
      co_return co_await send_converted_request(std::move(state), std::move(prepared.call),
                                                std::move(prepared.ctx));
    case PreparedRequest::Road::stopped:
      co_return bridge_stopping_reply();
    case PreparedRequest::Road::pass_through:
      break;
  }
  co_return co_await pass_through(std::move(state), std::move(request));
}

asio::awaitable<BridgeReply> pass_through(std::shared_ptr<BridgeState> state,
                                          BridgeRequest request) {
  if (is_unsafe_pass_through_target(request.target)) co_return refused_target();
  std::string path(target_path(request.target));

  HttpRequest up;
  up.method = request.method;
  up.url = state->upstream + pass_through_target(request.target);
  for (auto& [name, value] : request.headers) {
    if (!drop_request_header(name)) up.headers.push_back({std::move(name), std::move(value)});
  }
  up.body = std::move(request.body);

  auto opened = co_await open_upstream(state, std::move(up));
  if (!opened.ok()) {
    log_network_failure(*state, opened.error(), "本机转换：转发 " + logged(path) + " 时");
    co_return failed_call_reply(opened.error());
  }
  UpstreamResponse response = std::move(opened).value();
  BridgeReply reply;
  reply.status = sendable_status(response.head.status);
  for (const auto& h : response.head.headers) {
    if (drop_response_header(h.name) || !is_sendable_header(h.name, h.value)) continue;
    reply.headers.emplace_back(h.name, h.value);
  }
  reply.stream = streamed_site_body(*state, std::move(response.body));
  co_return reply;
}

HttpRequest messages_request(const BridgeState& state, ConvertedCall& call) {
  HttpRequest up;
  up.method = "POST";
  up.url = state.upstream + "/v1/messages";
  up.header("Authorization", "Bearer " + call.key);
  up.header("anthropic-version", "2023-06-01");
  up.header("Content-Type", "application/json");
  up.header("Accept", call.stream ? "text/event-stream" : "application/json");
  if (call.user_agent) up.header("User-Agent", *call.user_agent);
  up.body = std::move(call.body);
  return up;
}

asio::awaitable<BridgeReply> send_converted_request(std::shared_ptr<BridgeState> state,
                                                    ConvertedCall call, ToolContext ctx) {
  MessagesCall sent = co_await call_messages_upstream(state, call);
  if (sent.reply) co_return std::move(*sent.reply);
  co_return co_await answer_from_upstream(std::move(state), call, std::move(ctx),
                                          std::move(*sent.response));
}

asio::awaitable<MessagesCall> call_messages_upstream(std::shared_ptr<BridgeState> state,
                                                     ConvertedCall& call) {
  MessagesCall result;
  auto opened = co_await open_upstream(state, messages_request(*state, call));
  if (!opened.ok()) {
    log_network_failure(*state, opened.error(), "本机转换：" + logged(call.model) + " ");
    result.reply = failed_call_reply(opened.error());
    co_return result;
  }
  UpstreamResponse response = std::move(opened).value();
  int status = response.head.status;
  if (status < 200 || status > 299) {
    result.reply = co_await upstream_error_reply(*state, call, std::move(response));
    co_return result;
  }
  result.response = std::move(response);
  co_return result;
}

}  // namespace qiro::bridge
