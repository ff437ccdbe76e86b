/*
 * Tests the local bridge server end to end: the order in which ports are tried, which site origins
 * may serve as upstream, the info route and its guards, graceful stop, the slot that keeps one
 * running bridge, and the start-up restore step. Server tests share a fixture that supplies a fake
 * upstream HTTP server, a log capture and I/O threads, and each starts a real bridge on loopback.
 * Restore tests instead drive restore_bridge_on_startup through RestoreRig's injected callbacks,
 * which record what was called and with which values.
 */
#include "bridge/restore.h"
#include "bridge/server.h"
#include "bridge_test_support.h"
#include "fakes/test_http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;

TEST(PortOrder, PreferredFirstThenCandidates) {
  const std::vector<std::uint16_t> normal = default_bridge_ports(false);
  // The default list is five fixed ports and then 0, which asks the system for any free port; with
  // true, only 0 is left.
  EXPECT_EQ(normal, (std::vector<std::uint16_t>{17861, 17862, 17863, 17864, 17865, 0}));
  EXPECT_EQ(default_bridge_ports(true), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(port_order(normal, std::nullopt), normal);
  // A preferred port already in the list moves to the front and the rest keep their order: 17863
  // goes from third place to first.
  EXPECT_EQ(port_order(normal, 17863),
            (std::vector<std::uint16_t>{17863, 17861, 17862, 17864, 17865, 0}));
  // A preferred port that is not in the list is put in front, giving seven entries.
  EXPECT_EQ(port_order(normal, 20000),
            (std::vector<std::uint16_t>{20000, 17861, 17862, 17863, 17864, 17865, 0}));
  EXPECT_EQ(port_order({0}, 17861), (std::vector<std::uint16_t>{17861, 0}));
  // Duplicates collapse, so {5, 7, 5} with preferred 5 yields {5, 7} and each port is tried at
  // most once.
  EXPECT_EQ(port_order({5, 7, 5}, 5), (std::vector<std::uint16_t>{5, 7}));
}

TEST(BridgeUpstream, AddressRule) {
  struct Case {
    const char* origin;
    std::optional<std::string> upstream;
  };
  const std::vector<Case> cases = {
      {"https://site.example", "https://site.example"},
      {"  https://site.example/// ", "https://site.example"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
      {"HTTPS://site.example", std::nullopt},
      {"Https://site.example", std::nullopt},
      {"http://site.example", std::nullopt},
      {"http://127.0.0.1.evil.example", std::nullopt},  // a prefix test would let this pass
      {"http://localhost.evil.example", std::nullopt},
      {"http://localhost@evil.example", std::nullopt},
      {"ftp://site.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Tags any failure with the origin, so the failing case in the loop can be told apart.
    SCOPED_TRACE(c.origin);
    auto r = bridge_upstream(c.origin);
    if (c.upstream) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), *c.upstream);
    } else {
      ASSERT_FALSE(r.ok());
      // Every rejection yields the same invalid-input error, whatever made the origin invalid.
      EXPECT_EQ(r.error(), app_error(code::kInvalidInput, "转换服务的上游地址无效。"));
    }
  }
}

class BridgeServerTest : public ::testing::Test {
 protected:
  // Defaults to {0} so a test gets a system-chosen port unless it passes its own list; "9.8.7" is
  // the version the info route later echoes.
  BridgeConfig config(std::vector<std::uint16_t> ports = {0}) {
    return test_bridge_config(upstream.origin(), io, logs, "9.8.7", std::move(ports));
  }

  TestHttpServer upstream;
  LogLines logs;
  IoThreads io;
};

TEST_F(BridgeServerTest, TakesNextCandidateWhenPortIsTaken) {
  PortBlocker taken;
  std::uint16_t free = free_port();
  // The first candidate is held by PortBlocker, so binding it fails and the server must take the
  // next one rather than fall through to 0.
  auto handle = start_bridge_server(config({taken.port(), free, 0}));
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ(handle->port(), free);
  EXPECT_EQ(handle->url(), "http://127.0.0.1:" + std::to_string(free) + "/v1");
  EXPECT_TRUE(logs.contains("本机转换服务已启动，端口 " + std::to_string(free)));
}

TEST_F(BridgeServerTest, SystemPortIsReportedNotZero) {
  auto handle = start_bridge_server(config({0}));
  ASSERT_TRUE(handle.ok());
  // Port 0 is only a request: the handle reports the port actually bound, and a client can reach
  // it there.
  EXPECT_NE(handle->port(), 0);
  RawClient client(handle->port());
  EXPECT_EQ(client.request("GET", "/qiro/bridge").result_int(), 200);
}

