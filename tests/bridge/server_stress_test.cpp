// Several clients at once through the bridge's off-loop paths (request bodies of 0.3 to 18 MB,
// whole answers of up to 2 MB converted back), each leaving at a random moment: while its body
// is read, while it is converted, while its answer is made, or not at all; meanwhile the bridge
// is stopped, drained or hard. scripts/test runs this under ThreadSanitizer as well. The process
// lives on, and a new bridge serves afterwards.
//
// Each run draws a new seed and prints it ("stress seed: N"); QIRO_STRESS_SEED=N draws the same
// plans again (the threads' timing still varies).

#include "bridge/handler.h"
#include "bridge_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;
using namespace std::chrono_literals;

constexpr int kClients = 6;
constexpr int kRequestsPerClient = 4;
constexpr const char* kSeedVariable = "QIRO_STRESS_SEED";

// The seed QIRO_STRESS_SEED names, else a new one; none when the variable holds no number.
std::optional<unsigned> stress_seed() {
  const char* given = std::getenv(kSeedVariable);
  if (given == nullptr || *given == '\0') return std::random_device{}();
  const std::string_view text(given);
  unsigned seed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

// A Responses request for a Claude model of at least `bytes`: many tools whose schemas the
// conversion repairs when `tools`, else a long conversation.
std::string request_body(std::size_t bytes, bool tools, bool stream) {
  std::string body = R"({"model":"claude-sonnet-4-5","stream":)";
  body += stream ? "true" : "false";
  body += tools ? R"(,"input":"hi","tools":[)" : R"(,"input":[)";
  const std::string text(900, 'x');
  for (std::size_t i = 0; body.size() < bytes; ++i) {
    if (i != 0) body += ',';
    if (tools) {
      body += R"({"type":"function","name":"tool_)" + std::to_string(i) + R"(","parameters":)";
      body += R"({"oneOf":[{"type":"object","properties":{"a":{"type":"string"}}},)";
      body += R"({"type":"object","properties":{"b":{"type":"integer"}}}]}})";
    } else {
      body += R"({"type":"message","role":"user","content":[{"type":"input_text","text":")";
      body += text + R"("}]})";
    }
  }
  return body + "]}";
}

// A Messages answer of about `bytes`: many text blocks.
std::string answer_body(std::size_t bytes) {
  std::string body = R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-x",)"
                     R"("stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1},)"
                     R"("content":[{"type":"text","text":"hi"})";
  const std::string text(900, 'y');
  while (body.size() < bytes) body += R"(,{"type":"text","text":")" + text + R"("})";
  return body + "]}";
}

enum class Leave { during_read, during_conversion, during_answer, never };

// What one request of a client does.
struct Plan {
  int id = 0;
  const std::string* body = nullptr;
  // What the site answers it: the client's User-Agent "stress/<answer bytes>/<id>" names it.
  std::size_t answer_bytes = 0;
  Leave leave = Leave::never;
  double sent_part = 0;  // during_read: the part of the body sent before leaving
  // How long the client stays after its body (during_conversion), or after the site had its
  // request (during_answer).
  std::chrono::milliseconds wait{0};
};

// The site's side: its answers, and which requests reached it. Shared with the fake site's
// threads, which may still answer a request of a client that left when the test ends.
struct SiteSide {
  std::map<std::size_t, std::string> answers;
  std::mutex mutex;
  std::set<int> reached;
};

class BridgeStressTest : public BridgeFixture {
 protected:
  BridgeStressTest() {
    for (bool stream : {false, true}) {
      bodies_.push_back(request_body(300 * 1024, true, stream));
      bodies_.push_back(request_body(1024 * 1024, true, stream));
      bodies_.push_back(request_body(4u << 20, false, stream));
      bodies_.push_back(request_body(18u << 20, false, stream));
    }
    for (std::size_t bytes : kAnswerBytes) site_->answers[bytes] = answer_body(bytes);
  }

  void SetUp() override {
    BridgeFixture::SetUp();
    upstream.route("POST", "/v1/messages", [site = site_](const RecordedRequest& r) {
      std::string agent = r.header("User-Agent").value_or("stress/0/0");
      std::size_t first = agent.find('/');
      std::size_t second = agent.find('/', first + 1);
      {
        std::lock_guard lock(site->mutex);
        site->reached.insert(std::stoi(agent.substr(second + 1)));
      }
      return Reply::json(200,
                         site->answers.at(std::stoul(agent.substr(first + 1, second - first))));
    });
  }

  static constexpr std::size_t kAnswerBytes[] = {0, 400 * 1024, 2u << 20};

