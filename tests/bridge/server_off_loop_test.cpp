// Requests whose body or answer is converted off the event loops, seen from outside: a client
// that leaves while its conversion runs, and a stop of the bridge (hard or drained) during such
// conversions. The bridge drops that request and goes on serving every other one; nothing of it
// may end the process.

#include "bridge/handler.h"
#include "bridge_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;
using namespace std::chrono_literals;

constexpr std::string_view kSmallMessage =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-x",)"
    R"("content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn",)"
    R"("usage":{"input_tokens":3,"output_tokens":1}})";

// What fills a large request: a long conversation, or many tools whose schemas the conversion
// repairs (the costlier of the two to convert, byte for byte).
enum class Filler { turns, tools };

// A Responses request for a Claude model, at least `bytes` long.
std::string large_request(std::size_t bytes, bool stream, Filler filler = Filler::turns) {
  std::string body = R"({"model":"claude-sonnet-4-5","stream":)";
  body += stream ? "true" : "false";
  if (filler == Filler::tools) {
    body += R"(,"input":"hi","tools":[)";
    for (std::size_t i = 0; body.size() < bytes; ++i) {
      if (i != 0) body += ',';
      body += R"({"type":"function","name":"tool_)" + std::to_string(i) + R"(","parameters":)";
      body += R"({"oneOf":[{"type":"object","properties":{"a":{"type":"string"}}},)";
      body += R"({"type":"object","properties":{"b":{"type":"integer"}}}]}})";
    }
    return body + "]}";
  }
  body += R"(,"input":[)";
  const std::string text(900, 'x');
  for (std::size_t i = 0; body.size() < bytes; ++i) {
    if (i != 0) body += ',';
    body += i % 2 == 0
                ? R"({"type":"message","role":"user","content":[{"type":"input_text",)"
                : R"({"type":"message","role":"assistant","content":[{"type":"output_text",)";
    body += R"("text":"turn )" + std::to_string(i) + " " + text + R"("}]})";
  }
  return body + "]}";
}

// A Messages answer of about `bytes`, read whole by the bridge: many text blocks.
std::string large_answer(std::size_t bytes) {
  std::string body = R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-x",)"
                     R"("stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1},)"
                     R"("content":[)";
  const std::string text(900, 'y');
  for (std::size_t i = 0; body.size() < bytes; ++i) {
    if (i != 0) body += ',';
    body += R"({"type":"text","text":")" + text + R"("})";
  }
  body += "]}";
  return body;
}

void send_post(RawClient& client, const std::string& body) {
  client.send("POST", "/v1/responses",
              {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}}, body);
}

class OffLoopTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    upstream.route("POST", "/v1/messages",
                   [](const auto&) { return Reply::json(200, std::string(kSmallMessage)); });
  }

  // Sends the body and hangs up `after` the last byte went out, without reading anything.
  void send_and_leave(const std::string& body, std::chrono::milliseconds after) {
    RawClient client(port());
    send_post(client, body);
    std::this_thread::sleep_for(after);
    client.close();
  }

  // The info route answers, and so does a request converted afterwards, on new connections.
  void expect_bridge_serves() {
    RawClient info(port());
    Response r = info.request("GET", "/qiro/bridge");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(json::parse(r.body()).at("name"), "qiro-bridge");
    RawClient next(port());
    send_post(next, R"({"model":"claude-sonnet-4-5","input":"hi","stream":false})");
    Response answered = next.read();
    EXPECT_EQ(answered.result_int(), 200);
    EXPECT_EQ(json::parse(answered.body()).at("status"), "completed");
  }

  void expect_nothing_unexpected_logged() {
    for (const std::string& line : logs.lines()) {
      EXPECT_FALSE(line.starts_with(kRequestFaultLine)) << line;
    }
  }
};

// The moments around the end of a body just over the off-loop size, when its conversion runs.
TEST_F(OffLoopTest, AClientLeavingWhileItsBodyIsConvertedLeavesTheBridgeServing) {
  for (std::size_t size : {kOffLoopBodyBytes + 4096, kOffLoopBodyBytes * 4 / 3}) {
    const std::string body = large_request(size, false, Filler::tools);
    for (std::chrono::milliseconds after{0}; after <= 16ms; after += 1ms) {
      SCOPED_TRACE(testing::Message() << size << " bytes, left after " << after.count() << " ms");
      send_and_leave(body, after);
      expect_bridge_serves();
    }
  }
  expect_nothing_unexpected_logged();
}

// The site answers a large body, read whole and converted off the loop; the client hangs up
// around the moment the last piece of the answer arrived, before its answer is written.
TEST_F(OffLoopTest, AClientLeavingWhileItsAnswerIsConvertedLeavesTheBridgeServing) {
  const std::string answer = large_answer(4 * kOffLoopBodyBytes);
  struct Round {
    std::shared_ptr<Gate> last_piece = std::make_shared<Gate>();
    std::shared_ptr<Gate> sent = std::make_shared<Gate>();
  };
  for (auto after : {0ms, 1ms, 2ms, 4ms, 6ms, 8ms, 12ms}) {
    SCOPED_TRACE(testing::Message() << "left after " << after.count());
    Round round;
    Reply big;
    big.headers = {{"Content-Type", "application/json"}};
    // All but the last piece, then the rest once the test lets it go.
    big.chunks = {{0ms, answer.substr(0, answer.size() - 1)}};
    big.stream = [round](StreamWriter& w) {
      round.last_piece->wait();
      w.write("}");
      round.sent->open();
    };
    upstream.script_once("POST", "/v1/messages", big);
    RawClient client(port());
    send_post(client, R"({"model":"claude-sonnet-4-5","input":"hi","stream":false})");
    ASSERT_TRUE(eventually([&] { return handle->active_transfers() == 1; }));
    round.last_piece->open();
    ASSERT_TRUE(round.sent->wait());
    std::this_thread::sleep_for(after);
    client.close();
    expect_bridge_serves();
  }
  expect_nothing_unexpected_logged();
}

