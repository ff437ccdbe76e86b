// Clients that leave, stall or never read, and sites that go quiet, through the bridge's HTTP
// front against the scripted site: what each holds of the bridge, and for how long.

#include "base/log.h"
#include "bridge_test_support.h"
#include "fakes/test_http_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;
using namespace std::chrono_literals;

constexpr std::string_view kClaudeStream =
    R"({"model":"claude-sonnet-4-5","input":"hello","stream":true})";
constexpr std::string_view kClaudeWhole =
    R"({"model":"claude-sonnet-4-5","input":"hello","stream":false})";

void send_post(RawClient& client, std::string_view target, std::string_view body) {
  client.send("POST", target,
              {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}},
              std::string(body));
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Reads the streamed reply to its end, or gives up after `limit` (the connection is shut so that
// the blocking read returns).
void read_to_end_within(RawClient& client, std::chrono::milliseconds limit) {
  Gate read;
  std::thread watchdog([&] {
    if (!read.wait(limit)) ::shutdown(client.socket().native_handle(), SHUT_RDWR);
  });
  client.read_to_end();
  read.open();
  watchdog.join();
}

// A site that answers with its head and then says nothing until the test ends.
class SilentAfterHeadTest : public BridgeFixture {
 protected:
  SilentAfterHeadTest() { limits.unanswerable_peer_grace = 1500ms; }

  void SetUp() override {
    BridgeFixture::SetUp();
    auto silent = [gate = gate_](std::string type) {
      return [gate, type](const RecordedRequest&) {
        Reply r;
        r.headers = {{"Content-Type", type}};
        r.stream = [gate](StreamWriter&) { gate->wait(60s); };
        return r;
      };
    };
    upstream.route("POST", "/v1/messages", silent("text/event-stream"));
    upstream.route("GET", "/v1/events", silent("text/event-stream"));
    upstream.route("GET", "/v1/plain", silent("text/plain"));
  }
  void TearDown() override {
    gate_->open();
    BridgeFixture::TearDown();
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(SilentAfterHeadTest, AClientThatClosesIsNoticedAndItsTransferCancelled) {
  struct Case {
    std::string name;
    std::function<void(RawClient&)> send;
    bool reads_head;  // the reply's head reaches the client before it leaves
  };
  const std::vector<Case> cases = {
      {"converted stream", [](RawClient& c) { send_post(c, "/v1/responses", kClaudeStream); },
       true},
      {"converted whole answer", [](RawClient& c) { send_post(c, "/v1/responses", kClaudeWhole); },
       false},
      {"passed-through event stream", [](RawClient& c) { c.send("GET", "/events"); }, true},
      // No heartbeat fits a plain body: the grace decides.
      {"passed-through plain body", [](RawClient& c) { c.send("GET", "/plain"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    c.send(client);
    if (c.reads_head) client.start_stream();
    ASSERT_TRUE(eventually([&] { return handle->active_transfers() == 1; }));
    auto left = std::chrono::steady_clock::now();
    client.close();
    EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }, 10s));
    EXPECT_LT(since(left), 5s);
  }
}

TEST_F(SilentAfterHeadTest, AHalfClosedClientGetsHeartbeatsAndTheWholeStream) {
  upstream.route("GET", "/v1/later", [](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    // Silent long enough for heartbeats; the byte-order mark readers skip only at the very
    // start must not end up behind them.
    r.chunks = {{2500ms,
                 "\xEF\xBB\xBF"
                 "data: late\n\n"}};
    return r;
  });
  RawClient client(port());
  client.send("GET", "/later");
  client.socket().shutdown(tcp::socket::shutdown_send);
  std::string all = read_until_closed(client);
  // Interim answers went out as heartbeats while the site's head was awaited.
  std::size_t head = all.find("HTTP/1.1 200");
  ASSERT_NE(head, std::string::npos) << all;
  std::string body = all.substr(all.find("\r\n\r\n", head) + 4);
  EXPECT_TRUE(body.starts_with("3\r\n:\n\n\r\n")) << body;
  EXPECT_NE(body.find("data: late\n\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_TRUE(body.ends_with("0\r\n\r\n"));
}

// A site that keeps its connection alive but says nothing else.
class KeepAliveOnlyTest : public BridgeFixture {
 protected:
  void SetUp() override {
    auto started = start_bridge_server(config());
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());
  }
  BridgeConfig config() {
    BridgeConfig c = config_for(upstream.origin());
    c.upstream_limits.stall_limit = 600ms;
    return c;
  }
  void TearDown() override {
    done_->open();
    BridgeFixture::TearDown();
  }
  std::shared_ptr<Gate> done_ = std::make_shared<Gate>();
};

TEST_F(KeepAliveOnlyTest, TheStallLimitCountsTheSilenceBetweenPings) {
  struct Case {
    std::string name;
    std::string path;
    std::string ping;
  };
  const std::vector<Case> cases = {
      {"converted stream", "/v1/messages", "event: ping\ndata: {\"type\": \"ping\"}\n\n"},
      {"passed-through event stream", "/v1/events", ": keep-alive\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upstream.route("*", c.path, [done = done_, ping = c.ping](const RecordedRequest&) {
      Reply r;
      r.headers = {{"Content-Type", "text/event-stream"}};
      r.stream = [done, ping](StreamWriter& w) {
        while (!done->wait(100ms) && w.write(ping)) {
        }
      };
      return r;
    });
    RawClient client(port());
    if (c.path == "/v1/messages") {
      send_post(client, "/v1/responses", kClaudeStream);
    } else {
      client.send("GET", "/events");
    }
    auto start = std::chrono::steady_clock::now();
    client.start_stream();
    // The reply ends, cut off, although the site never stopped sending pings.
    read_to_end_within(client, 15s);
    EXPECT_LT(since(start), 10s);
    EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }));
  }
}

