// The launcher's quit while the site does not answer: the runtime's shutdown ends the site reads
// under way at once, drops the commands still queued (their replies settle as dropped) and lets
// the work under way, a file being written, run to its end.

#include "base/fs.h"
#include "commands/account.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"
#include "support/one_click_commands.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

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
using test::wait_until;

// What became of the replies of the commands sent: answered (with the error code, if any) or
// dropped, as the shell's channel settles a call whose responder goes away unanswered.
class Replies {
 public:
  Responder responder() {
    auto settle = std::make_shared<Settle>(tally_);
    return [settle](CommandReply r) { settle->answer(r); };
  }
  std::vector<std::string> answered() const {
    std::lock_guard lock(tally_->mu);
    return tally_->answered;
  }
  int dropped() const {
    std::lock_guard lock(tally_->mu);
    return tally_->dropped;
  }

 private:
  struct Tally {
    std::mutex mu;
    std::vector<std::string> answered;
    int dropped = 0;
  };
  // One call's reply: dropped when it goes away unanswered.
  struct Settle {
    explicit Settle(std::shared_ptr<Tally> t) : tally(std::move(t)) {}
    ~Settle() {
      if (answered) return;
      std::lock_guard lock(tally->mu);
      ++tally->dropped;
    }
    void answer(const CommandReply& r) {
      answered = true;
      std::string code = "ok";
      if (!r.ok) code = r.body.is_object() ? std::string(r.body.at("code").as_string()) : "refused";
      std::lock_guard lock(tally->mu);
      tally->answered.push_back(code);
    }
    std::shared_ptr<Tally> tally;
    bool answered = false;
  };

  std::shared_ptr<Tally> tally_ = std::make_shared<Tally>();
};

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

  std::optional<Runtime> runtime{std::in_place, 1, kPoolThreads};
  Dispatcher dispatcher{runtime->blocking_executor(), [this] { return service; }};
};

TEST_F(RuntimeShutdownTest, QuitsPromptlyWhileSiteReadsHang) {
  // A write under way when the quit comes.
  auto write = std::make_shared<SlowWrite>();
  write->file = dir.path() / "written.json";
  auto write_result = write->done.get_future();
  boost::asio::post(runtime->blocking_executor(),
                    [write, stop = runtime->stop_token()] { write->run(stop); });

  // The site stops answering; more reads are sent than the pool has threads for.
  site.server().clear_requests();
  site.server().hold([](const test::RecordedRequest&) { return true; });
  constexpr int kReads = 12;
  constexpr int kUnderWay = kPoolThreads - 1;  // one thread holds the write
  Replies replies;
  for (int i = 0; i < kReads; ++i) {
    ASSERT_TRUE(dispatcher.invoke_handler({"api_keys", json::object{}, replies.responder()}));
  }
  ASSERT_TRUE(wait_until([&] { return site.server().requests().size() == kUnderWay; }));

  auto shutdown = std::async(std::launch::async, [&] { runtime->shutdown(); });
  const bool ended = shutdown.wait_for(10s) == std::future_status::ready;
  // Without the mend the reads wait out the site client's 20 s, wave after wave: let the site
  // answer so that the failing run still ends.
  if (!ended) site.server().hold(nullptr);
  shutdown.wait();
  EXPECT_TRUE(ended) << "the shutdown waited for the reads' time-outs";

  // The reads under way ended in a network error; the queued ones never reached the site.
  EXPECT_EQ(replies.answered(), std::vector<std::string>(kUnderWay, "network"));
  EXPECT_EQ(site.server().requests().size(), static_cast<std::size_t>(kUnderWay));
  // The write ran to its end.
  ASSERT_EQ(write_result.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(write_result.get().ok());
  EXPECT_EQ(std::filesystem::file_size(write->file), write->content.size());

  // The queued commands' replies settle as dropped once the runtime is gone.
  runtime.reset();
  EXPECT_EQ(replies.dropped(), kReads - kUnderWay);
  EXPECT_EQ(replies.answered().size() + replies.dropped(), static_cast<std::size_t>(kReads));
}

}  // namespace
}  // namespace qiro