// Four conversions of large bodies under way (two on the CPU pool, two on the one-at-a-time
// one) when the bridge is stopped, hard (the end of the process, a dead listener) or drained,
// with their clients waiting or gone.
TEST_F(OffLoopTest, StopsDuringFourConversionsEndThemAndTheProcessGoesOn) {
  std::vector<std::string> bodies;
  for (std::size_t size : {4u << 20, 6u << 20}) {
    bodies.push_back(large_request(size, true, Filler::tools));
  }
  for (std::size_t extra : {4096u, 8192u}) {
    bodies.push_back(large_request(kOneAtATimeBodyBytes + extra, true));
  }
  struct Case {
    const char* name;
    bool hard;
    bool clients_leave;
  };
  const Case cases[] = {
      {"hard stop", true, false},
      {"hard stop, clients gone", true, true},
      {"drained stop", false, false},
      {"drained stop, clients gone", false, true},
  };
  for (const Case& c : cases) {
    for (auto delay : {0ms, 30ms}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << delay.count() << " ms after the bodies");
      if (!handle) {
        auto started = start_bridge_server(config_for(upstream.origin()));
        ASSERT_TRUE(started.ok()) << started.error();
        handle.emplace(std::move(started).value());
      }
      std::deque<RawClient> clients;
      for (std::size_t i = 0; i < bodies.size(); ++i) clients.emplace_back(port());
      std::vector<std::thread> senders;
      for (std::size_t i = 0; i < bodies.size(); ++i) {
        senders.emplace_back([&, i] { send_post(clients[i], bodies[i]); });
      }
      for (auto& t : senders) t.join();
      if (c.clients_leave) {
        for (RawClient& client : clients) client.close();
      }
      std::this_thread::sleep_for(delay);
      if (!c.hard) {
        handle->stop();
        EXPECT_TRUE(handle->wait_stopped(60s));
      }
      handle.reset();
      if (c.clients_leave) continue;
      for (RawClient& client : clients) {
        // Given up with the stop's 503, converted and answered before the stop was seen, or (a
        // hard stop) cut off without an answer.
        std::string all = read_until_closed(client);
        bool answered = all.starts_with("HTTP/1.1 503 ") || all.starts_with("HTTP/1.1 200 ");
        EXPECT_TRUE(answered || (c.hard && all.empty())) << all.substr(0, 200);
      }
    }
  }
  auto started = start_bridge_server(config_for(upstream.origin()));
  ASSERT_TRUE(started.ok()) << started.error();
  handle.emplace(std::move(started).value());
  expect_bridge_serves();
  expect_nothing_unexpected_logged();
}

// Holds the thread that writes the bridge's line about an unreadable body, which a large body's
// conversion writes on a CPU thread, until the test lets it go.
struct HeldConversion {
  Gate reached;
  Gate release;
  std::atomic<bool> ended{false};
};

// The hard stop, done waiting for the connections, stops and frees the loops; a conversion still
// under way on a CPU thread (of either pool) hands its result to its connection's loop, so the
// stop must not return before that conversion has ended.
TEST_F(OffLoopTest, TheHardStopReturnsOnlyOnceTheCpuThreadsAreDone) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"the CPU pool", kOffLoopBodyBytes + 4096},
      {"the one-at-a-time pool", kOneAtATimeBodyBytes + 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<HeldConversion>();
    BridgeConfig config = config_for(upstream.origin());
    // The stop goes on to the loops at once, however far the connection is.
    config.limits.hard_stop_wait = 0ms;
    config.log_sink = [held](std::string line) {
      if (!line.starts_with("本机转换：收到一个读不懂的请求体")) return;
      held->reached.open();
      held->release.wait(1h);
      held->ended = true;
    };
    handle.reset();
    auto started = start_bridge_server(config);
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());

    RawClient client(port());
    send_post(client, std::string(c.bytes, 'x'));
    ASSERT_TRUE(held->reached.wait());
    std::atomic<bool> returned{false};
    bool ended_by_then = false;
    std::thread stopping([&] {
      handle.reset();
      ended_by_then = held->ended;
      returned = true;
    });
    // A stop that does not wait for the conversion is back long before this; this one cannot be.
    eventually([&] { return returned.load(); }, 1s);
    if (returned) {
      ADD_FAILURE() << "the hard stop returned while a conversion was under way";
      // Let go, the conversion would hand its result to a freed loop: it stays held, so that the
      // failure is told rather than followed by a crash.
      stopping.join();
      continue;
    }
    held->release.open();
    stopping.join();
    EXPECT_TRUE(ended_by_then);
  }
}

}  // namespace
}  // namespace qiro::bridge
