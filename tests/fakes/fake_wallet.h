#pragma once
// The wallet side of the fake relay site: top-up settings, quotes, payment orders, redeem codes,
// top-up records, request logs and usage statistics. All routes need a logged-in user.
//
//   FakeSite site;
//   FakeWallet wallet(site);
//   wallet.add_code("GIFT-1", 500000);   // redeeming it adds one dollar
//
// A payment order adds a "pending" record; POST /pay/submit (the payment page's target) marks
// the latest pending record paid and adds its quota, as a provider would after payment.

#include "fakes/fake_site.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qiro::test {

class FakeWallet {
 public:
  explicit FakeWallet(FakeSite& site);

  // The data of GET /api/user/topup/info (default: online, two methods, four options).
  void set_topup_info(boost::json::value data);
  // The whole body of POST /api/user/amount; null (the default) prices amount × 7.3 as text.
  void set_quote_body(boost::json::value body);
  // The whole body of POST /api/user/pay; null (the default) answers a form aimed at
  // <site>/pay/submit and records a pending order.
  void set_pay_body(boost::json::value body);
  void add_code(std::string code, std::int64_t quota);
  // The site's message for a code it does not know (default: "兑换码无效或已被使用").
  void set_redeem_refusal(std::string message);
  // The items of GET /api/user/topup/self, replacing the recorded orders.
  void set_records(boost::json::value items);
  // The data of GET /api/log/self (default: the added logs that the query's time range, model and
  // key select, in the order added, paged by p/page_size).
  void set_logs_data(boost::json::value data);
  void add_log(boost::json::object log);
  // The logs as they stand at the end of a query's time range (its end_timestamp, else now),
  // asked for by every read of the logs and their statistics in place of the added ones: for logs
  // placed by the local day the query falls on. Called with the wallet's lock held.
  void set_log_source(std::function<boost::json::array(std::int64_t at)> source);
  // The quota GET /api/log/self/stat answers (default: the sum of the logs the query selects).
  void set_stat_quota(std::int64_t quota);
  // Orders count as paid this long after they were placed (seen when the records are read next),
  // as if the user paid in the browser at once. Off by default.
  void set_auto_pay_after(std::chrono::milliseconds delay);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qiro::test
