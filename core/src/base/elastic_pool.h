#pragma once
// Threads for work that blocks (a site read, a child process, a large file): a thread is made
// whenever a piece of work comes while every thread is busy, up to a bound far above what the
// window can ask for at once, and a thread left idle for a while ends. So a site that does not
// answer holds only the threads of its own reads, never the work queued behind them: a command
// that needs no site answers at once however many reads wait out their time-outs.
//
// New work goes to the thread that went idle last, so that under light use the same few threads
// serve and the others reach their idle limit: a burst's extra threads end about that long after
// the burst, however often work keeps coming.
//
// A handler that throws is told (OnFault) and its thread goes on, as on a WorkerPool.

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qiro {

class ElasticPool {
 public:
  using OnFault = std::function<void(std::exception_ptr)>;

  struct Limits {
    // Threads that stay once made, idle or not.
    unsigned kept = 8;
    // No more threads than this at once; later work waits in the queue.
    unsigned most = 256;
    // A thread beyond the kept ones ends after this long without work.
    std::chrono::milliseconds idle = std::chrono::seconds(30);
  };

  ElasticPool(Limits limits, OnFault on_fault);
  // Finishes (see finish).
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // An Asio executor: `post(pool.executor(), f)` runs f on one of the pool's threads, never
  // inside the call.
  class executor_type {
   public:
    explicit executor_type(ElasticPool& pool) noexcept : pool_(&pool) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
      return pool_->context_;
    }
    static constexpr boost::asio::execution::blocking_t query(
        boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept {
      return *this;
    }

    template <typename F>
    void execute(F&& f) const {
      pool_->submit(std::make_unique<Job<std::decay_t<F>>>(std::forward<F>(f)));
    }

    friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
      return a.pool_ == b.pool_;
    }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
      return a.pool_ != b.pool_;
    }

   private:
    ElasticPool* pool_;
  };

  executor_type executor() noexcept { return executor_type(*this); }

  // Runs everything handed to the pool to its end, also what that work hands on in turn, then
  // waits for the threads. Work handed over afterwards is freed unrun.
  void finish();

  // What the pool holds now, for tests and the bench.
  struct Counts {
    std::size_t threads = 0;
    std::size_t queued = 0;
  };
  Counts counts() const;

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Job final : Task {
    template <typename G>
    explicit Job(G&& g) : f(std::forward<G>(g)) {}
    void run() override { f(); }
    F f;
  };

  // An idle thread, waiting for work handed to it; lives on that thread's stack.
  struct Idler {
    std::condition_variable wake;
    std::unique_ptr<Task> task;
  };

  void submit(std::unique_ptr<Task> task);
  // With the lock held; the work waits for a busy thread when none could be made.
  void add_thread_locked();
  void work();
  // Runs a piece of work and frees it, outside the lock; what either throws is told.
  void run(std::unique_ptr<Task> task);
  // With the lock held: moves the calling thread's handle to the ended ones.
  void leave_locked();
  // Joins the threads that have left (they are about to end, if not ended).
  static void join_all(std::vector<std::thread> threads);

  Limits limits_;
  OnFault on_fault_;
  boost::asio::execution_context context_;

  mutable std::mutex mu_;
  std::condition_variable thread_left_;
  // Work that came while no thread was idle.
  std::deque<std::unique_ptr<Task>> queue_;
  // The idle threads, the one idle the shortest last.
  std::vector<Idler*> idle_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> left_;
  bool finishing_ = false;
  bool finished_ = false;
};

}  // namespace qiro
