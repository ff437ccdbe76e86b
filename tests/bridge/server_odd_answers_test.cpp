// The bridge against site answers that HTTP/1.1 does not ask for, on the pass-through road and
// both conversion roads: each is read as libcurl read it, crashes nothing, and leaves the bridge
// serving: the ordinary request after it, on the same event loop (and so the same libcurl
// client), gets its own answer. And a kept-alive site connection that received anything while
// idle is not used again.

#include "bridge_test_support.h"
#include "fakes/odd_answers.h"
#include "site_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;
using namespace std::chrono_literals;

const std::string kJson = R"({"ok":true})";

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

  // A request is answered, then `idle` reaches its kept-alive site connection.
  void leave_on_an_idle_connection(const qiro::test::odd::IdleBytes& idle) {
    auto sent = std::make_shared<Gate>();
    Reply first = Reply::json(200, R"({"own":"first"})");
    first.unasked = Reply::Unasked{100ms, idle.bytes, idle.close_after, [sent] { sent->open(); }};
    upstream.script_once("GET", "/v1/ok", std::move(first));
    {
      RawClient client(port());
      EXPECT_EQ(client.request("GET", "/ok").body(), R"({"own":"first"})");
    }
    ASSERT_TRUE(sent->wait());
    // The bytes have been written to the idle connection; give the kernel a moment to queue them.
    std::this_thread::sleep_for(50ms);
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
  using qiro::test::odd::OddOutcome;
  int asked = 0;
  for (const Road& road : roads()) {
    for (const auto& c : qiro::test::odd::kOddAnswers) {
      SCOPED_TRACE(std::string(road.name) + ", " + c.name);
      for (int round = 0; round < 2; ++round) {
        expect_own_answer("before-" + std::to_string(asked++));
        Reply odd;
        odd.raw = c.bytes(road.type, road.site_body);
        upstream.script_once("*", road.site_path, std::move(odd));
        Response r = send_through(road);
        switch (c.outcome) {
          case OddOutcome::relayed:
            EXPECT_EQ(r.result_int(), 200);
            EXPECT_EQ(r[http::field::content_type], road.type);
            EXPECT_NE(r.body().find(road.answer_mark), std::string::npos) << r.body();
            // Nothing of a trailer reaches the client.
            EXPECT_EQ(r.count(http::field::location) != 0,
                      std::string(c.name) == "status line inside the head" &&
                          std::string(road.name) == "pass-through");
            break;
          case OddOutcome::failed_call:
            EXPECT_EQ(r.result_int(), 502);
            EXPECT_NE(r.body().find("和网站的连接出了问题"), std::string::npos) << r.body();
            EXPECT_TRUE(logs.contains(road.network_line));
            break;
          case OddOutcome::unusable_status:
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
  for (const auto& c : qiro::test::odd::idle_bytes()) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(leave_on_an_idle_connection(c));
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
    ASSERT_NO_FATAL_FAILURE(leave_on_an_idle_connection(qiro::test::odd::idle_bytes().front()));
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