class SlowClientTest : public BridgeFixture {
 protected:
  SlowClientTest() {
    limits.body_timeout = 400ms;
    limits.min_body_rate = 1024;
    limits.send_timeout = 400ms;
    limits.min_send_rate = 64 * 1024;
  }
};

TEST_F(SlowClientTest, ATricklingUploadIsCutOffWhileOthersAreServed) {
  upstream.route("POST", "/v1/echo",
                 [](const RecordedRequest& r) { return Reply::json(200, r.body); });
  RawClient slow(port());
  slow.send_raw("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n");
  auto start = std::chrono::steady_clock::now();
  // One byte every 100 ms: each read makes progress well within the pause limit.
  bool cut = false;
  for (int i = 0; i < 100 && !cut; ++i) {
    beast::error_code ec;
    asio::write(slow.socket(), asio::buffer("x", 1), ec);
    cut = static_cast<bool>(ec);
    RawClient other(port());
    EXPECT_EQ(other.request("GET", "/qiro/bridge").result_int(), 200);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cut || slow.closed_by_peer());
  EXPECT_LT(since(start), 5s);
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(SlowClientTest, AClientThatDoesNotReadIsCutOffAndItsTransferEnds) {
  auto done = std::make_shared<Gate>();
  upstream.route("GET", "/v1/flood", [done](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    r.stream = [done](StreamWriter& w) {
      const std::string block(64 * 1024, 'b');
      for (int i = 0; i < 4096 && !done->wait(0ms); ++i) {
        if (!w.write(block)) return;
      }
    };
    return r;
  });
  RawClient idle(port());
  idle.send("GET", "/flood");
  ASSERT_TRUE(eventually([&] { return handle->active_transfers() == 1; }));
  auto start = std::chrono::steady_clock::now();
  // The client reads nothing: once the socket's buffers are full no write finishes.
  EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }, 20s));
  EXPECT_LT(since(start), 15s);
  RawClient other(port());
  EXPECT_EQ(other.request("GET", "/qiro/bridge").result_int(), 200);
  done->open();
}

class CapTest : public BridgeFixture {
 protected:
  CapTest() {
    limits.max_connections = 8;
    limits.min_body_rate = 0;  // the uploads below stall, but are not cut for it
  }
  void SetUp() override {
    BridgeFixture::SetUp();
    upstream.route("GET", "/v1/hang", [gate = gate_](const RecordedRequest&) {
      gate->wait(60s);
      return Reply::text(200, "late");
    });
  }
  void TearDown() override {
    gate_->open();
    BridgeFixture::TearDown();
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(CapTest, AtTheCapTheLeastProgressMakesRoomAndNewClientsAreServed) {
  // Four waiting for the site, then four uploads that stalled after their head.
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (std::size_t i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<RawClient>(port()));
    waiting.back()->send("GET", "/hang");
    ASSERT_TRUE(eventually([&] { return upstream.count("GET", "/v1/hang") == i + 1; }));
  }
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port()));
    stalled.back()->send_raw(
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nab");
  }
  std::this_thread::sleep_for(200ms);
  // Each newcomer is served (and stays, kept alive); the stalled uploads make room first,
  // oldest first.
  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (int i = 0; i < 4; ++i) {
    newcomers.push_back(std::make_unique<RawClient>(port()));
    EXPECT_EQ(newcomers.back()->request("GET", "/qiro/bridge").result_int(), 200);
    EXPECT_TRUE(stalled[i]->closed_by_peer());
  }
  EXPECT_EQ(handle->active_transfers(), 4u);
  // Then the idle ones, and with every connection waiting for the site, the one waiting
  // longest.
  std::vector<std::unique_ptr<RawClient>> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(std::make_unique<RawClient>(port()));
    more.back()->send("GET", "/hang");
    EXPECT_TRUE(newcomers[i]->closed_by_peer());
  }
  ASSERT_TRUE(eventually([&] { return upstream.count("GET", "/v1/hang") == 8; }));
  RawClient last(port());
  EXPECT_EQ(last.request("GET", "/qiro/bridge").result_int(), 200);
  EXPECT_TRUE(waiting.front()->closed_by_peer());
  EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 7; }));
}

