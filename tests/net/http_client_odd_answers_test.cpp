// The site client against answers that HTTP/1.1 does not ask for: each is read as libcurl read
// it, crashes nothing, and leaves the client serving: the ordinary request after it, on the same
// client, gets its own answer.

#include "net/http_client.h"

#include "fakes/odd_answers.h"
#include "fakes/test_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qiro {
namespace {

using test::Gate;
using test::RecordedRequest;
using test::Reply;
using test::TestHttpServer;
using namespace std::chrono_literals;

constexpr const char* kType = "application/json";
const std::string kBody = R"({"ok":true})";

HttpClientOptions quick_options() {
  HttpClientOptions o;
  o.connect_timeout = 2s;
  o.total_timeout = 10s;
  return o;
}

class OddAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("GET", "/ok", [](const RecordedRequest& r) {
      return Reply::json(200, R"({"own":")" + r.query + R"("})");
    });
  }

  // An ordinary request gets its own answer, on the same client.
  void expect_own_answer(const std::string& mark) {
    HttpRequest req;
    req.url = server.origin() + "/ok?" + mark;
    auto r = client.send(req);
    ASSERT_TRUE(r.ok()) << mark << ": " << r.error().detail;
    EXPECT_EQ(r->status, 200) << mark;
    EXPECT_EQ(r->body, R"({"own":")" + mark + R"("})") << mark;
  }

  HttpResult<HttpResponse> send_odd(std::string raw) {
    Reply reply;
    reply.raw = std::move(raw);
    server.script_once("GET", "/odd", std::move(reply));
    HttpRequest req;
    req.url = server.origin() + "/odd";
    return client.send(req);
  }

  TestHttpServer server;
  HttpClient client{quick_options()};
};

TEST_F(OddAnswerTest, EachIsReadAsLibcurlReadItAndTheNextRequestGetsItsOwnAnswer) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<int> status;  // nothing: the call fails
    std::string body;
  };
  const Case cases[] = {
      // On a handle that served an answer before, libcurl 7.88 joined this line onto that
      // answer's freed last header.
      {"folded first header line", test::odd::folded_first_line(kType, kBody), std::nullopt, ""},
      {"status line in the trailer", test::odd::status_line_in_trailer(kType, kBody), 200, kBody},
      {"status line inside the head", test::odd::status_line_in_head(kType, kBody), 200, kBody},
      {"four-digit status", test::odd::four_digit_status(kType, kBody), 1000, kBody},
      {"unasked 101", test::odd::unasked_switch(kType, kBody), 101, kBody},
      {"head cut off", test::odd::head_cut_off(kType), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A few times among ordinary answers, so that the odd one comes after one that was read.
    for (int round = 0; round < 3; ++round) {
      expect_own_answer(std::string("before-") + std::to_string(round));
      auto r = send_odd(c.raw);
      if (!c.status) {
        ASSERT_FALSE(r.ok()) << "status " << r->status << ", body " << r->body;
        EXPECT_EQ(r.error().kind, TransportError::Other);
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().detail;
      EXPECT_EQ(r->status, *c.status);
      EXPECT_EQ(r->body, c.body);
      EXPECT_EQ(header_value(r->headers, "Content-Type"), kType);
      // A trailer never joins the head.
      if (c.raw.find("chunked") != std::string::npos) {
        EXPECT_FALSE(header_value(r->headers, "Location"));
      }
    }
    expect_own_answer("after");
  }
}

TEST_F(OddAnswerTest, AConnectionThatReceivedAnythingWhileIdleIsNotUsedAgain) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
  };
  const Case cases[] = {
      {"a second answer nobody asked for", test::odd::stray_answer("stray"), false},
      {"a 408, then the close", test::odd::request_timeout_answer(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::make_shared<Gate>();
    Reply first = Reply::json(200, R"({"own":"first"})");
    first.unasked = Reply::Unasked{100ms, c.bytes, c.close_after, [sent] { sent->open(); }};
    server.script_once("GET", "/ok", std::move(first));
    HttpRequest req;
    req.url = server.origin() + "/ok";
    auto r = client.send(req);
    ASSERT_TRUE(r.ok()) << r.error().detail;
    EXPECT_EQ(r->body, R"({"own":"first"})");
    ASSERT_TRUE(sent->wait());
    // The stray bytes have reached the idle connection; give the kernel a moment to queue them.
    std::this_thread::sleep_for(50ms);
    const std::size_t connections = server.connections();
    for (const char* mark : {"second", "third"}) expect_own_answer(mark);
    // The second request went out on a new connection, which served the third.
    EXPECT_EQ(server.connections(), connections + 1);
  }
}

}  // namespace
}  // namespace qiro
