// The bridge against site answers that HTTP/1.1 does not ask for, on the pass-through road and
// both conversion roads: each is read as libcurl read it, crashes nothing, and leaves the bridge
// serving: the ordinary request after it, on the same event loop (and so the same libcurl
// client), gets its own answer. And a kept-alive site connection that received anything while
// idle is not used again.

#include "bridge_test_support.h"
#include "fakes/odd_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;
using namespace std::chrono_literals;

const std::string kJson = R"({"ok":true})";

const std::string kMessage =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-x",)"
    R"("content":[{"type":"text","text":"hi there"}],"stop_reason":"end_turn",)"
    R"("usage":{"input_tokens":3,"output_tokens":2}})";

std::string sse_message() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-x","content":[],"usage":{"input_tokens":3,"output_tokens":0}}})"
         "\n\n"
         "event: content_block_start\n"
         R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi there"}})"
         "\n\n"
         "event: content_block_stop\n"
         R"(data: {"type":"content_block_stop","index":0})"
         "\n\n"
         "event: message_delta\n"
         R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})"
         "\n\n"
         "event: message_stop\n"
         R"(data: {"type":"message_stop"})"
         "\n\n";
}

std::string codex_request(bool stream) {
  return std::string(R"({"model":"claude-sonnet-4-5","input":"hello","stream":)") +
         (stream ? "true" : "false") + "}";
}

// One way through the bridge: the request Codex sends, where it reaches the site, and what an
// ordinary answer of the site holds there.
struct Road {
  const char* name;
  const char* method;
  const char* target;
  std::string body;
  const char* site_path;
  std::string type;
  std::string site_body;
  // What a reply passed or converted from that ordinary answer holds.
  std::string answer_mark;
  // The log line of a transport error on this road.
  std::string network_line;
};

std::vector<Road> roads() {
  return {
      {"pass-through", "GET", "/odd", "", "/v1/odd", "application/json", kJson, kJson,
       "本机转换：转发 /odd 时和网站的连接出了问题"},
      {"converted whole answer", "POST", "/v1/responses", codex_request(false), "/v1/messages",
       "application/json", kMessage, "hi there",
       "本机转换：claude-sonnet-4-5 和网站的连接出了问题"},
      {"converted stream", "POST", "/v1/responses", codex_request(true), "/v1/messages",
       "text/event-stream", sse_message(), "response.completed",
       "本机转换：claude-sonnet-4-5 和网站的连接出了问题"},
  };
}

class OddAnswerTest : public BridgeFixture {
 protected:
  void SetUp() override {
    upstream.route("GET", "/v1/ok", [](const RecordedRequest& r) {
      return Reply::json(200, R"({"own":")" + r.query + R"("})");
    });
    BridgeConfig config = config_for(upstream.origin() + "/");
    // One loop: every site call goes through the one libcurl client.
    config.event_loops = 1;
    auto started = start_bridge_server(std::move(config));
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());
  }

  Response send_through(const Road& road) {
    RawClient client(port());
    ReadDeadline deadline(client);
    client.send(road.method, road.target,
                {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}},
                road.body);
    Response r = client.read();
    EXPECT_FALSE(deadline.fired()) << "the reply never ended";
    return r;
  }

  void expect_own_answer(const std::string& mark) {
    RawClient client(port());
    ReadDeadline deadline(client);
    Response r = client.request("GET", "/ok?" + mark);
    EXPECT_EQ(r.result_int(), 200) << mark;
    EXPECT_EQ(r.body(), R"({"own":")" + mark + R"("})") << mark;
  }
};

