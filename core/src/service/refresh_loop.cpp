#include "service/refresh_loop.h"

#include "service/account_refresh.h"
#include "service/state_view.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace qiro {

StateView get_state(LauncherService& service) {
  StateView view = build_state_view(service);
  // Every call starts its own refresh, and each one that ends sends its view. They run side by
  // side with every other refresh: none waits for another's site read.
  service.spawn("get_state 的后台刷新",
                [](LauncherService& s) { emit_state_changed(s, refresh_account_state(s, false)); });
  return view;
}

namespace {

class RefreshLoopImpl : public RefreshLoop {
 public:
  RefreshLoopImpl(boost::asio::any_io_executor timers, std::weak_ptr<LauncherService> service,
                  std::chrono::milliseconds period)
      : strand_(boost::asio::make_strand(timers)),
        timer_(strand_),
        service_(std::move(service)),
        period_(period) {}

  void start() {
    boost::asio::post(strand_, [self = self_ptr()] { self->arm(); });
  }

  void stop() override {
    stopped_ = true;
    boost::asio::post(strand_, [self = self_ptr()] { self->timer_.cancel(); });
  }

 private:
  std::shared_ptr<RefreshLoopImpl> self_ptr() {
    return std::static_pointer_cast<RefreshLoopImpl>(shared_from_this());
  }

  // Runs on the strand.
  void arm() {
    if (stopped_) return;
    timer_.expires_after(period_);
    timer_.async_wait([self = self_ptr()](const boost::system::error_code& ec) {
      if (ec || self->stopped_) return;
      self->cycle();
    });
  }

  void cycle() {
    auto service = service_.lock();
    if (!service) return;
    service->spawn("定时刷新账户", [self = self_ptr()](LauncherService& s) {
      const ArmWhenDone next{self};
      if (!self->stopped_ && build_state_view(s).logged_in) {
        StateView fresh = refresh_account_state(s, false);
        emit_state_changed(s, fresh);
      }
    });
  }

  // Arms the next cycle when a cycle ends, also by an exception: one failed refresh must not end
  // the schedule.
  struct ArmWhenDone {
    std::shared_ptr<RefreshLoopImpl> loop;
    ~ArmWhenDone() {
      boost::asio::post(loop->strand_, [l = loop] { l->arm(); });
    }
  };

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer timer_;
  std::weak_ptr<LauncherService> service_;
  std::chrono::milliseconds period_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<RefreshLoop> spawn_refresh_loop(boost::asio::any_io_executor timers,
                                                std::shared_ptr<LauncherService> service,
                                                std::chrono::milliseconds period) {
  auto loop = std::make_shared<RefreshLoopImpl>(std::move(timers), service, period);
  loop->start();
  return loop;
}

}  // namespace qiro
