// A site that does not answer holds only its own reads: however many of them wait, a command that
// needs no site answers as it does with a healthy site, and a new site read goes out at once
// rather than behind the others. Account refreshes run side by side the same way.

#include "commands/account.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"
#include "service/state_view.h"
#include "support/command_replies.h"
#include "support/one_click_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qiro {
namespace {

using test::CommandReplies;
using test::wait_until;

class SilentSiteCommandsTest : public test::SiteServiceTest {
 protected:
  void SetUp() override {
    start(runtime.blocking_executor(), {}, runtime.stop_token());
    test::load_commands(dispatcher);
    ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
    site.server().clear_requests();
    // The site takes every request and answers none until the test lets go.
    site.server().hold([](const test::RecordedRequest&) { return true; });
  }
  void TearDown() override {
    site.server().hold(nullptr);
    runtime.shutdown();
  }

  void send(const std::string& name, json::object args = {}) {
    ASSERT_TRUE(dispatcher.invoke_handler({name, std::move(args), replies.responder(name)}));
  }
  std::size_t answers_of(const std::string& name) const {
    const auto by = replies.answered_by();
    return static_cast<std::size_t>(std::count(by.begin(), by.end(), name));
  }

  // The launcher's own pool, with fewer threads kept than reads below.
  static constexpr unsigned kKept = 4;
  Runtime runtime{1, ElasticPool::Limits{.kept = kKept}};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
  CommandReplies replies;
};

TEST_F(SilentSiteCommandsTest, LocalCommandsAndNewReadsDoNotWaitBehindHangingReads) {
  // Three times as many reads as threads kept, and get_state's own refreshes besides.
  constexpr std::size_t kReads = 3 * kKept;
  for (std::size_t i = 0; i < kReads; ++i) send("api_keys");
  ASSERT_TRUE(wait_until([&] { return site.server().requests().size() == kReads; }))
      << site.server().requests().size() << " of " << kReads << " reads reached the site";
  for (int i = 0; i < 6; ++i) send("get_state");
  send("codex_packages");
  send("claude_status");
  send("mark_announcements_seen", json::object{{"ids", json::array{"ann-42"}}});

  // All of them answer while every read still waits on the site.
  ASSERT_TRUE(wait_until([&] {
    return answers_of("get_state") == 6 && answers_of("codex_packages") == 1 &&
           answers_of("claude_status") == 1 && answers_of("mark_announcements_seen") == 1;
  })) << testing::PrintToString(replies.answered_by());
  EXPECT_EQ(answers_of("api_keys"), 0u);
  EXPECT_NE(state_file_text().find("\"ann-42\""), std::string::npos);

  // A new site read goes out at once, not behind the others.
  const std::size_t before = site.server().requests().size();
  send("list_groups");
  EXPECT_TRUE(wait_until([&] {
    const auto requests = site.server().requests();
    return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                       [](const test::RecordedRequest& r) {
                         return r.target.find("/api/user/self/groups") != std::string::npos;
                       });
  }));
  EXPECT_EQ(answers_of("api_keys"), 0u);

  // Once the site answers, every read is answered too.
  site.server().hold(nullptr);
  EXPECT_TRUE(wait_until([&] { return answers_of("api_keys") == kReads; }));
  EXPECT_EQ(replies.dropped(), 0);
}

// However many background refreshes wait on the site, 刷新 and a log-in send their own reads at
// once, beside them, and each settles once the site answers.
TEST_F(SilentSiteCommandsTest, RefreshAndLogInDoNotWaitBehindBackgroundRefreshes) {
  // Only the account record waits: the status and the log-in itself are answered.
  site.server().hold([](const test::RecordedRequest& r) { return r.path == "/api/user/self"; });
  const auto account_reads = [&] { return site.server().count("GET", "/api/user/self"); };
  constexpr std::size_t kBackground = 3 * kKept;
  for (std::size_t i = 0; i < kBackground; ++i) send("get_state");
  ASSERT_TRUE(wait_until([&] { return account_reads() == kBackground; }))
      << account_reads() << " of " << kBackground << " background refreshes reached the site";

  const auto status_reads = site.server().count("GET", "/api/status");
  send("refresh_account");
  EXPECT_TRUE(wait_until([&] { return account_reads() == kBackground + 1; }))
      << "刷新 waits behind the background refreshes";
  EXPECT_EQ(site.server().count("GET", "/api/status"), status_reads + 1);  // forced

  const auto replaced = service->session();
  send("login", json::object{{"username", "alice"}, {"password", "pw-alice"}});
  EXPECT_TRUE(wait_until([&] { return account_reads() == kBackground + 2; }))
      << "the log-in's refresh waits behind the others";
  EXPECT_EQ(answers_of("refresh_account") + answers_of("login"), 0u);

  site.server().hold(nullptr);
  ASSERT_TRUE(wait_until([&] { return answers_of("refresh_account") + answers_of("login") == 2; }));
  // Every background refresh and 刷新 sent its view.
  EXPECT_TRUE(wait_until([&] { return state_events().size() >= kBackground + 1; }));
  const auto codes = replies.answered();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "ok"), static_cast<long>(codes.size()))
      << testing::PrintToString(codes);
  EXPECT_NE(service->session(), replaced);
  const StateView view = build_state_view(*service);
  EXPECT_TRUE(view.logged_in);
  EXPECT_TRUE(view.account);
}

}  // namespace
}  // namespace qiro