TEST_F(BridgeServerTest, AllPortsTakenIsAnIoError) {
  PortBlocker a, b;
  auto handle = start_bridge_server(config({a.port(), b.port()}));
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().code, "io");
  // Text inside the parentheses is present when ports were tried, and it is empty for an empty
  // candidate list.
  EXPECT_TRUE(handle.error().message.starts_with("转换服务没有启动起来：本机的端口都被占用了（"));
  EXPECT_NE(handle.error().message, "转换服务没有启动起来：本机的端口都被占用了（）。");

  auto none = start_bridge_server(config({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "转换服务没有启动起来：本机的端口都被占用了（）。");
}

TEST_F(BridgeServerTest, BadUpstreamBindsNothing) {
  auto c = config({0});
  c.site_origin = "http://site.example";
  auto handle = start_bridge_server(c);
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().code, "invalid_input");
  // The upstream check runs before any bind, so not even a start-up log line is written.
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(BridgeServerTest, ListensOnIpv4LoopbackOnly) {
  auto handle = start_bridge_server(config({0}));
  ASSERT_TRUE(handle.ok());
  asio::io_context ctx;
  tcp::socket s(ctx);
  beast::error_code ec;
  // Connecting over IPv6 loopback must fail, which shows the listener is bound to IPv4 loopback
  // only.
  s.connect(tcp::endpoint(asio::ip::address_v6::loopback(), handle->port()), ec);
  EXPECT_TRUE(ec);
}

TEST_F(BridgeServerTest, InfoRouteAndItsGuards) {
  auto handle = start_bridge_server(config({0}));
  ASSERT_TRUE(handle.ok());
  RawClient client(handle->port());
  Response info = client.request("GET", "/qiro/bridge");
  EXPECT_EQ(info.result_int(), 200);
  EXPECT_EQ(info[http::field::content_type], "application/json");
  // The info body is JSON carrying the configured version and the upstream origin.
  EXPECT_EQ(info.body(), R"({"name":"qiro-bridge","version":"9.8.7","upstream":")" +
                             upstream.origin() + R"("})");

  client.send("HEAD", "/qiro/bridge");
  // HEAD is read without a body, yet its Content-Length equals the size of the GET body.
  Response head = client.read_head_only();
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_length], std::to_string(info.body().size()));
  // Nothing follows the head: the next answer on the connection is a whole one.
  EXPECT_EQ(client.request("GET", "/qiro/bridge").body(), info.body());

  // The info route is guarded like every other route.
  RawClient browser(handle->port());
  // A cross-site Origin header, and on the next line a foreign Host header, are both refused with
  // 403 before the route is served.
  Response refused = browser.request("GET", "/qiro/bridge", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(refused.result_int(), 403);
  RawClient renamed(handle->port());
  EXPECT_EQ(renamed.request("GET", "/qiro/bridge", {{"Host", "evil.example"}}).result_int(), 403);

  // With a trailing slash it is an ordinary request, passed through.
  upstream.route("GET", "/v1/qiro/bridge/", [](const auto&) { return Reply::text(404, "nope"); });
  RawClient other(handle->port());
  Response passed = other.request("GET", "/qiro/bridge/");
  EXPECT_EQ(passed.result_int(), 404);
  EXPECT_EQ(passed.body(), "nope");
}

TEST_F(BridgeServerTest, StopLetsOpenRequestsFinishAndRefusesNewOnes) {
  Gate release;
  // Writes one chunk, then blocks on the gate until the test opens it, which keeps a request in
  // flight across stop().
  upstream.route("GET", "/v1/slow", [&](const auto&) {
    Reply r;
    r.status = 200;
    r.headers = {{"Content-Type", "text/plain"}};
    r.stream = [&](qiro::test::StreamWriter& w) {
      w.write("first;");
      release.wait();
      w.write("second");
    };
    return r;
  });
  auto handle = start_bridge_server(config({0}));
  ASSERT_TRUE(handle.ok());
  std::uint16_t port = handle->port();

  RawClient idle(port);
  EXPECT_EQ(idle.request("GET", "/qiro/bridge").result_int(), 200);  // now idle, kept alive

  RawClient busy(port);
  busy.send("GET", "/slow");
  busy.start_stream();
  // Reading exactly six bytes, the length of "first;", proves the request is mid-stream before
  // stopping.
  EXPECT_EQ(busy.read_body_until(6), "first;");

  handle->stop();
  // Stop closes idle keep-alive connections at once, while the listener goes away shortly after.
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(eventually([&] {
    asio::io_context ctx;
    tcp::socket s(ctx);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return static_cast<bool>(ec);
  }));
  // A zero timeout reports not stopped, because the busy request is still open.
  EXPECT_FALSE(handle->wait_stopped(std::chrono::milliseconds(0)));

  release.open();
  // Once the gate opens, the in-flight response completes intact and the server then finishes
  // stopping.
  EXPECT_TRUE(busy.read_to_end());
  EXPECT_EQ(busy.body(), "first;second");
  EXPECT_TRUE(handle->wait_stopped(std::chrono::seconds(20)));
}

