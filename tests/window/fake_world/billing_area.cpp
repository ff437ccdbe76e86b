// The wallet, the request log and the shop of the real-window test: top-up settings and orders
// that count as paid a few seconds after they were placed, one redeem code, a few logged
// requests, and a fake shop whose address reaches the launcher.

#include "fakes/fake_shop.h"
#include "fakes/fake_wallet.h"
#include "world.h"

#include <chrono>
#include <ctime>
#include <memory>

namespace json = boost::json;

QIRO_WINDOW_AREA(billing) {
  // Both live as long as the program: the areas only set up what the servers answer.
  static auto wallet = std::make_unique<qiro::test::FakeWallet>(world.site);
  static auto shop = std::make_unique<qiro::test::FakeShop>();
  wallet->set_auto_pay_after(std::chrono::seconds(4));
  wallet->add_code("WINDOW-GIFT", 500000);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (int i = 0; i < 3; ++i) {
    wallet->add_log(json::object{
        {"created_at", now - 60 - i * 60},
        {"model_name", i == 1 ? "claude-sonnet-4-5" : "gpt-5"},
        {"token_name", "window-key"},
        {"quota", 1500 + i * 500},
        {"prompt_tokens", 1200 + i * 100},
        {"completion_tokens", 300},
        {"use_time", 3 + i},
        {"is_stream", i != 2},
        {"group", "default"},
        {"request_id", "req-window-" + std::to_string(i)},
        {"other",
         R"({"frt": 1500, "model_ratio": 1.25, "completion_ratio": 4, "cache_tokens": 200,)"
         R"( "cache_ratio": 0.1, "group_ratio": 1})"},
    });
  }
  world.set_env("QIRO_SHOP_URL", shop->origin());
}
