/*
 * Exercises the update commands through the command dispatcher against the fake site. The fixture
 * builds a LauncherService whose program path is a seeded file and whose restart hook records
 * paths instead of relaunching. offer gives the service an update source and serves a signed
 * archive and manifest for every platform target; without offer the service has no source. The
 * tests cover refusal without a key, check then install with restart and progress events, and the
 * self-test commands.
 */
#include "commands/command_table.h"
#include "fakes/archive_bytes.h"
#include "fakes/minisign_signer.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"
#include "support/call_command.h"
#include "support/files.h"
#include "support/one_click_commands.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::Reply;

// The update commands through the dispatcher, against the fake site serving the manifest and a
// signed archive.
class UpdateCommandsTest : public test::SiteServiceTest {
 protected:
  // The program file is written before the service is created, so the service starts with an
  // existing program path.
  void SetUp() override {
    test::write_bytes(program(), "old program");
    ServiceConfig c = config();
    c.program_path = program();
    ServiceDeps deps;
    deps.events = events;
    deps.clock = clock;
    deps.opener = opener;
    deps.tasks = runtime.blocking_executor();
    // Restarts are only recorded, so the test can check which executable would be relaunched.
    deps.restart_app = [this](const fs::path& exe) { restarted.push_back(exe); };
    service = LauncherService::create(c, deps).value();
    test::load_commands(dispatcher);
  }
  // Shutting down the runtime lets its executor finish before the fixture's members are destroyed.
  void TearDown() override { runtime.shutdown(); }

  fs::path program() const { return dir.path() / "bin" / "qiro-launcher"; }

  void offer(const std::string& version) {
    // Sandbox mode is needed because the fake site is served over local http.
    service->set_update_source(
        make_update_source(site.origin() + "/rel/latest.json", true, signer.public_key_file()));
    auto archive =
        test::make_archive({{"qiro-launcher", "new program"}}, test::ArchiveFormat::TarGz);
    site.server().route("GET", "/rel/qiro.tar.gz", [archive](const test::RecordedRequest&) {
      return Reply::text(200, archive, "application/octet-stream");
    });
    json::object entry{{"url", site.origin() + "/rel/qiro.tar.gz"},
                       {"signature", signer.sign(archive, "version:" + version)}};
    json::object platforms;
    // Listing every target means the manifest matches whichever target this machine uses.
    for (const auto& t : update_platform_targets()) platforms[t] = entry;
    // The manifest has no notes, which the check answer reports as null.
    auto manifest = json::serialize(json::object{{"version", version}, {"platforms", platforms}});
    site.server().route("GET", "/rel/latest.json", [manifest](const test::RecordedRequest&) {
      return Reply::json(200, manifest);
    });
  }

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }

  test::MinisignSigner signer;
  std::vector<fs::path> restarted;
  Runtime runtime{1};
  // The dispatcher reaches the service through a lambda, so it sees the service created in SetUp
  // rather than a copy taken at construction.
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

// Before set_update_source is called, both commands answer with the unsupported code.
TEST_F(UpdateCommandsTest, WithoutAnUpdaterKeyUpdatesAreUnsupported) {
  for (const char* name : {"check_update", "install_update"}) {
    auto r = call(name);
    ASSERT_FALSE(r.ok) << name;
    EXPECT_EQ(json::serialize(r.body),
              R"({"code":"unsupported","message":"这个版本没有接入自动更新。"})");
  }
}

TEST_F(UpdateCommandsTest, CheckThenInstallReplacesTheProgramAndRestarts) {
  offer("1.3.0");
  auto check = call("check_update");
  ASSERT_TRUE(check.ok) << json::serialize(check.body);
  // current is the service's running version, taken from the fixture's config.
  EXPECT_EQ(json::serialize(check.body), R"({"version":"1.3.0","current":"1.2.3","notes":null})");
  auto install = call("install_update");
  ASSERT_TRUE(install.ok) << json::serialize(install.body);
  EXPECT_EQ(test::slurp(program()), "new program");
  EXPECT_EQ(restarted, std::vector<fs::path>{program()});
  bool installing = false;
  for (const auto& [name, payload] : events->events()) {
    if (name == "update-progress" && payload.at("phase") == "installing") installing = true;
  }
  EXPECT_TRUE(installing);
  // The log line is cut at its text so that any prefix before the message is ignored.
  EXPECT_EQ(log_lines().back().substr(log_lines().back().find("已更新")),
            "已更新到 1.3.0，重新打开");
}

TEST_F(UpdateCommandsTest, SelfTestCommandsAnswerNullAndLogNothing) {
  auto plan = call("selftest_plan");
  ASSERT_TRUE(plan.ok);
  EXPECT_TRUE(plan.body.is_null());
  for (const char* line : {"", "通过 ｜ 登录页出现 ｜ 看到了"}) {
    auto r = call("selftest_report", json::object{{"line", line}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.body.is_null());
  }
  EXPECT_TRUE(log_lines().empty());
  // Without a string line the dispatcher refuses the call before the command runs.
  EXPECT_FALSE(call("selftest_report", json::object{{"line", 3}}).ok);
}

}  // namespace
}  // namespace qiro
