// A handler that throws on one of the bridge's threads (an event loop, a CPU pool) is logged in
// one line and the thread goes on with the next: nothing that runs there may end the program.

#include "bridge/worker_threads.h"
#include "bridge/event_loops.h"
#include "bridge_test_support.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <future>
#include <stdexcept>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;
using namespace std::chrono_literals;

// Posts a handler that throws, then one that must still run on the same threads.
void throw_then_go_on(const asio::any_io_executor& where, const std::function<void()>& thrower) {
  asio::post(where, thrower);
  std::promise<void> ran;
  asio::post(where, [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

TEST(WorkerThreads, AHandlerThatThrowsIsLoggedAndTheThreadGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string line;
  };
  const std::vector<Case> cases = {
      // Its kind only: the message may hold a key.
      {"an exception", [] { throw std::runtime_error("sk-secret"); },
       "本机转换：后台线程出了意外（std::runtime_error），已接着运行"},
      {"anything else", [] { throw 42; }, "本机转换：后台线程出了意外（未知的异常），已接着运行"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines pool_logs;
    {
      WorkerPool pool(1, thread_fault_report(pool_logs.sink()));
      throw_then_go_on(pool.executor(), c.thrower);
    }
    EXPECT_EQ(pool_logs.lines(), std::vector<std::string>{c.line});

    LogLines loop_logs;
    {
      EventLoops loops(1, loop_logs.sink());
      throw_then_go_on(loops.at(0).get_executor(), c.thrower);
    }
    EXPECT_EQ(loop_logs.lines(), std::vector<std::string>{c.line});
  }
}

// Finishing runs what was handed to the pool to its end.
TEST(WorkerThreads, APoolJoinsOnlyOnceItsWorkIsDone) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(2, nullptr);
    for (int i = 0; i < 8; ++i) {
      asio::post(pool.executor(), [&done] {
        std::this_thread::sleep_for(5ms);
        ++done;
      });
    }
    pool.finish();
    EXPECT_EQ(done, 8);
  }
}

}  // namespace
}  // namespace qiro::bridge