// The launcher's own log file, as the bridge writes it when no sink replaces it.
class LauncherLogTest : public BridgeFixture {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("qiro-bridge-log-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    BridgeConfig c = config_for(upstream.origin());
    c.log_sink = nullptr;
    c.log_home = LogHome();
    c.log_home.app_home = home_;
    auto started = start_bridge_server(c);
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());
  }
  void TearDown() override {
    gate_->open();
    BridgeFixture::TearDown();
    std::filesystem::remove_all(home_);
  }
  std::string log_text() const {
    std::ifstream in(home_ / "logs" / "launcher.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::filesystem::path home_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(LauncherLogTest, ClientsThatLeaveAHangingSiteWriteNoFailureLine) {
  upstream.route("*", "/v1/messages", [gate = gate_](const RecordedRequest&) {
    gate->wait(60s);
    return Reply::json(200, "{}");
  });
  upstream.route("*", "/v1/hang", [gate = gate_](const RecordedRequest&) {
    gate->wait(60s);
    return Reply::json(200, "{}");
  });
  constexpr std::size_t kClients = 40;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    if (i % 2 == 0) {
      send_post(*clients.back(), "/v1/responses", kClaudeStream);
    } else {
      clients.back()->send("GET", "/hang");
    }
  }
  ASSERT_TRUE(eventually([&] { return upstream.requests().size() == kClients; }));
  for (auto& client : clients) client->close();
  EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }));
  std::string log = log_text();
  EXPECT_EQ(log.find("和网站的连接出了问题"), std::string::npos) << log;
  EXPECT_EQ(log.find(kRequestFaultLine), std::string::npos) << log;

  // A site that really fails still writes its line, on either road.
  upstream.route("*", "/v1/messages", [](const RecordedRequest&) {
    Reply r;
    r.drop = true;
    return r;
  });
  upstream.route("*", "/v1/broken", [](const RecordedRequest&) {
    Reply r;
    r.drop = true;
    return r;
  });
  RawClient converted(port());
  send_post(converted, "/v1/responses", kClaudeStream);
  EXPECT_EQ(converted.read().result_int(), 502);
  RawClient passed(port());
  EXPECT_EQ(passed.request("GET", "/broken").result_int(), 502);
  log = log_text();
  EXPECT_NE(log.find("本机转换：claude-sonnet-4-5 和网站的连接出了问题"), std::string::npos) << log;
  EXPECT_NE(log.find("本机转换：转发 /broken 时和网站的连接出了问题"), std::string::npos) << log;
}

// A body of many small items takes seconds to convert.
std::string many_small_items(std::size_t bytes) {
  std::string out = R"({"model":"claude-sonnet-4-5","stream":true,"input":[)";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i != 0) out += ',';
    out += R"({"type":"message","role":"user","content":"item )" + std::to_string(i) + R"("})";
  }
  out += "]}";
  return out;
}

// The conversion looks at the stop between slices of a few milliseconds of optimised code; a build
// without optimisation or with the sanitizers runs each slice many times slower, so it gets a
// wider bound. Either is far from the whole conversion, which takes longer still.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr auto kStopBound = 1s;
#else
constexpr auto kStopBound = 5s;
#endif

TEST_F(BridgeFixture, StoppingEndsWithinASecondWhateverIsBeingConverted) {
  upstream.route("POST", "/v1/messages",
                 [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  RawClient client(port());
  send_post(client, "/v1/responses", many_small_items(32u << 20));
  // The body is in; its conversion runs on the bridge's CPU threads meanwhile, and the bridge's
  // own route keeps answering.
  RawClient other(port());
  EXPECT_EQ(other.request("GET", "/qiro/bridge").result_int(), 200);
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  handle->stop();
  EXPECT_TRUE(handle->wait_stopped(5s));
  handle.reset();
  EXPECT_LT(since(start), kStopBound);
  EXPECT_TRUE(upstream.requests().empty());
}

}  // namespace
}  // namespace qiro::bridge
