// The request side of the conversion road: a large body is converted on the CPU executor and
// comes out the same as when converted inline; a small one never leaves the caller's thread.

#include "bridge/handler.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace qiro::bridge {
namespace {

namespace asio = boost::asio;

BridgeRequest responses_request(std::size_t items) {
  std::string body = R"({"model":"claude-sonnet-4-5","stream":true,"input":[)";
  for (std::size_t i = 0; i < items; ++i) {
    if (i != 0) body += ',';
    body += R"({"type":"message","role":")";
    body += i % 2 == 0 ? "user" : "assistant";
    body += R"(","content":[{"type":")";
    body += i % 2 == 0 ? "input_text" : "output_text";
    body += R"(","text":"item )" + std::to_string(i) + R"( \"quoted\" text"}]})";
  }
  body += "]}";
  BridgeRequest r;
  r.method = "POST";
  r.target = "/v1/responses";
  r.headers = {{"Authorization", "Bearer sk-test"}, {"User-Agent", "codex"}};
  r.body = std::move(body);
  return r;
}

// What a coroutine answered and how many handlers the CPU executor ran meanwhile.
template <typename T>
struct OnCpu {
  T result;
  std::size_t cpu_handlers = 0;
};

// Runs the coroutine `body(state)` on one io_context, with another io_context on its own thread
// as the CPU executor of `state`.
template <typename T, typename Body>
OnCpu<T> run_with_cpu_executor(const Body& body) {
  auto state = std::make_shared<BridgeState>();
  asio::io_context cpu;
  auto guard = asio::make_work_guard(cpu);
  std::future<std::size_t> ran = std::async(std::launch::async, [&cpu] { return cpu.run(); });
  state->cpu_executor = cpu.get_executor();

  asio::io_context io;
  auto fut = asio::co_spawn(
      io, [&body, state]() -> asio::awaitable<T> { co_return co_await body(state); },
      asio::use_future);
  io.run();
  OnCpu<T> out{fut.get()};
  guard.reset();
  out.cpu_handlers = ran.get();
  return out;
}

struct Outcome {
  PreparedRequest prepared;
  std::size_t cpu_handlers = 0;  // handlers the CPU executor ran
};

Outcome prepare_with_cpu_executor(BridgeRequest request) {
  auto ran = run_with_cpu_executor<PreparedRequest>(
      [&request](std::shared_ptr<BridgeState> state) -> asio::awaitable<PreparedRequest> {
        co_return co_await prepare_request_off_loop(state, request);
      });
  return {std::move(ran.result), ran.cpu_handlers};
}

// Converts a large request on the CPU executor and checks that it went there and came out as
// the same request converted inline.
Outcome converted_off_loop_like_inline(BridgeRequest request) {
  EXPECT_GT(request.body.size(), kOffLoopBodyBytes);
  BridgeState inline_state;
  BridgeRequest copy = request;
  PreparedRequest inline_result = prepare_request(inline_state, copy);
  EXPECT_EQ(inline_result.road, PreparedRequest::Road::convert);

  Outcome off = prepare_with_cpu_executor(std::move(request));
  EXPECT_GT(off.cpu_handlers, 0u);
  EXPECT_EQ(off.prepared.road, PreparedRequest::Road::convert);
  EXPECT_EQ(off.prepared.call.body, inline_result.call.body);
  return off;
}

TEST(HandlerPrepare, LargeBodyIsConvertedOffTheLoopLikeInline) {
  Outcome off = converted_off_loop_like_inline(responses_request(30000));
  ASSERT_EQ(off.prepared.road, PreparedRequest::Road::convert);
  EXPECT_EQ(off.prepared.call.model, "claude-sonnet-4-5");
  EXPECT_EQ(off.prepared.call.user_agent, "codex");
  EXPECT_TRUE(off.prepared.call.stream);
  auto sent = parse_json(off.prepared.call.body);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->at("messages").as_array().size(), 30000u);
}

// A request whose body is mostly its tools: a namespace "fs" with "read", then plain tools.
BridgeRequest tool_list_request(std::size_t tools) {
  std::string body = R"({"model":"claude-sonnet-4-5","stream":false,"input":"hi","tools":[)";
  body += R"({"type":"namespace","name":"fs","tools":[{"type":"function","name":"read",)";
  body += R"("parameters":{"type":"object","properties":{"path":{"type":"string"}}}}]})";
  for (std::size_t i = 0; i < tools; ++i) {
    body += R"(,{"type":"function","name":"tool_)" + std::to_string(i) + R"(","parameters":)";
    body += R"({"oneOf":[{"type":"object","properties":{"a":{"type":"string"}}},)";
    body += R"({"type":"object","properties":{"b":{"type":"integer"}}}]}})";
  }
  body += "]}";
  BridgeRequest r;
  r.method = "POST";
  r.target = "/v1/responses";
  r.headers = {{"Authorization", "Bearer sk-test"}};
  r.body = std::move(body);
  return r;
}