TEST_F(OddAnswerTest, EachIsReadAsLibcurlReadItOnEveryRoadAndTheNextRequestGetsItsOwnAnswer) {
  enum class Outcome { relayed, network_failure, site_failure };
  struct Case {
    const char* name;
    std::string (*raw)(const Road&);
    Outcome outcome;
  };
  const Case cases[] = {
      // On a handle that served an answer before, libcurl 7.88 joined this line onto that
      // answer's freed last header; on a fresh one it fails the transfer.
      {"folded first header line",
       [](const Road& r) { return qiro::test::odd::folded_first_line(r.type, r.site_body); },
       Outcome::network_failure},
      {"status line in the trailer",
       [](const Road& r) { return qiro::test::odd::status_line_in_trailer(r.type, r.site_body); },
       Outcome::relayed},
      {"status line inside the head",
       [](const Road& r) { return qiro::test::odd::status_line_in_head(r.type, r.site_body); },
       Outcome::relayed},
      {"four-digit status",
       [](const Road& r) { return qiro::test::odd::four_digit_status(r.type, r.site_body); },
       Outcome::site_failure},
      {"unasked 101",
       [](const Road& r) { return qiro::test::odd::unasked_switch(r.type, r.site_body); },
       Outcome::site_failure},
      {"head cut off", [](const Road& r) { return qiro::test::odd::head_cut_off(r.type); },
       Outcome::network_failure},
  };
  int asked = 0;
  for (const Road& road : roads()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road.name) + ", " + c.name);
      for (int round = 0; round < 2; ++round) {
        expect_own_answer("before-" + std::to_string(asked++));
        Reply odd;
        odd.raw = c.raw(road);
        upstream.script_once("*", road.site_path, std::move(odd));
        Response r = send_through(road);
        switch (c.outcome) {
          case Outcome::relayed:
            EXPECT_EQ(r.result_int(), 200);
            EXPECT_EQ(r[http::field::content_type], road.type);
            EXPECT_NE(r.body().find(road.answer_mark), std::string::npos) << r.body();
            // Nothing of a trailer reaches the client.
            EXPECT_EQ(r.count(http::field::location) != 0,
                      std::string(c.name) == "status line inside the head" &&
                          std::string(road.name) == "pass-through");
            break;
          case Outcome::network_failure:
            EXPECT_EQ(r.result_int(), 502);
            EXPECT_NE(r.body().find("和网站的连接出了问题"), std::string::npos) << r.body();
            EXPECT_TRUE(logs.contains(road.network_line));
            break;
          case Outcome::site_failure:
            // Never the site's own status: no HTTP/1.1 reply ends with a 1xx or a 1000.
            EXPECT_EQ(r.result_int(), 502);
            break;
        }
      }
    }
  }
  expect_own_answer("after");
  EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }));
}

TEST_F(OddAnswerTest, ASiteConnectionThatReceivedAnythingWhileIdleIsNotUsedAgain) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
  };
  const Case cases[] = {
      {"a second answer nobody asked for", qiro::test::odd::stray_answer("stray"), false},
      {"a 408, then the close", qiro::test::odd::request_timeout_answer(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::make_shared<Gate>();
    Reply first = Reply::json(200, R"({"own":"first"})");
    first.unasked = Reply::Unasked{100ms, c.bytes, c.close_after, [sent] { sent->open(); }};
    upstream.script_once("GET", "/v1/ok", std::move(first));
    {
      RawClient client(port());
      EXPECT_EQ(client.request("GET", "/ok").body(), R"({"own":"first"})");
    }
    ASSERT_TRUE(sent->wait());
    // The stray bytes have reached the idle connection; give the kernel a moment to queue them.
    std::this_thread::sleep_for(50ms);
    const std::size_t connections = upstream.connections();
    for (const char* mark : {"second", "third"}) expect_own_answer(mark);
    // The second request went out on a new connection, which served the third.
    EXPECT_EQ(upstream.connections(), connections + 1);
  }
}

// A request sent again on a new connection waits for the site's head once more: its client leaving
// ends it there, and so does the bridge's hard stop.
TEST_F(OddAnswerTest, ARequestSentAgainEndsWhenItsClientLeavesOrTheBridgeStops) {
  auto release = std::make_shared<Gate>();
  upstream.route("GET", "/v1/held", [release](const RecordedRequest&) {
    release->wait(20s);
    return Reply::json(200, "{}");
  });
  for (const bool bridge_stops : {false, true}) {
    SCOPED_TRACE(bridge_stops ? "the bridge stops" : "the client leaves");
    auto sent = std::make_shared<Gate>();
    Reply first = Reply::json(200, R"({"own":"first"})");
    first.unasked = Reply::Unasked{100ms, qiro::test::odd::stray_answer("stray"), false,
                                   [sent] { sent->open(); }};
    upstream.script_once("GET", "/v1/ok", std::move(first));
    {
      RawClient client(port());
      EXPECT_EQ(client.request("GET", "/ok").body(), R"({"own":"first"})");
    }
    ASSERT_TRUE(sent->wait());
    std::this_thread::sleep_for(50ms);
    const std::size_t connections = upstream.connections();
    const std::size_t held = upstream.count("GET", "/v1/held");
    RawClient client(port());
    client.send("GET", "/held");
    ASSERT_TRUE(eventually([&] { return upstream.count("GET", "/v1/held") == held + 1; }));
    EXPECT_EQ(upstream.connections(), connections + 1);
    EXPECT_EQ(handle->active_transfers(), 1u);
    if (bridge_stops) {
      // The hard stop: the site still holds the request, and nothing waits for it.
      handle.reset();
      ReadDeadline deadline(client, 5s);
      const std::string rest = read_until_closed(client);
      EXPECT_FALSE(deadline.fired());
      EXPECT_EQ(rest.find("200 OK"), std::string::npos) << rest;
    } else {
      client.close();
      EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }));
      expect_own_answer("after-leaving");
    }
  }
  release->open();
}

}  // namespace
}  // namespace qiro::bridge
