// Work nobody waits on (the refreshes the service posts, handlers on the runtime's threads) that
// throws is logged in one line and ends there: the launcher answers on, and the schedule goes on.

#include "commands/account.h"
#include "commands/command_table.h"
#include "fakes/service_fixture.h"
#include "service/refresh_loop.h"
#include "service/runtime.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <system_error>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

constexpr const char* kSecret = "sk-secret-0123456789";

// The clock fails while `failing` holds, with a message that carries a secret. It stands in for
// anything in a refresh that throws (an allocation, a library's exception): the refresh reads the
// clock first, so it throws on a pool thread. Commands that read no clock go on as ever.
class FailingClock : public test::TestClock {
 public:
  std::atomic<bool> failing{false};
  std::chrono::steady_clock::time_point now() const override {
    if (failing) throw std::runtime_error(std::string("token ") + kSecret);
    return TestClock::now();
  }
};

class BackgroundFaultsTest : public test::SiteServiceTest {
 protected:
  void SetUp() override {
    clock = failing_clock;
    start(runtime.blocking_executor());
    test::load_commands(dispatcher);
  }
  void TearDown() override { runtime.shutdown(); }

  CommandReply call(std::string name) {
    return test::call_command(dispatcher, std::move(name), json::object{});
  }

  // The log lines that hold `piece`; none may hold the secret.
  std::size_t logged(std::string_view piece) const {
    const auto lines = log_lines();
    for (const auto& line : lines) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(piece) != std::string::npos; });
  }

  std::shared_ptr<FailingClock> failing_clock = std::make_shared<FailingClock>();
  Runtime runtime{1, {}, paths()};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

TEST_F(BackgroundFaultsTest, AGetStateRefreshThatThrowsIsLoggedAndTheLauncherAnswersOn) {
  failing_clock->failing = true;
  ASSERT_TRUE(call("get_state").ok);
  ASSERT_TRUE(call("get_state").ok);
  const std::string line = "get_state 的后台刷新 意外中断：std::runtime_error";
  ASSERT_TRUE(wait_until([&] { return logged(line) == 2; })) << testing::PrintToString(log_lines());
  EXPECT_EQ(log_lines().size(), 2u);  // one line a fault, nothing else

  // The pool's threads live on: a command is answered, and the next refresh reaches the page.
  failing_clock->failing = false;
  ASSERT_TRUE(call("get_state").ok);
  ASSERT_TRUE(wait_until([&] { return state_events().size() == 1; }));
}

TEST_F(BackgroundFaultsTest, APeriodicRefreshThatThrowsStillArmsTheNextOne) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  failing_clock->failing = true;
  auto loop = spawn_refresh_loop(runtime.io_executor(), service, 20ms);
  const std::string line = "定时刷新账户 意外中断：std::runtime_error";
  // Three failed cycles in a row: each one armed the next.
  ASSERT_TRUE(wait_until([&] { return logged(line) >= 3; })) << testing::PrintToString(log_lines());
  ASSERT_TRUE(call("get_state").ok);

  failing_clock->failing = false;
  const auto before = state_events().size();
  ASSERT_TRUE(wait_until([&] { return state_events().size() > before + 1; }));
  EXPECT_EQ(state_events().back().at("loggedIn"), true);
  loop->stop();
}

// Handlers that throw on the runtime's threads, more of them than there are threads: each is
// logged by its type and its error code's text, and the threads take the next handler.
TEST_F(BackgroundFaultsTest, TheRuntimesThreadsOutliveHandlersThatThrow) {
  const auto code = std::make_error_code(std::errc::permission_denied);
  struct Case {
    const char* name;
    boost::asio::any_io_executor executor;
    std::string line;
  } cases[] = {
      {"io threads", runtime.io_executor(),
       "I/O 线程上的任务 意外中断：std::system_error（" + code.message() + "）"},
      {"blocking pool", runtime.blocking_executor(),
       "后台线程上的任务 意外中断：std::system_error（" + code.message() + "）"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 6; ++i) {
      boost::asio::post(c.executor, [code] {
        throw std::system_error(code, std::string("open /home/u/") + kSecret);
      });
    }
    std::promise<void> ran;
    boost::asio::post(c.executor, [&ran] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(wait_until([&] { return logged(c.line) == 6; }))
        << testing::PrintToString(log_lines());
  }
  EXPECT_TRUE(call("get_state").ok);
}

}  // namespace
}  // namespace qiro
