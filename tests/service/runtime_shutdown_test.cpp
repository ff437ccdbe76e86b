// The launcher's quit while the site does not answer: the runtime's shutdown ends the site reads
// under way at once, and every command it had accepted still runs: a site read among them ends
// at once without reaching the site, anything else (a state change, a file being written) runs
// to its end. Nothing the user asked for is dropped, and the quit stays prompt.

#include "base/fs.h"
#include "commands/account.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"
#include "support/command_replies.h"
#include "support/one_click_commands.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::CommandReplies;
using test::wait_until;

// A write that goes on until the shutdown has begun, then writes a file large enough to be seen
// half-written if it were cut.
struct SlowWrite {
  std::filesystem::path file;
  std::string content = std::string(4u * 1024 * 1024, 'x');
  std::promise<Status> done;

  void run(const std::stop_token& stop) {
    wait_until([&] { return stop.stop_requested(); });
    done.set_value(write_atomic(file, content));
  }
};

class RuntimeShutdownTest : public test::SiteServiceTest {
 protected:
  // A small bound, so that commands queue behind the site reads under way.
  static constexpr unsigned kPoolThreads = 4;

  void SetUp() override {
    start(runtime->blocking_executor(), {}, runtime->stop_token());
    test::load_commands(dispatcher);
    ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  }
  void TearDown() override {
    site.server().hold(nullptr);
    if (runtime) runtime->shutdown();
  }

  std::optional<Runtime> runtime{std::in_place, 1,
                                 ElasticPool::Limits{.kept = 1, .most = kPoolThreads}};
  Dispatcher dispatcher{runtime->blocking_executor(), [this] { return service; }};
};

TEST_F(RuntimeShutdownTest, QuitRunsEveryAcceptedCommandAndStaysPromptWhileSiteReadsHang) {
  // A write under way when the quit comes.
  auto write = std::make_shared<SlowWrite>();
  write->file = dir.path() / "written.json";
  auto write_result = write->done.get_future();
  boost::asio::post(runtime->blocking_executor(),
                    [write, stop = runtime->stop_token()] { write->run(stop); });

  // The site stops answering; more reads are sent than the pool may have threads, and a command
  // that changes the state file comes behind them.
  site.server().clear_requests();
  site.server().hold([](const test::RecordedRequest&) { return true; });
  constexpr int kReads = 12;
  constexpr int kUnderWay = kPoolThreads - 1;  // one thread holds the write
  CommandReplies replies;
  for (int i = 0; i < kReads; ++i) {
    ASSERT_TRUE(dispatcher.invoke_handler({"api_keys", json::object{}, replies.responder()}));
  }
  ASSERT_TRUE(wait_until([&] { return site.server().requests().size() == kUnderWay; }));
  ASSERT_TRUE(dispatcher.invoke_handler({"mark_announcements_seen",
                                         json::object{{"ids", json::array{"ann-42"}}},
                                         replies.responder("mark_announcements_seen")}));
  ASSERT_EQ(runtime->blocking_counts().queued, static_cast<std::size_t>(kReads - kUnderWay + 1));

  auto shutdown = std::async(std::launch::async, [&] { runtime->shutdown(); });
  const bool ended = shutdown.wait_for(10s) == std::future_status::ready;
  // Were the reads waited out, they would take the site client's 20 s each, wave after wave: let
  // the site answer so that a failing run still ends.
  if (!ended) site.server().hold(nullptr);
  shutdown.wait();
  EXPECT_TRUE(ended) << "the shutdown waited for the reads' time-outs";

  // Every command was answered once the quit returned: the reads with a network error (the queued
  // ones without reaching the site), the state change with its success, and it was written.
  auto answered = replies.answered();
  std::sort(answered.begin(), answered.end());
  std::vector<std::string> expected(kReads, "network");
  expected.push_back("ok");
  EXPECT_EQ(answered, expected);
  EXPECT_EQ(replies.dropped(), 0);
  EXPECT_EQ(site.server().requests().size(), static_cast<std::size_t>(kUnderWay));
  EXPECT_NE(state_file_text().find("\"ann-42\""), std::string::npos) << state_file_text();
  // The write ran to its end.
  ASSERT_EQ(write_result.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(write_result.get().ok());
  EXPECT_EQ(std::filesystem::file_size(write->file), write->content.size());

  runtime.reset();
  EXPECT_EQ(replies.dropped(), 0);
}

// A command handed over once the quit has run is not run: its reply settles as dropped.
TEST_F(RuntimeShutdownTest, ACommandAfterTheQuitIsDropped) {
  runtime->shutdown();
  CommandReplies replies;
  ASSERT_TRUE(dispatcher.invoke_handler({"mark_announcements_seen",
                                         json::object{{"ids", json::array{"ann-43"}}},
                                         replies.responder()}));
  EXPECT_EQ(replies.dropped(), 1);
  EXPECT_EQ(state_file_text().find("ann-43"), std::string::npos);
}

}  // namespace
}  // namespace qiro
