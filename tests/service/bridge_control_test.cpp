#include "service/bridge_control.h"

#include "base/json_record.h"
#include "config/codex_config.h"
#include "config/codex_edit.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"
#include "service/state_view.h"
#include "service/view_sources.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

namespace qiro {
namespace {

using namespace std::chrono_literals;

// The service's bridge against the fake site, on a real io_context.
class BridgeControlTest : public test::SiteServiceTest {
 protected:
  void SetUp() override { start(runtime.blocking_executor(), runtime.io_executor()); }
  void TearDown() override {
    stop_bridge(*service, 2s);
    runtime.shutdown();
  }

  void point_codex_at(std::uint16_t port) {
    CodexConfigInput in;
    in.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    in.key = "sk-test12345678";
    in.model = "claude-sonnet-4-5";
    ASSERT_TRUE(apply_codex_config(paths(), in).ok());
  }

  std::optional<std::uint16_t> written_port() {
    return local_bridge_port(service->origin(), read_codex_config_summary(paths().codex_home));
  }

  Runtime runtime{2};
};

TEST_F(BridgeControlTest, NothingStartsWhenCodexDoesNotUseTheBridge) {
  EXPECT_FALSE(restore_bridge(*service));
  EXPECT_EQ(service->bridge_port().load(), 0u);
  EXPECT_FALSE(bridge_serves_codex(*service));
}

TEST_F(BridgeControlTest, RestoreKeepsAFreeRecordedPort) {
  // Find a free port, then let the bridge take it again.
  std::uint16_t port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  point_codex_at(port);
  ASSERT_TRUE(restore_bridge(*service));
  EXPECT_EQ(service->bridge_port().load(), port);
  EXPECT_TRUE(bridge_serves_codex(*service));
  EXPECT_EQ(written_port(), port);
}

TEST_F(BridgeControlTest, RestoreRepointsWhenTheRecordedPortIsTaken) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t taken = busy.local_endpoint().port();
  point_codex_at(taken);
  ASSERT_TRUE(restore_bridge(*service));
  std::uint32_t now = service->bridge_port().load();
  EXPECT_NE(now, 0u);
  EXPECT_NE(now, taken);
  EXPECT_EQ(written_port(), now);
  const ServiceState state = service->snapshot();
  EXPECT_TRUE(state.persisted.config_changed_at.has_value());
  EXPECT_FALSE(state.bridge_repoint_error.has_value());
}

// After a failed repoint the bridge runs on another port than the one config.toml names, where
// nothing listens for Codex: the bridge does not serve Codex, so the tray stays away and the
// window does not say it runs.
TEST_F(BridgeControlTest, AFailedRepointDoesNotServeCodex) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t taken = busy.local_endpoint().port();
  point_codex_at(taken);
  // config.toml lies outside the sandbox behind a link: it can be read but not rewritten.
  test::TempDir outside;
  const auto config = paths().codex_home / "config.toml";
  std::filesystem::rename(config, outside / "config.toml");
  std::filesystem::create_symlink(outside / "config.toml", config);

  ASSERT_TRUE(restore_bridge(*service));
  const std::uint32_t running = service->bridge_port().load();
  ASSERT_NE(running, 0u);
  ASSERT_NE(running, taken);
  EXPECT_TRUE(service->snapshot().bridge_repoint_error.has_value());
  EXPECT_EQ(written_port(), taken);
  EXPECT_FALSE(bridge_serves_codex(*service));
  auto view = record_json(build_state_view(*service));
  EXPECT_EQ(view.at("config").at("viaBridge"), true);
  EXPECT_EQ(view.at("config").at("bridgeRunning"), false);

  // Pointed at the bridge's own port, Codex is served again.
  std::filesystem::remove(config);
  point_codex_at(static_cast<std::uint16_t>(running));
  EXPECT_TRUE(bridge_serves_codex(*service));
  view = record_json(build_state_view(*service));
  EXPECT_EQ(view.at("config").at("bridgeRunning"), true);
}

TEST_F(BridgeControlTest, StartWithoutAnIoExecutorIsAClearError) {
  start(runtime.blocking_executor());  // no io executor
  auto r = start_bridge(*service);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "network");
}

}  // namespace
}  // namespace qiro