// The I/O loop takes over the catalogue for the answer. Copying or freeing the definitions of a
// huge tool list there would keep every other connection of the loop waiting: they are freed on
// the CPU executor, and only the names the answer needs come along.
TEST(HandlerPrepare, LargeToolListLeavesItsDefinitionsOffTheLoop) {
  Outcome off = converted_off_loop_like_inline(tool_list_request(3000));
  ASSERT_EQ(off.prepared.road, PreparedRequest::Road::convert);
  EXPECT_TRUE(off.prepared.ctx.tools.empty());
  EXPECT_EQ(off.prepared.ctx.by_upstream_name.size(), 3001u);

  // A whole answer calling the namespaced tool goes back to Codex under its own name.
  json::object use{{"type", "tool_use"},
                   {"id", "toolu_1"},
                   {"name", "fs__read"},
                   {"input", json::object{{"path", "a.txt"}}}};
  json::object message{{"id", "msg_1"},
                       {"type", "message"},
                       {"role", "assistant"},
                       {"model", "claude-sonnet-4-5"},
                       {"stop_reason", "tool_use"},
                       {"usage", json::object{{"input_tokens", 3}, {"output_tokens", 5}}}};
  message["content"] = json::array{use};
  BridgeReply reply =
      reply_from_whole_answer(false, false, std::move(off.prepared.ctx), json::serialize(message));
  ASSERT_EQ(reply.status, 200u);
  auto answer = parse_json(reply.body);
  ASSERT_TRUE(answer.has_value());
  const auto& item = answer->at("output").at(0);
  EXPECT_EQ(item.at("type"), "function_call");
  EXPECT_EQ(item.at("name"), "read");
  EXPECT_EQ(item.at("namespace"), "fs");
}

TEST(HandlerPrepare, SmallBodiesAndOtherRoadsStayOnTheCaller) {
  Outcome small = prepare_with_cpu_executor(responses_request(3));
  EXPECT_EQ(small.cpu_handlers, 0u);
  EXPECT_EQ(small.prepared.road, PreparedRequest::Road::convert);

  BridgeRequest no_key = responses_request(30000);
  no_key.headers.clear();
  Outcome refused = prepare_with_cpu_executor(std::move(no_key));
  EXPECT_GT(refused.cpu_handlers, 0u);
  ASSERT_EQ(refused.prepared.road, PreparedRequest::Road::reply);
  EXPECT_EQ(refused.prepared.reply.status, 401u);

  // Not a Claude model: passed through with its body untouched.
  BridgeRequest other = responses_request(30000);
  other.body.replace(other.body.find("claude-sonnet-4-5"), 17, "gpt-5-codex-mini");
  const std::string body = other.body;
  BridgeState state;
  EXPECT_EQ(prepare_request(state, other).road, PreparedRequest::Road::pass_through);
  EXPECT_EQ(other.body, body);
}

// A Messages answer read whole, its text large enough to leave the loop.
std::string whole_message_answer(std::size_t text_bytes) {
  std::string text(text_bytes, 'a');
  for (std::size_t i = 0; i < text_bytes; i += 97) text[i] = '"';
  json::object message{{"id", "msg_1"},
                       {"type", "message"},
                       {"role", "assistant"},
                       {"model", "claude-sonnet-4-5"},
                       {"stop_reason", "end_turn"},
                       {"usage", json::object{{"input_tokens", 3}, {"output_tokens", 5}}}};
  message["content"] = json::array{json::object{{"type", "text"}, {"text", text}}};
  return json::serialize(message);
}

TEST(HandlerPrepare, LargeWholeAnswerIsConvertedOffTheLoopLikeInline) {
  const std::string answer = whole_message_answer(2 * kOffLoopBodyBytes);
  BridgeReply inline_reply = reply_from_whole_answer(false, false, ToolContext{}, answer);
  ASSERT_EQ(inline_reply.status, 200u);

  auto [off, cpu_handlers] = run_with_cpu_executor<BridgeReply>(
      [&answer](std::shared_ptr<BridgeState> state) -> asio::awaitable<BridgeReply> {
        auto converting =
            reply_from_whole_answer_off_loop(state, false, false, ToolContext{}, answer);
        co_return co_await std::move(converting);
      });
  EXPECT_GT(cpu_handlers, 0u);
  EXPECT_EQ(off.status, 200u);
  EXPECT_EQ(off.body, inline_reply.body);
  auto converted = parse_json(off.body);
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->at("status").as_string(), "completed");
}

// A finished conversion goes back to its connection at once, not behind the work queued on the
// CPU executor after it: there a conversion waits for the one before it to be sent upstream.
// The CPU executor's one thread runs the conversion, then a task that waits until the caller has
// its answer; were the answer queued behind that task, the caller would get it only once the
// task gave up.
TEST(HandlerPrepare, AFinishedConversionIsNotQueuedBehindLaterWork) {
  auto state = std::make_shared<BridgeState>();
  asio::io_context cpu;
  auto guard = asio::make_work_guard(cpu);
  state->cpu_executor = cpu.get_executor();

  BridgeRequest request = responses_request(30000);
  std::promise<void> answered;
  asio::io_context io;
  auto fut = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<PreparedRequest::Road> {
        PreparedRequest prepared = co_await prepare_request_off_loop(state, request);
        answered.set_value();
        co_return prepared.road;
      },
      asio::use_future);
  io.poll();  // the conversion is queued on the CPU executor
  std::future_status later_task = std::future_status::deferred;
  asio::post(cpu, [&] { later_task = answered.get_future().wait_for(std::chrono::seconds(20)); });

  std::thread cpu_thread([&cpu] { cpu.run(); });
  io.run();
  EXPECT_EQ(fut.get(), PreparedRequest::Road::convert);
  guard.reset();
  cpu_thread.join();
  EXPECT_EQ(later_task, std::future_status::ready);
}

TEST(HandlerPrepare, UnreadableWholeAnswerIsRefusedWherever) {
  for (bool off_loop_size : {false, true}) {
    std::string broken = "{\"type\":\"message\"";
    if (off_loop_size) broken += std::string(kOffLoopBodyBytes, ' ');
    BridgeReply reply = reply_from_whole_answer(false, false, ToolContext{}, broken);
    EXPECT_EQ(reply.status, 502u) << off_loop_size;
  }
}

}  // namespace
}  // namespace qiro::bridge
