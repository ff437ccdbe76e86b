// End to end: a client posts a streaming Responses request for a Claude model to the running
// bridge; a fake Messages upstream on 127.0.0.1 streams its answer in two parts and holds the
// second back until the client has seen the first converted delta.

#include "bridge/convert/tool_context.h"
#include "bridge/stream/stream_driver.h"
#include "bridge_test_support.h"
#include "fakes/test_http_server.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;

std::string ev(const std::string& data) {
  std::string name = data.substr(9, data.find('"', 9) - 9);
  return "event: " + name + "\ndata: " + data + "\n\n";
}

const std::string kFirstPart =
    ev(R"({"type":"message_start","message":{"id":"msg_01E2E","model":"claude-sonnet-4-5","usage":{"input_tokens":9,"output_tokens":1}}})") +
    ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
    ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})");
const std::string kSecondPart =
    ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})") +
    ev(R"({"type":"content_block_stop","index":0})") +
    ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") +
    ev(R"({"type":"message_stop"})");

class StreamEndToEnd : public ::testing::Test {
 protected:
  BridgeConfig config() { return test_bridge_config(upstream.origin(), io, logs); }

  TestHttpServer upstream;
  LogLines logs;
  IoThreads io;
};

TEST_F(StreamEndToEnd, ClientReceivesTheConvertedStreamLive) {
  Gate second_part;
  std::atomic<bool> upstream_finished{false};
  upstream.route("POST", "/v1/messages", [&](const RecordedRequest&) {
    Reply r;
    r.header("Content-Type", "text/event-stream; charset=utf-8");
    r.chunks.push_back(Chunk{std::chrono::milliseconds(0), kFirstPart});
    r.stream = [&](StreamWriter& w) {
      second_part.wait();
      w.write(kSecondPart);
      upstream_finished = true;
    };
    return r;
  });
  auto handle = start_bridge_server(config());
  ASSERT_TRUE(handle.ok()) << handle.error();

  RawClient client(handle->port());
  client.send(
      "POST", "/v1/responses",
      {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}},
      R"({"model":"claude-sonnet-4-5","stream":true,"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}]})");
  auto& head = client.start_stream();
  ASSERT_EQ(head.get().result_int(), 200);
  EXPECT_EQ(head.get()[http::field::content_type], "text/event-stream");

  // The first delta arrives while the upstream still holds back the rest of its answer.
  const std::string first_delta = "event: response.output_text.delta\n";
  std::string body;
  while (body.find(first_delta) == std::string::npos && !client.stream_done()) {
    body = client.read_body_until(body.size() + 1);
  }
  EXPECT_NE(body.find(first_delta), std::string::npos);
  EXPECT_FALSE(upstream_finished.load());
  second_part.open();
  ASSERT_TRUE(client.read_to_end());

  // Exactly the frames the in-process conversion gives for the same upstream bytes.
  StreamDriver expected_driver{ToolContext{}};
  SseFrames frames;
  expected_driver.push(kFirstPart + kSecondPart, frames);
  expected_driver.finish(frames);
  std::string expected;
  for (const auto& f : frames) expected += f;
  EXPECT_EQ(client.body(), expected);

  auto requests = upstream.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept").value_or(""), "text/event-stream");
}

}  // namespace
}  // namespace qiro::bridge
