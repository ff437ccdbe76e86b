/*
 * Fakes the site's wallet: top-up settings, price quotes, payment orders, redemption codes, the
 * top-up history, and the usage logs with their quota sum. One mutex-guarded State is shared
 * through shared_ptr by the constructor's routes and by the setters. The setters either replace
 * defaults or force whole replies. An order placed through /api/user/pay becomes paid either when
 * POST /pay/submit is called, or, once set_auto_pay_after is set, on a later read of
 * /api/user/topup/self. Only those two paths add an order's quota to a user.
 */
#include "fakes/fake_wallet.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace qiro::test {

namespace json = boost::json;

namespace {

// wxpay's min_topup is a string, while the top-level min_topup is a number.
json::value default_info() {
  return json::object{
      {"enable_online_topup", true},
      {"enable_redemption", true},
      {"min_topup", 1},
      {"amount_options", json::array{10, 20, 50, 100}},
      {"discount", json::object{{"100", 0.95}}},
      {"pay_methods",
       json::array{json::object{{"type", "alipay"}, {"name", "支付宝"}},
                   json::object{{"type", "wxpay"}, {"name", "微信支付"}, {"min_topup", "20"}}}},
  };
}

// Answers 0 for a non-object body, a missing key, or a value that is not an integer. A double or a
// string such as "10" also gives 0.
std::int64_t arg_i64(const json::value& body, const char* key) {
  if (!body.is_object()) return 0;
  const auto* v = body.get_object().if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return 0;
}

// The error_code overload turns a malformed body into nullopt instead of throwing.
std::optional<json::value> parse(const std::string& text) {
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

// By std::stoll, "12abc" reads as 12, while "abc" or an out-of-range number falls back.
std::int64_t query_i64(const RecordedRequest& r, const char* name, std::int64_t fallback) {
  auto v = r.query_param(name);
  if (!v || v->empty()) return fallback;
  try {
    return std::stoll(*v);
  } catch (...) {
    return fallback;
  }
}

// Answers an empty string for a missing or non-string member, so a log without model_name never
// matches a non-empty model filter.
std::string text_of(const json::object& o, const char* key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The logs that the query's time range (by created_at) and filters select, as the site picks
// them, in the order they were added.
json::array selected(const json::array& logs, const RecordedRequest& r) {
  // Both bounds are inclusive. Without end_timestamp the range runs to INT64_MAX.
  const auto start = query_i64(r, "start_timestamp", 0);
  const auto end = query_i64(r, "end_timestamp", INT64_MAX);
  const auto model = r.query_param("model_name").value_or("");
  const auto key = r.query_param("token_name").value_or("");
  json::array out;
  for (const auto& log : logs) {
    const auto& o = log.as_object();
    // A log without an integer created_at counts as 0, so any start above 0 drops it.
    const auto at = arg_i64(log, "created_at");
    // as_object throws on a log that is not an object. add_log stores only objects; log_source
    // results must hold objects as well.
    if (at < start || at > end) continue;
    if (!model.empty() && text_of(o, "model_name") != model) continue;
    if (!key.empty() && text_of(o, "token_name") != key) continue;
    out.push_back(log);
  }
  return out;
}

}  // namespace

// Null quote_body and pay_body mean the reply is computed. When set, logs_data and stat_quota
// replace the computed answers, and log_source replaces logs. Each access holds mu.
struct FakeWallet::State {
  std::mutex mu;
  json::value info = default_info();
  json::value quote_body;
  json::value pay_body;
  std::map<std::string, std::int64_t> codes;
  std::string redeem_refusal = "兑换码无效或已被使用";
  json::array records;
  std::optional<json::value> logs_data;
  json::array logs;
  std::function<json::array(std::int64_t)> log_source;
  std::optional<std::int64_t> stat_quota;
  std::string origin;
  std::optional<std::chrono::milliseconds> auto_pay;
  // Only /api/user/pay adds entries here, so records given through set_records are never
  // auto-paid.
  std::map<std::string, std::chrono::steady_clock::time_point> placed;  // trade number -> when

  // The logs a query reads: the source's at the end of its range, else the added ones.
  json::array logs_for(const RecordedRequest& r) const {
    // The source receives end_timestamp, or the current time when that is absent or unreadable.
    if (!log_source) return logs;
    return log_source(query_i64(r, "end_timestamp", static_cast<std::int64_t>(std::time(nullptr))));
  }

  // Marks the orders whose auto-payment time has come paid and answers the quota they add.
  std::int64_t settle_auto_paid() {
    if (!auto_pay) return 0;
    std::int64_t added = 0;
    const auto now = std::chrono::steady_clock::now();
    for (auto& rec : records) {
      auto& o = rec.as_object();
      auto it = placed.find(text_of(o, "trade_no"));
      // With a delay of 0, every pending placed order settles on the next read.
      if (it == placed.end() || now - it->second < *auto_pay) continue;
      if (text_of(o, "status") != "pending") continue;
      o["status"] = "success";
      // An order of amount 10 adds 10 × 500000 = 5000000 quota.
      added += o.at("amount").as_int64() * 500000;
    }
    return added;
  }
};

FakeWallet::FakeWallet(FakeSite& site) : state_(std::make_shared<State>()) {
  auto state = state_;
  // Read once here and used to build the payment url in every /api/user/pay reply.
  state->origin = site.origin();
  site.authed_route("GET", "/api/user/topup/info",
                    [state](FakeSite::User&, const RecordedRequest&) {
                      std::lock_guard lock(state->mu);
                      return FakeSite::ok(state->info);
                    });
  site.authed_route("POST", "/api/user/amount", [state](FakeSite::User&, const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // A forced quote is sent as given, not wrapped by FakeSite::ok.
    if (!state->quote_body.is_null()) return Reply::json(200, json::serialize(state->quote_body));
    auto amount = arg_i64(parse(r.body).value_or(nullptr), "amount");
    char buf[64];
    // Amount 10 quotes "73.00". An unreadable body gives amount 0 and "0.00". The data is a
    // string.
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(amount) * 7.3);
    return Reply::json(200, json::serialize(json::object{{"message", "success"}, {"data", buf}}));
  });
  site.authed_route("POST", "/api/user/pay", [state](FakeSite::User&, const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // A forced pay reply places no order and records nothing.
    if (!state->pay_body.is_null()) return Reply::json(200, json::serialize(state->pay_body));
    auto body = parse(r.body).value_or(nullptr);
    auto amount = arg_i64(body, "amount");
    std::string method;
    if (body.is_object()) {
      if (const auto* m = body.get_object().if_contains("payment_method"); m && m->is_string()) {
        method = std::string(m->get_string());
      }
    }
    // The trade number comes from the record count, so with no records the first order is "T1".
    std::string trade = "T" + std::to_string(state->records.size() + 1);
    state->placed[trade] = std::chrono::steady_clock::now();
    // Inserted at the front, so the history lists the newest first and /pay/submit's front-first
    // scan reaches the newest pending order.
    state->records.insert(
        state->records.begin(),
        json::object{{"amount", amount},
                     {"money", static_cast<double>(amount) * 7.3},
                     {"payment_method", method},
                     {"create_time", static_cast<std::int64_t>(std::time(nullptr))},
                     {"status", "pending"},
                     {"trade_no", trade}});
    // data.money is the amount as a string, not the price stored in the record. The url points
    // back at this fake's /pay/submit.
    return Reply::json(
        200, json::serialize(json::object{
                 {"message", "success"},
                 {"url", state->origin + "/pay/submit"},
                 {"data", json::object{{"out_trade_no", trade},
                                       {"money", std::to_string(amount)},
                                       {"name", "充值 <" + std::to_string(amount) + ">"}}}}));
  });
  site.authed_route(
      "POST", "/api/user/topup", [state](FakeSite::User& u, const RecordedRequest& r) {
        std::lock_guard lock(state->mu);
        auto body = parse(r.body).value_or(nullptr);
        std::string key;
        if (body.is_object()) {
          if (const auto* k = body.get_object().if_contains("key"); k && k->is_string()) {
            key = std::string(k->get_string());
          }
        }
        auto it = state->codes.find(key);
        if (it == state->codes.end()) return FakeSite::fail(state->redeem_refusal);
        std::int64_t quota = it->second;
        // Codes are single use: a second redemption of the same code gets redeem_refusal.
        state->codes.erase(it);
        // The redeemed quota goes to the signed-in user, and the reply's data is that quota.
        u.quota += quota;
        return FakeSite::ok(quota);
      });
  site.authed_route(
      "GET", "/api/user/topup/self", [state](FakeSite::User& u, const RecordedRequest&) {
        std::lock_guard lock(state->mu);
        // Settling before listing lets the same reply show the new statuses. The quota goes to the
        // requesting user, unlike /pay/submit.
        u.quota += state->settle_auto_paid();
        return FakeSite::ok(
            json::object{{"items", state->records}, {"total", state->records.size()}});
      });
  site.authed_route("GET", "/api/log/self", [state](FakeSite::User&, const RecordedRequest& r) {
    std::lock_guard lock(state->mu);
    // A forced reply is the same whatever the query asks for.
    if (state->logs_data) return FakeSite::ok(*state->logs_data);
    // p and page_size are raised to at least 1, with defaults 1 and 50. p = 2 with page_size = 50
    // selects matches 50 through 99.
    auto page = std::max<std::int64_t>(query_i64(r, "p", 1), 1);
    auto size = std::max<std::int64_t>(query_i64(r, "page_size", 50), 1);
    const json::array matching = selected(state->logs_for(r), r);
    json::array items;
    for (auto i = (page - 1) * size;
         i < page * size && i < static_cast<std::int64_t>(matching.size()); ++i) {
      items.push_back(matching[static_cast<std::size_t>(i)]);
    }
    // total counts every matching log, not just this page.
    return FakeSite::ok(json::object{{"items", items}, {"total", matching.size()}});
  });
  site.authed_route(
      "GET", "/api/log/self/stat", [state](FakeSite::User&, const RecordedRequest& r) {
        std::lock_guard lock(state->mu);
        std::int64_t sum = 0;
        if (state->stat_quota) {
          sum = *state->stat_quota;
        } else {
          for (const auto& log : selected(state->logs_for(r), r)) {
            // Uses the same filters as the list, without paging. Only int64 quota members are
            // summed.
            if (const auto* q = log.as_object().if_contains("quota"); q && q->is_int64()) {
              sum += q->get_int64();
            }
          }
        }
        // rpm and tpm are always 0.
        return FakeSite::ok(json::object{{"quota", sum}, {"rpm", 0}, {"tpm", 0}});
      });
  // What a payment provider does once the user paid: the latest pending order arrives.
  site.server().route("POST", "/pay/submit", [state, &site](const RecordedRequest&) {
    // add stays 0 when no order is pending, and then no one's quota changes.
    std::int64_t add = 0;
    {
      std::lock_guard lock(state->mu);
      for (auto& rec : state->records) {
        auto& o = rec.as_object();
        // at and as_string throw on a record without a string status, which records given through
        // set_records must have.
        if (o.at("status").as_string() != "pending") continue;
        o["status"] = "success";
        add = o.at("amount").as_int64() * 500000;
        break;
      }
    }
    // The state's lock is released before update_user takes the site's lock, so the two are never
    // held together here.
    if (add > 0) {
      // The smoke site's users all pay into the first account; tests use their own routes.
      site.update_user(7, [add](FakeSite::User& u) { u.quota += add; });
    }
    return Reply::text(200, "<!doctype html><p>支付完成</p>", "text/html; charset=utf-8");
  });
}

void FakeWallet::set_topup_info(json::value data) {
  std::lock_guard lock(state_->mu);
  state_->info = std::move(data);
}

void FakeWallet::set_quote_body(json::value body) {
  std::lock_guard lock(state_->mu);
  state_->quote_body = std::move(body);
}

void FakeWallet::set_pay_body(json::value body) {
  std::lock_guard lock(state_->mu);
  state_->pay_body = std::move(body);
}

void FakeWallet::add_code(std::string code, std::int64_t quota) {
  std::lock_guard lock(state_->mu);
  state_->codes[std::move(code)] = quota;
}

void FakeWallet::set_redeem_refusal(std::string message) {
  std::lock_guard lock(state_->mu);
  state_->redeem_refusal = std::move(message);
}

// Anything other than an array leaves the history empty.
void FakeWallet::set_records(json::value items) {
  std::lock_guard lock(state_->mu);
  state_->records = items.is_array() ? items.get_array() : json::array{};
}

void FakeWallet::set_logs_data(json::value data) {
  std::lock_guard lock(state_->mu);
  state_->logs_data = std::move(data);
}

// Appended at the end; selected keeps this order.
void FakeWallet::add_log(json::object log) {
  std::lock_guard lock(state_->mu);
  state_->logs.emplace_back(std::move(log));
}

// Replaces the added logs for both /api/log/self and /api/log/self/stat.
void FakeWallet::set_log_source(std::function<json::array(std::int64_t at)> source) {
  std::lock_guard lock(state_->mu);
  state_->log_source = std::move(source);
}

// Fixes the stat route's quota whatever the query or the logs hold.
void FakeWallet::set_stat_quota(std::int64_t quota) {
  std::lock_guard lock(state_->mu);
  state_->stat_quota = quota;
}

}  // namespace qiro::test

namespace qiro::test {

// Also covers orders placed before this call, because settle_auto_paid compares each order's
// placement time when the history is read.
void FakeWallet::set_auto_pay_after(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->auto_pay = delay;
}

}  // namespace qiro::test