  Plan random_plan(std::mt19937& random) {
    Plan plan;
    plan.id = ++planned_;
    // The small bodies more often than the huge ones.
    std::discrete_distribution<std::size_t> size({4, 3, 2, 1});
    plan.body = &bodies_[size(random) + (random() % 2 == 0 ? 0 : 4)];
    plan.leave = static_cast<Leave>(random() % 4);
    plan.answer_bytes = kAnswerBytes[random() % std::size(kAnswerBytes)];
    if (plan.leave == Leave::during_answer) plan.answer_bytes = kAnswerBytes[1 + random() % 2];
    plan.sent_part = std::uniform_real_distribution<double>(0.05, 0.95)(random);
    plan.wait = std::chrono::milliseconds(random() % (plan.leave == Leave::during_answer ? 8 : 40));
    return plan;
  }

  bool reached_site(int id) {
    std::lock_guard lock(site_->mutex);
    return site_->reached.contains(id);
  }

  // One request after its plan. The bridge may be stopping or gone: every failure of the
  // client's own calls is what a client of a stopped bridge sees, and ends the request.
  void run(const Plan& plan, std::uint16_t bridge_port) {
    try {
      RawClient client(bridge_port);
      client.send_raw(
          "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge_port) +
          "\r\nAuthorization: Bearer sk-test\r\nUser-Agent: stress/" +
          std::to_string(plan.answer_bytes) + "/" + std::to_string(plan.id) +
          "\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(plan.body->size()) + "\r\n\r\n");
      std::string_view body = *plan.body;
      if (plan.leave == Leave::during_read) {
        client.send_raw(body.substr(0, static_cast<std::size_t>(body.size() * plan.sent_part)));
        client.close();
        return;
      }
      client.send_raw(body);
      if (plan.leave == Leave::never) {
        client.start_stream();
        client.read_to_end();
        return;
      }
      if (plan.leave == Leave::during_answer) {
        // The answer is on its way once the site has the request (unless the bridge stops).
        eventually([&] { return reached_site(plan.id) || stopping_; }, 60s);
      }
      std::this_thread::sleep_for(plan.wait);
      client.close();
    } catch (const std::exception&) {
    }
  }

  // The clients run their plans; the bridge is stopped once `stop_after` requests have ended,
  // while the others are under way.
  void clients_with_a_stop(std::mt19937& random, bool hard, int stop_after) {
    std::vector<std::vector<Plan>> plans(kClients);
    for (auto& client : plans) {
      for (int i = 0; i < kRequestsPerClient; ++i) client.push_back(random_plan(random));
    }
    const std::uint16_t bridge_port = port();
    std::atomic<int> ended{0};
    std::vector<std::thread> clients;
    for (const auto& client : plans) {
      clients.emplace_back([this, &client, &ended, bridge_port] {
        for (const Plan& plan : client) {
          run(plan, bridge_port);
          ++ended;
        }
      });
    }
    EXPECT_TRUE(eventually([&] { return ended >= stop_after; }, 120s));
    RawClient info(bridge_port);
    EXPECT_EQ(info.request("GET", "/qiro/bridge").result_int(), 200);
    stopping_ = true;
    if (!hard) {
      handle->stop();
      EXPECT_TRUE(handle->wait_stopped(120s));
    }
    handle.reset();
    for (auto& t : clients) t.join();
    stopping_ = false;
  }

  void start_again() {
    auto started = start_bridge_server(config_for(upstream.origin()));
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());
  }

  std::shared_ptr<SiteSide> site_ = std::make_shared<SiteSide>();
  std::vector<std::string> bodies_;
  int planned_ = 0;
  std::atomic<bool> stopping_{false};
};

TEST_F(BridgeStressTest, ClientsLeavingAtRandomWhileTheBridgeStops) {
  const std::optional<unsigned> seed = stress_seed();
  ASSERT_TRUE(seed) << kSeedVariable << " holds no seed: " << std::getenv(kSeedVariable);
  RecordProperty("seed", std::to_string(*seed));
  // On standard output, which ctest shows for a failed test.
  std::cout << "stress seed: " << *seed << " (replay: " << kSeedVariable << "=" << *seed << ")"
            << std::endl;
  SCOPED_TRACE(testing::Message() << "seed " << *seed);
  std::mt19937 random(*seed);
  // Between a third and two thirds of the requests.
  std::uniform_int_distribution<int> stop_after(kClients * kRequestsPerClient / 3,
                                                kClients * kRequestsPerClient * 2 / 3);
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard stop" : "drained stop");
    if (!handle) start_again();
    clients_with_a_stop(random, hard, stop_after(random));
  }

  start_again();
  RawClient info(port());
  EXPECT_EQ(info.request("GET", "/qiro/bridge").result_int(), 200);
  RawClient next(port());
  Response answered = next.request("POST", "/v1/responses", {{"Authorization", "Bearer sk-test"}},
                                   R"({"model":"claude-sonnet-4-5","input":"hi","stream":false})");
  EXPECT_EQ(answered.result_int(), 200);
  for (const std::string& line : logs.lines()) {
    EXPECT_FALSE(line.starts_with(kRequestFaultLine)) << line;
    EXPECT_FALSE(line.starts_with("本机转换：后台线程出了意外")) << line;
  }
}

}  // namespace
}  // namespace qiro::bridge