TEST_F(BridgeServerTest, DroppingTheHandleStopsTheServer) {
  std::uint16_t port;
  {
    auto handle = start_bridge_server(config({0}));
    ASSERT_TRUE(handle.ok());
    port = handle->port();
  }
  EXPECT_TRUE(eventually([&] {
    asio::io_context ctx;
    tcp::socket s(ctx);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return static_cast<bool>(ec);
  }));
}

// Breaks the bridge's listening socket from outside so that its accept loop fails for good.
void break_listener(std::uint16_t port) {
  // Scans descriptors 0 to 4095 of this process for an IPv4 socket on the port that is in
  // listening state; non-sockets fail getsockname and are skipped. shutdown leaves the descriptor
  // open and still held by the bridge, but makes its accept fail.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) {
      continue;
    }
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  FAIL() << "listener not found";
}

TEST_F(BridgeServerTest, SlotKeepsOneBridgeAndClearsADeadOne) {
  BridgeSlot slot;
  std::atomic<int> stopped_calls{0};
  slot.set_on_stopped([&] { ++stopped_calls; });
  // Port 0 means the slot holds no running bridge.
  EXPECT_EQ(slot.port(), 0u);

  PortBlocker taken;
  auto c = config({taken.port(), 0});
  // The first candidate is blocked, so the bridge falls through to 0 and start returns its URL.
  auto url = slot.start(c);
  ASSERT_TRUE(url.ok()) << url.error();
  // The slot reports a 32-bit port, cast down for bridge_url.
  std::uint32_t port = slot.port();
  EXPECT_NE(port, 0u);
  EXPECT_EQ(*url, bridge_url(static_cast<std::uint16_t>(port)));

  // A second start with another preferred port answers the running bridge.
  c.preferred_port = free_port();
  // With a bridge already running, start does not restart it: it returns the same URL and ignores
  // the new preferred port.
  auto again = slot.start(c);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *url);

  break_listener(static_cast<std::uint16_t>(port));
  // After the listener breaks, the slot notices by itself, clears its port, calls the stopped
  // callback exactly once and logs an unexpected-stop line.
  EXPECT_TRUE(eventually([&] { return slot.port() == 0; }));
  EXPECT_TRUE(eventually([&] { return stopped_calls == 1; }));
  auto lines = logs.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("本机转换服务意外停止了（");
  }));

  // The slot can start a fresh bridge afterwards.
  c.preferred_port.reset();
  c.candidate_ports = {0};
  auto fresh = slot.start(c);
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(slot.port(), 0u);
  slot.shutdown(std::chrono::seconds(5));
}

// --- start-up restore -------------------------------------------------------------------

struct RestoreRig {
  // An empty target means the configuration does not point at the bridge; the default start result
  // uses port 17861, so a target recorded on 17861 matches it.
  std::optional<BridgeTarget> target;
  Result<std::string> start_result = std::string("http://127.0.0.1:17861/v1");
  Result<RepointOutcome> repoint_result = RepointOutcome::written;

  // The nested optional tells apart start never called (outer empty) from start called without a
  // preferred port (inner empty).
  std::optional<std::optional<std::uint16_t>> started_with;
  std::optional<std::pair<std::string, std::string>> repointed;
  int marked = 0;
  std::vector<std::string> logs;

