/*
 * Runs a fake shop catalogue on a TestHttpServer: two JSON documents and one picture. The bodies
 * sit in a State shared through a shared_ptr that each handler captures by copy, so the handlers
 * do not reach back into FakeShop. The setters swap whole bodies under State's mutex, and the next
 * request sees them.
 */
#include "fakes/fake_shop.h"

#include <mutex>

namespace qiro::test {

namespace {

// One name is an object of locales and the other a plain string, which covers both forms a client
// must read.
constexpr const char* kCategories = R"({"data": [
  {"id": 1, "name": {"zh-CN": "会员", "en": "Plans"}},
  {"id": 2, "name": "Team"}
]})";

// Prices come as a string, a float and an integer, and stock is described by several different
// fields. The second image path has no route here, and the last product has no category or images.
constexpr const char* kProducts = R"({"data": [
  {"slug": "plus-monthly", "title": "Plus 月卡|会员｜ 教程 ", "price_amount": "25.00",
   "category_id": 1, "images": ["/uploads/plus.png"], "tags": ["热卖", "会员"],
   "stock_status": "in_stock"},
  {"slug": "team-quarter", "title": "Team|三个月", "price_amount": 99.9, "category_id": 2,
   "images": ["/uploads/missing.png"], "stock_display": "exact", "auto_stock_available": 7},
  {"slug": "pro-yearly", "title": "Pro 年卡", "price_amount": 1999, "category_id": 1,
   "is_sold_out": true},
  {"slug": "gift-card", "title": "礼品卡|电子版", "price_amount": "9.9", "stock_status": "unlimited"}
]})";

// A 1×1 blue PNG.
constexpr unsigned char kPixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x30, 0x4e, 0x9b, 0xf9, 0x1f, 0x00, 0x04, 0x34, 0x02, 0x32, 0x5b, 0x2d,
    0x0a, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The length is passed explicitly because the bytes contain zeros, and a plain char* would stop at
// the first one.
std::string pixel() {
  return std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel);
}

}  // namespace

struct FakeShop::State {
  std::mutex mu;
  std::string categories = kCategories;
  std::string products = kProducts;
};

// Only /uploads/plus.png is routed, so of the products' images only the first can be fetched.
FakeShop::FakeShop() : state_(std::make_shared<State>()) {
  auto state = state_;
  server_.route("GET", "/api/v1/public/categories", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mu);
    return Reply::json(200, state->categories);
  });
  server_.route("GET", "/api/v1/public/products", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mu);
    return Reply::json(200, state->products);
  });
  server_.route("GET", "/uploads/plus.png",
                [](const RecordedRequest&) { return Reply::text(200, pixel(), "image/png"); });
}

// Any text is accepted, including broken JSON; it is served as is with status 200.
void FakeShop::set_categories_body(std::string body) {
  std::lock_guard lock(state_->mu);
  state_->categories = std::move(body);
}

void FakeShop::set_products_body(std::string body) {
  std::lock_guard lock(state_->mu);
  state_->products = std::move(body);
}

}  // namespace qiro::test
