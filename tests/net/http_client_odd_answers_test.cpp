// The site client against answers that HTTP/1.1 does not ask for: each is read as libcurl read
// it, crashes nothing, and leaves the client serving: the ordinary request after it, on the same
// client, gets its own answer.

#include "net/http_client.h"

#include "fakes/odd_answers.h"
#include "fakes/test_http_server.h"
#include "quick_options.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qiro {
namespace {

using test::Gate;
using test::quick_options;
using test::RecordedRequest;
using test::Reply;
using test::TestHttpServer;
using namespace std::chrono_literals;

constexpr const char* kType = "application/json";
const std::string kBody = R"({"ok":true})";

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
  using test::odd::OddOutcome;
  for (const auto& c : test::odd::kOddAnswers) {
    SCOPED_TRACE(c.name);
    const std::string raw = c.bytes(kType, kBody);
    // A few times among ordinary answers, so that the odd one comes after one that was read.
    for (int round = 0; round < 3; ++round) {
      expect_own_answer(std::string("before-") + std::to_string(round));
      auto r = send_odd(raw);
      if (c.outcome == OddOutcome::failed_call) {
        ASSERT_FALSE(r.ok()) << "status " << r->status << ", body " << r->body;
        EXPECT_EQ(r.error().kind, TransportError::Other);
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().detail;
      // The status libcurl read: the callers take anything but a 2xx for the site failing.
      if (c.outcome == OddOutcome::relayed) {
        EXPECT_EQ(r->status, 200);
      } else {
        EXPECT_TRUE(r->status < 200 || r->status > 999) << r->status;
      }
      EXPECT_EQ(r->body, kBody);
      EXPECT_EQ(header_value(r->headers, "Content-Type"), kType);
      // A trailer never joins the head.
      if (raw.find("chunked") != std::string::npos) {
        EXPECT_FALSE(header_value(r->headers, "Location"));
      }
    }
    expect_own_answer("after");
  }
}

TEST_F(OddAnswerTest, AConnectionThatReceivedAnythingWhileIdleIsNotUsedAgain) {
  for (const auto& c : test::odd::idle_bytes()) {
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
