// The blocking pool: work that blocks never keeps other work waiting while the pool may still
// grow, the pool ends its idle threads, and finishing runs everything handed to it.

#include "base/elastic_pool.h"
#include "support/wait.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::wait_until;

ElasticPool::OnFault no_fault() {
  return [](std::exception_ptr) { ADD_FAILURE() << "a handler threw"; };
}

TEST(ElasticPool, WorkThatBlocksKeepsNoOtherWorkWaiting) {
  ElasticPool pool({.kept = 2, .most = 64, .idle = 30s}, no_fault());
  Gate gate;
  constexpr int kBlocked = 20;
  for (int i = 0; i < kBlocked; ++i) boost::asio::post(pool.executor(), [&] { gate.wait(); });
  // Every blocked piece runs at once, on a thread of its own, and so does the next one.
  EXPECT_TRUE(wait_until([&] { return gate.waiting() == kBlocked; }));
  std::promise<void> next;
  boost::asio::post(pool.executor(), [&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(20s), std::future_status::ready);
  gate.open();
}

TEST(ElasticPool, NoMoreThreadsThanItsBoundAndTheRestWaits) {
  ElasticPool pool({.kept = 1, .most = 3, .idle = 30s}, no_fault());
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 7; ++i) {
    boost::asio::post(pool.executor(), [&] {
      gate.wait();
      ++done;
    });
  }
  ASSERT_TRUE(wait_until([&] { return gate.waiting() == 3; }));
  const auto counts = pool.counts();
  EXPECT_EQ(counts.threads, 3u);
  EXPECT_EQ(counts.queued, 4u);
  gate.open();
  EXPECT_TRUE(wait_until([&] { return done == 7; }));
}

TEST(ElasticPool, ThreadsBeyondTheKeptOnesEndOnceIdle) {
  ElasticPool pool({.kept = 2, .most = 32, .idle = 20ms}, no_fault());
  Gate gate;
  for (int i = 0; i < 10; ++i) boost::asio::post(pool.executor(), [&] { gate.wait(); });
  ASSERT_TRUE(wait_until([&] { return gate.waiting() == 10; }));
  EXPECT_EQ(pool.counts().threads, 10u);
  gate.open();
  EXPECT_TRUE(wait_until([&] { return pool.counts().threads == 2; }));
  // The kept ones take new work.
  std::promise<void> ran;
  boost::asio::post(pool.executor(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

// Under light use the same few threads serve, so a burst's extra threads end about their idle time
// after it, however often a small piece of work keeps coming.
TEST(ElasticPool, ABurstsThreadsEndWhileLightWorkGoesOn) {
  constexpr unsigned kKept = 2;
  constexpr int kBurst = 24;
  ElasticPool pool({.kept = kKept, .most = 64, .idle = 2s}, no_fault());
  Gate gate;
  for (int i = 0; i < kBurst; ++i) boost::asio::post(pool.executor(), [&] { gate.wait(); });
  ASSERT_TRUE(wait_until([&] { return gate.waiting() == kBurst; }));
  gate.open();
  // A piece every 50 ms: spread over the burst's threads, each would get one well within its
  // idle time and none would ever end.
  std::atomic<int> ran{0};
  int posted = 0;
  bool fell_back = false;
  while (!fell_back && posted < 400) {  // 20 s at the most, ten times the idle time
    boost::asio::post(pool.executor(), [&] { ++ran; });
    ++posted;
    std::this_thread::sleep_for(50ms);
    fell_back = pool.counts().threads == kKept;
  }
  EXPECT_TRUE(fell_back) << pool.counts().threads << " threads after " << posted << " pieces";
  EXPECT_TRUE(wait_until([&] { return ran == posted; }));
}

// Finishing drops nothing: what is queued, and what that work hands on, runs to its end.
TEST(ElasticPool, FinishingRunsEverythingHandedOver) {
  auto pool = std::make_unique<ElasticPool>(ElasticPool::Limits{.kept = 1, .most = 2}, no_fault());
  Gate gate;
  std::atomic<int> ran{0};
  auto ex = pool->executor();
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(ex, [&] {
      gate.wait();
      ++ran;
    });
  }
  ASSERT_TRUE(wait_until([&] { return gate.waiting() == 2; }));
  for (int i = 0; i < 5; ++i) {
    boost::asio::post(ex, [&, ex] {
      ++ran;
      boost::asio::post(ex, [&] { ++ran; });
    });
  }
  auto finished = std::async(std::launch::async, [&] { pool->finish(); });
  EXPECT_EQ(finished.wait_for(50ms), std::future_status::timeout) << "finished before its work";
  gate.open();
  finished.get();
  EXPECT_EQ(ran, 2 + 5 + 5);
}

TEST(ElasticPool, WorkHandedOverOnceFinishedIsFreedUnrun) {
  ElasticPool pool({}, no_fault());
  pool.finish();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  boost::asio::post(pool.executor(), [&ran, t = std::move(token)] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST(ElasticPool, AHandlerThatThrowsIsToldAndTheThreadGoesOn) {
  std::atomic<int> faults{0};
  ElasticPool pool({.kept = 1, .most = 1}, [&](std::exception_ptr) { ++faults; });
  boost::asio::post(pool.executor(), [] { throw std::runtime_error("sk-secret"); });
  boost::asio::post(pool.executor(), [] { throw 42; });
  std::promise<void> ran;
  boost::asio::post(pool.executor(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(faults, 2);
  EXPECT_EQ(pool.counts().threads, 1u);
}

TEST(ElasticPool, ServesAsAnAsioExecutor) {
  ElasticPool pool({}, no_fault());
  const boost::asio::any_io_executor any = pool.executor();
  EXPECT_TRUE(any == boost::asio::any_io_executor(pool.executor()));
  const auto caller = std::this_thread::get_id();
  std::promise<std::thread::id> where;
  boost::asio::post(any, [&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), caller);
}

// Many threads hand over work while threads end for idleness and the pool finishes: every piece
// runs exactly once (run under ThreadSanitizer as well).
TEST(ElasticPool, PostsRacingIdleEndsAndTheFinish) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> ran{0};
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    {
      ElasticPool pool({.kept = 1, .most = 8, .idle = 1ms}, no_fault());
      std::vector<std::thread> posters;
      for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&] {
          for (int i = 0; i < kEach; ++i) {
            boost::asio::post(pool.executor(), [&] { ++ran; });
            if (i % 16 == 0) std::this_thread::sleep_for(1ms);
          }
        });
      }
      for (auto& t : posters) t.join();
      pool.finish();
    }
    EXPECT_EQ(ran, kPosters * kEach);
  }
}

}  // namespace
}  // namespace qiro