  // Every callback captures this, so the returned deps must not outlive the rig.
  RestoreDeps deps() {
    RestoreDeps d;
    d.read_target = [this] { return target; };
    d.start = [this](std::optional<std::uint16_t> p) {
      started_with = p;
      return start_result;
    };
    d.repoint = [this](const std::string& recorded, const std::string& url) {
      repointed = {recorded, url};
      return repoint_result;
    };
    d.mark_config_changed = [this] { ++marked; };
    d.log = [this](std::string l) { logs.push_back(std::move(l)); };
    return d;
  }
};

TEST(Restore, NotPointingAtTheBridgeDoesNothing) {
  RestoreRig rig;
  auto r = restore_bridge_on_startup(rig.deps());
  EXPECT_FALSE(r.started);
  // Without a target, start is never called.
  EXPECT_FALSE(rig.started_with.has_value());
}

TEST(Restore, SamePortWritesNothing) {
  RestoreRig rig;
  rig.target = BridgeTarget{17861, "http://127.0.0.1:17861/v1"};
  auto r = restore_bridge_on_startup(rig.deps());
  EXPECT_TRUE(r.started);
  // The recorded port is passed as the preferred port; the same URL comes back, so nothing is
  // repointed, marked or logged.
  EXPECT_EQ(rig.started_with, std::optional<std::uint16_t>(17861));
  EXPECT_FALSE(rig.repointed.has_value());
  EXPECT_EQ(rig.marked, 0);
  EXPECT_TRUE(rig.logs.empty());
}

TEST(Restore, NewPortRepointsAndMarksTheChange) {
  RestoreRig rig;
  rig.target = BridgeTarget{17861, "http://127.0.0.1:17861/v1"};
  rig.start_result = std::string("http://127.0.0.1:17862/v1");
  auto r = restore_bridge_on_startup(rig.deps());
  EXPECT_TRUE(r.started);
  ASSERT_TRUE(rig.repointed.has_value());
  // repoint receives the recorded URL first and the new URL second.
  EXPECT_EQ(rig.repointed->first, "http://127.0.0.1:17861/v1");
  EXPECT_EQ(rig.repointed->second, "http://127.0.0.1:17862/v1");
  EXPECT_EQ(rig.marked, 1);
  EXPECT_EQ(rig.logs, std::vector<std::string>{
                          "本机转换服务原来的端口 17861 被占用，已改用新端口并更新 Codex 配置"});
  EXPECT_FALSE(r.repoint_error.has_value());
}

TEST(Restore, HandEditedConfigIsLeftAlone) {
  RestoreRig rig;
  rig.target = BridgeTarget{17861, "http://localhost:17861/v1"};
  // A skipped repoint is neither marked as a change nor logged, yet the start still counts.
  rig.repoint_result = RepointOutcome::skipped;
  auto r = restore_bridge_on_startup(rig.deps());
  EXPECT_TRUE(r.started);
  EXPECT_EQ(rig.marked, 0);
  EXPECT_TRUE(rig.logs.empty());
}

TEST(Restore, FailedRepointIsLoggedAndReported) {
  RestoreRig rig;
  rig.target = BridgeTarget{17861, "http://127.0.0.1:17861/v1"};
  rig.start_result = std::string("http://127.0.0.1:17862/v1");
  rig.repoint_result = app_error(code::kIo, "读写文件失败：Permission denied");
  auto r = restore_bridge_on_startup(rig.deps());
  EXPECT_TRUE(r.started);
  ASSERT_TRUE(r.repoint_error.has_value());
  EXPECT_EQ(r.repoint_error->code, "io");
  // A failed repoint is returned in the result and logged with its code in brackets; the
  // configuration is not marked changed, although the bridge did start.
  EXPECT_EQ(rig.marked, 0);
  ASSERT_EQ(rig.logs.size(), 1u);
  EXPECT_EQ(rig.logs[0],
            "本机转换服务换了端口，但没能更新 Codex 配置 [io] 读写文件失败：Permission denied");
}

TEST(Restore, FailedStartIsLogged) {
  RestoreRig rig;
  rig.target = BridgeTarget{17861, "http://127.0.0.1:17861/v1"};
  rig.start_result = app_error(code::kInvalidInput, "转换服务的上游地址无效。");
  auto r = restore_bridge_on_startup(rig.deps());
  // A failed start reports not started, skips the repoint and logs one line carrying the error
  // code.
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(rig.repointed.has_value());
  EXPECT_EQ(rig.logs, std::vector<std::string>{
                          "本机转换服务启动失败 [invalid_input] 转换服务的上游地址无效。"});
}

}  // namespace
}  // namespace qiro::bridge
