#include "commands/diagnose.h"

#include "base/fs.h"
#include "commands/account.h"
#include "fakes/fake_codex.h"
#include "fakes/fake_tokens.h"
#include "fakes/service_fixture.h"
#include "site/session.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <map>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeCodexApp;
using test::FakeSite;
using test::FakeTokens;
using test::FakeTools;
using test::Reply;
using test::TestHttpServer;

constexpr const char* kKey = "diagkey0001";

// The world one diagnosis runs in; each case changes a few things of the healthy one.
struct World {
  bool logged_in = true;
  std::optional<std::string> app_version = "26.1.2";  // none: the app lacks its version
  bool app_found = true;
  // config.toml: "direct" (the site), "bridge" (127.0.0.1 and the fake bridge's port),
  // "bridge-localhost", "missing", "utf16", "not ours", or "raw:" followed by the text.
  std::string config = "direct";
  std::string model = "gpt-5";
  std::uint64_t site_ms = 120;
};

struct Case {
  const char* name;
  std::function<void(World&)> world;
  // Optional changes of the fake servers after the healthy set-up.
  std::function<void(FakeSite&, TestHttpServer& bridge, FakeTokens&)> servers;
  std::vector<std::string> keys;              // the items, in order
  std::map<std::string, std::string> expect;  // key -> "status detail" for the items checked
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DiagnoseTest : public test::SiteServiceTest, public ::testing::WithParamInterface<Case> {
 protected:
  DiagnoseTest() {
    tokens.set_group_models("default", {"gpt-5", "claude-sonnet-4-5"});
    tokens.add({.name = "Qiro", .group = "default", .key = kKey});
    bridge.route("GET", "/qiro/bridge", [this](const test::RecordedRequest&) {
      return Reply::json(
          200, to_json(json::object{
                   {"name", "qiro-bridge"}, {"version", "1.2.3"}, {"upstream", site.origin()}}));
    });
  }

  void arrange(const World& w) {
    ServiceDeps deps;
    deps.events = events;
    deps.clock = clock;
    auto c = config();
    c.codex_app_override = std::vector<fs::path>{dir / "Codex.app"};
    service = LauncherService::create(c, deps).value();
    if (w.logged_in) {
      ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
    }
    if (w.app_found) FakeCodexApp app(dir / "Codex.app", w.app_version);

    const std::string key_line = "experimental_bearer_token = \"sk-" + std::string(kKey) + "\"\n";
    auto ours = [&](const std::string& base) {
      return "model_provider = \"qiro\"\nmodel = \"" + w.model +
             "\"\n[model_providers.qiro]\nbase_url = \"" + base + "\"\n" + key_line;
    };
    const fs::path file = dir / "codex-home/config.toml";
    const std::string port = std::to_string(bridge.port());
    if (w.config == "direct") {
      test::write_bytes(file, ours(site.origin() + "/v1"));
    } else if (w.config == "bridge") {
      test::write_bytes(file, ours("http://127.0.0.1:" + port + "/v1"));
    } else if (w.config == "bridge-localhost") {
      test::write_bytes(file, ours("http://localhost:" + port + "/v1"));
    } else if (w.config == "utf16") {
      test::write_bytes(file, std::string("\xFF\xFEm\0=\0", 6));
    } else if (w.config == "not ours") {
      test::write_bytes(file, "model = \"o3\"\n");
    } else if (w.config.starts_with("raw:")) {
      test::write_bytes(file, w.config.substr(4));
    }
  }

  std::vector<DiagnoseItem> run(std::uint64_t site_ms) {
    DiagnoseDeps deps;
    deps.codex.tools = tools.paths();
    // Each reading of the clock moves it on by the site's answer time.
    auto t = std::make_shared<std::chrono::steady_clock::time_point>();
    deps.now = [t, site_ms] {
      auto now = *t;
      *t += std::chrono::milliseconds(site_ms);
      return now;
    };
    return run_diagnose_checks(*service, deps);
  }

  FakeTokens tokens{site};
  FakeTools tools{dir / "tools"};
  TestHttpServer bridge;
};

TEST_P(DiagnoseTest, Checks) {
  const Case& c = GetParam();
  World w;
  if (c.world) c.world(w);
  arrange(w);
  if (HasFatalFailure()) return;
  if (c.servers) c.servers(site, bridge, tokens);
  const auto before_session = service->session();

  auto items = run(w.site_ms);

  std::vector<std::string> keys;
  std::map<std::string, std::string> lines;
  for (const auto& i : items) {
    keys.push_back(i.key);
    lines[i.key] = std::string(enum_word(i.status)) + " " + i.detail;
  }
  EXPECT_EQ(keys, c.keys);
  for (const auto& [key, want] : c.expect) EXPECT_EQ(lines[key], want) << key;
  // The run changes nothing: the session stays, nothing is logged.
  EXPECT_EQ(service->session(), before_session);
  EXPECT_TRUE(log_lines().empty());
}

const std::vector<std::string> kAll = {"site", "login", "balance", "codex", "config", "key"};
const std::vector<std::string> kNoBalance = {"site", "login", "codex", "config", "key"};

Reply status_reply(int status, const char* body) {
  return Reply::json(status, body);
}

INSTANTIATE_TEST_SUITE_P(Table, DiagnoseTest,
                         ::testing::Values(
                             Case{"healthy",
                                  {},
                                  {},
                                  kAll,
                                  {{"site", "ok 正常（120 ms）"},
                                   {"login", "ok 已登录"},
                                   {"balance", "ok $2.00"},
                                   {"codex", "ok 已安装（版本 26.1.2）"},
                                   {"config", "ok 已配置（模型 gpt-5）"},
                                   {"key", "ok 密钥有效，gpt-5 可用"}}},
                             Case{"site at the threshold",
                                  [](World& w) { w.site_ms = 1500; },
                                  {},
                                  kAll,
                                  {{"site", "ok 正常（1500 ms）"}}},
                             Case{"slow site",
                                  [](World& w) { w.site_ms = 1501; },
                                  {},
                                  kAll,
                                  {{"site", "warn 连接较慢（1501 ms）"}, {"login", "ok 已登录"}}},
                             Case{"site down",
                                  {},
                                  [](FakeSite& site, TestHttpServer&, FakeTokens&) {
                                    site.server().script_once("GET", "/api/status",
                                                              FakeSite::html(502));
                                  },
                                  kNoBalance,
                                  {{"login", "skip 无法连接网站，暂未检查"},
                                   {"key", "skip 无法连接网站，暂未检查"}}},
                             Case{"not logged in",
                                  [](World& w) { w.logged_in = false; },
                                  {},
                                  kNoBalance,
                                  {{"login", "warn 未登录"}, {"key", "ok 密钥有效，gpt-5 可用"}}},
                             Case{"session ended on the site",
                                  {},
                                  [](FakeSite& site, TestHttpServer&, FakeTokens&) {
                                    site.invalidate_sessions();
                                  },
                                  kNoBalance,
                                  {{"login", "fail 登录已失效，请重新登录。"}}},
                             Case{"zero balance",
                                  {},
                                  [](FakeSite& site, TestHttpServer&, FakeTokens&) {
                                    site.update_user(7, [](FakeSite::User& u) { u.quota = 0; });
                                  },
                                  kAll,
                                  {{"balance", "fail 余额 $0.00，请先充值"}}},
                             Case{"no Codex app",
                                  [](World& w) { w.app_found = false; },
                                  {},
                                  kAll,
                                  {{"codex",
                                    "fail 未找到。请先安装，或在“安装与更新”中手动选择位置"}}},
                             Case{"Codex app without a version",
                                  [](World& w) { w.app_version = std::nullopt; },
                                  {},
                                  kAll,
                                  {{"codex", "ok 已安装"}}},
                             Case{"no config.toml",
                                  [](World& w) { w.config = "missing"; },
                                  {},
                                  kAll,
                                  {{"config", "warn 尚未配置，请执行一键配置"},
                                   {"key", "skip 完成配置后检查"}}},
                             Case{"config.toml of another provider",
                                  [](World& w) { w.config = "not ours"; },
                                  {},
                                  kAll,
                                  {{"config", "warn 尚未配置，请执行一键配置"},
                                   {"key", "skip 完成配置后检查"}}},
                             Case{"config.toml in UTF-16",
                                  [](World& w) { w.config = "utf16"; },
                                  {},
                                  kAll,
                                  {{"config",
                                    "fail "
                                    "配置文件无法读取，执行一键配置可自动修复。文件的编码不对（不是"
                                    " UTF-8），Codex "
                                    "读不了它。"}}},
                             Case{
                                 "bridge running",
                                 [](World& w) {
                                   w.config = "bridge";
                                   w.model = "claude-sonnet-4-5";
                                 },
                                 {},
                                 kAll,
                                 {{"config", "ok 已配置（模型 claude-sonnet-4-5，本机转换运行中）"},
                                  {"key", "ok 密钥有效，claude-sonnet-4-5 可用"}}},
                             Case{"bridge named localhost is probed on 127.0.0.1",
                                  [](World& w) { w.config = "bridge-localhost"; },
                                  {},
                                  kAll,
                                  {{"config", "ok 已配置（模型 gpt-5，本机转换运行中）"}}},
                             Case{"bridge answering 500 with its own info",
                                  [](World& w) { w.config = "bridge"; },
                                  [](FakeSite& site, TestHttpServer& bridge, FakeTokens&) {
                                    bridge.script_once(
                                        "GET", "/qiro/bridge",
                                        Reply::json(500, to_json(json::object{
                                                             {"name", "qiro-bridge"},
                                                             {"upstream", site.origin()}})));
                                  },
                                  kAll,
                                  {{"config", "ok 已配置（模型 gpt-5，本机转换运行中）"}}},
                             Case{"nothing listening on the bridge port",
                                  [](World& w) { w.config = "bridge"; },
                                  [](FakeSite&, TestHttpServer& bridge, FakeTokens&) {
                                    bridge.stop();
                                  },
                                  kAll,
                                  {{"config", "fail 本机转换服务未运行，请重新打开 Qiro。"}}},
                             Case{"another program on the bridge port",
                                  [](World& w) { w.config = "bridge"; },
                                  [](FakeSite&, TestHttpServer& bridge, FakeTokens&) {
                                    bridge.script_once("GET", "/qiro/bridge",
                                                       status_reply(200, R"({"name":"other"})"));
                                  },
                                  kAll,
                                  {{"config", "fail 本机转换服务未运行，请重新打开 Qiro。"}}},
                             Case{
                                 "a bridge of another site",
                                 [](World& w) { w.config = "bridge"; },
                                 [](FakeSite&, TestHttpServer& bridge, FakeTokens&) {
                                   bridge.script_once(
                                       "GET", "/qiro/bridge",
                                       status_reply(
                                           200,
                                           R"({"name":"qiro-bridge","upstream":"https://x.example"})"));
                                 },
                                 kAll,
                                 {{"config", "fail 本机转换服务未运行，请重新打开 Qiro。"}}},
                             Case{"an answer that is not JSON",
                                  [](World& w) { w.config = "bridge"; },
                                  [](FakeSite&, TestHttpServer& bridge, FakeTokens&) {
                                    bridge.script_once("GET", "/qiro/bridge",
                                                       Reply::text(200, "qiro-bridge"));
                                  },
                                  kAll,
                                  {{"config", "fail 本机转换服务未运行，请重新打开 Qiro。"}}},
                             Case{"a Claude model without the bridge",
                                  [](World& w) { w.model = "claude-sonnet-4-5"; },
                                  {},
                                  kAll,
                                  {{"config",
                                    "fail 当前模型 claude-sonnet-4-5 "
                                    "需通过本机转换使用，请重新执行一键配置。"},
                                   {"key", "ok 密钥有效，claude-sonnet-4-5 可用"}}},
                             Case{"key no longer valid",
                                  {},
                                  [](FakeSite&, TestHttpServer&, FakeTokens& tokens) {
                                    tokens.reject_next_probes(1);
                                  },
                                  kAll,
                                  {{"key",
                                    "fail 这个密钥已经不能用了（可能被删除、停用或过期）。 "
                                    "重新执行一键配置即可修复。"}}},
                             Case{"key forbidden",
                                  {},
                                  [](FakeSite& site, TestHttpServer&, FakeTokens&) {
                                    site.server().script_once(
                                        "GET", "/v1/models",
                                        status_reply(403,
                                                     R"({"error":{"message":"无权访问该分组"}})"));
                                  },
                                  kAll,
                                  {{"key", "fail 无权访问该分组 重新执行一键配置即可修复。"}}},
                             Case{"balance used up for the key",
                                  {},
                                  [](FakeSite& site, TestHttpServer&, FakeTokens&) {
                                    site.server().script_once(
                                        "GET", "/v1/models",
                                        status_reply(
                                            403,
                                            R"({"error":{"code":"insufficient_user_quota"}})"));
                                  },
                                  kAll,
                                  {{"key", "fail 账户余额不足，请先充值。"}}},
                             Case{"model missing from the key's list",
                                  [](World& w) { w.model = "gpt-9"; },
                                  {},
                                  kAll,
                                  {{"key",
                                    "fail 密钥有效，但当前分组不包含 "
                                    "gpt-9，请重新配置并更换模型"}}}));

TEST(BridgeInfo, OnlyTheLaunchersOwnBridgeOfThisSite) {
  const std::string origin = "https://relay.example.com";
  EXPECT_TRUE(is_own_bridge_info(R"({"name":"qiro-bridge","upstream":"https://relay.example.com"})",
                                 origin + "/"));
  EXPECT_FALSE(is_own_bridge_info(R"({"name":"qiro-bridge"})", origin));
  EXPECT_FALSE(is_own_bridge_info(
      R"({"name":"Qiro-Bridge","upstream":"https://relay.example.com"})", origin));
  EXPECT_FALSE(is_own_bridge_info(R"([{"name":"qiro-bridge"}])", origin));
  EXPECT_FALSE(is_own_bridge_info("", origin));
}

}  // namespace
}  // namespace qiro
