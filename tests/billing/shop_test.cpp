/*
 * Tests the shop. `build_shop_groups` parses the categories and products documents into named
 * groups of product cards. Products without a known or shown category go to a last group named 其他.
 * Price and picture helpers decide which products are kept. The `shop` command fetches both
 * documents from the fake shop, caches the result for ten minutes, and serves the old copy when
 * the shop fails. `open_shop` checks the slug and only calls the opener when the sandbox is off.
 */
#include "billing/shop.h"

#include "billing_fixture.h"
#include "support/json.h"

namespace qiro {
namespace {

using test::BillingTest;
using test::Reply;

using test::J;

// Wraps comma-joined product objects in the {"data": [...]} document the builder expects.
std::string products(std::string_view items) {
  return std::string(R"({"data": [)") + std::string(items) + "]}";
}

// On failure the test is marked failed and an empty view is returned, so later checks fail instead
// of reading an error value.
ShopView build(std::string_view categories, std::string_view items) {
  auto r = build_shop_groups(categories, products(items), 42);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : ShopView{};
}

// Prices are rounded to cents, and whole amounts drop the decimals, so "25.004" shows as "¥25".
// Strings with surrounding spaces are accepted. Non-numbers, negatives, null, empty strings and
// 1,000,000,000 or more leave the product out.
TEST(ShopTexts, PricesAndPictures) {
  struct Price {
    const char* v;
    const char* text;  // empty: the product is left out
  } prices[] = {
      {R"("25.004")", "¥25"},
      {"9.9", "¥9.90"},
      {R"(" 12 ")", "¥12"},
      {"0", "¥0"},
      {"25.5", "¥25.50"},
      {R"("abc")", ""},
      {"-1", ""},
      {"1000000000", ""},
      {"999999999.99", "¥999999999.99"},
      {"null", ""},
      {R"("")", ""},
  };
  for (const auto& p : prices) {
    EXPECT_EQ(shop_price_text(J(p.v)).value_or(""), p.text) << p.v;
  }
  // A picture is the first string in an array, and it must be a plain /uploads/ path. A leading
  // non-string is skipped, but a first string outside /uploads is not passed over for a later one.
  // Spaces around it are trimmed, while "..", inner spaces, queries and a bare string are refused.
  struct Image {
    const char* v;
    const char* path;
  } images[] = {
      {R"([3, "/uploads/a.png"])", "/uploads/a.png"},
      {R"(["/img/a.png", "/uploads/a.png"])", ""},
      {R"(["/uploads/../a.png"])", ""},
      {R"([" /uploads/x_y-1.webp "])", "/uploads/x_y-1.webp"},
      {R"(["/uploads/a b.png"])", ""},
      {R"(["/uploads/a.png?x=1"])", ""},
      {R"("/uploads/a.png")", ""},
  };
  for (const auto& i : images) {
    EXPECT_EQ(shop_image_path(J(i.v)).value_or(""), i.path) << i.v;
  }
  // "/uploads/" is 9 characters, so 191 more makes 200 and is kept, while 192 makes 201 and is
  // refused.
  EXPECT_FALSE(shop_image_path(J("[\"/uploads/" + std::string(192, 'a') + "\"]")));
  EXPECT_TRUE(shop_image_path(J("[\"/uploads/" + std::string(191, 'a') + "\"]")));
}

TEST(BuildShopGroups, TitlesTagsAndCategories) {
  // The category with string id "3" and the blank-named one are dropped. 会员 has no products, so
  // only two groups appear.
  auto v = build(R"({"data": [{"id": 2, "name": "Team"}, {"id": 1, "name": {"zh-CN": "会员"}},
                              {"id": "3", "name": "x"}, {"id": 4, "name": "  "}]})",
                 R"({"slug": "plus", "title": "Plus 月卡|Team｜ 教程 ", "price_amount": 25},
                    {"slug": "team", "title": "Plus|Team|三个月", "price_amount": 25,
                     "category_id": 2, "tags": ["Team", "热卖", "  a   b  ", "", "c", "d", "e"]},
                    {"slug": "BAD", "title": "x", "price_amount": 1},
                    {"slug": "pipes", "title": " | ｜ ", "price_amount": 1},
                    {"slug": "free", "title": "x", "price_amount": "free"})");
  // Titles split on "|" and "｜": the first part is the title, and the others become the detail
  // joined with " · ". Parts and tags equal to the product's group name are dropped. Tags are
  // trimmed with inner runs of spaces collapsed, empty ones are dropped, and only three are kept.
  // The uppercase slug, the title made only of separators and the non-numeric price each drop
  // their product.
  ASSERT_EQ(v.groups.size(), 2u);
  EXPECT_EQ(v.groups[0].name, "Team");
  const auto& team = v.groups[0].items.at(0);
  EXPECT_EQ(team.title, "Plus");
  EXPECT_EQ(team.detail, "三个月");
  EXPECT_EQ(team.tags, (std::vector<std::string>{"热卖", "a b", "c"}));
  EXPECT_EQ(v.groups[1].name, "其他");
  const auto& plus = v.groups[1].items.at(0);
  EXPECT_EQ(plus.title, "Plus 月卡");
  EXPECT_EQ(plus.detail, "Team · 教程");
  EXPECT_EQ(v.groups[1].items.size(), 1u);
  EXPECT_EQ(v.fetched_at, 42u);
}

// The shop's names, titles and tags are shown without direction controls; the slug is left alone.
TEST(BuildShopGroups, TextsLoseDirectionControls) {
  // Direction controls are removed from the names, title, detail and tags. A tag made only of
  // U+061C disappears.
  auto v = build(
      "{\"data\": [{\"id\": 2, \"name\": {\"zh-CN\": \"\u202e会员\"}}]}",
      "{\"slug\": \"plus\", \"title\": \"Plus\u2067 月卡\u2069|\u200e教程\", "
      "\"price_amount\": 25, \"category_id\": 2, \"tags\": [\"\u202a热卖\u202c\", \"\u061c\"]}");
  ASSERT_EQ(v.groups.size(), 1u);
  EXPECT_EQ(v.groups[0].name, "会员");
  const auto& plus = v.groups[0].items.at(0);
  EXPECT_EQ(plus.slug, "plus");
  EXPECT_EQ(plus.title, "Plus 月卡");
  EXPECT_EQ(plus.detail, "教程");
  EXPECT_EQ(plus.tags, (std::vector<std::string>{"热卖"}));
}

// Sold out overrides every other stock field. Exact display shows the count, or the low-stock text
// when the count is 0, unless the quantity is hidden. Manual fulfillment reads the manual count
// (3, not 9). An unknown status shows nothing.
TEST(BuildShopGroups, Stock) {
  struct Case {
    const char* extra;
    const char* stock;
  } cases[] = {
      {R"("is_sold_out": true, "stock_status": "unlimited")", "已售罄"},
      {R"("stock_status": "unlimited")", "库存充足"},
      {R"("stock_display": "exact", "auto_stock_available": 7, "stock_status": "low_stock")",
       "库存 7"},
      {R"("stock_display": "exact", "auto_stock_available": 0, "stock_status": "low_stock")",
       "库存紧张"},
      {R"("stock_display": "exact", "auto_stock_available": 7, "stock_quantity_hidden": true,
          "stock_status": "in_stock")",
       "有货"},
      {R"("stock_display": "exact", "fulfillment_type": "manual", "manual_stock_available": 3,
          "auto_stock_available": 9)",
       "库存 3"},
      {R"("stock_status": "whatever")", ""},
  };
  for (const auto& c : cases) {
    auto v =
        build(R"({"data": []})",
              std::string(R"({"slug": "s", "title": "t", "price_amount": 1, )") + c.extra + "}");
    ASSERT_EQ(v.groups.size(), 1u) << c.extra;
    EXPECT_EQ(v.groups[0].items[0].stock, c.stock) << c.extra;
  }
}

TEST(BuildShopGroups, LimitsAndBadDocuments) {
  std::string cats = R"({"data": [)";
  // Product i goes to category i % 60 + 1, so every category from c1 to c60 receives products.
  for (int i = 1; i <= 60; ++i)
    cats += (i > 1 ? "," : "") +
            ("{\"id\": " + std::to_string(i) + ", \"name\": \"c" + std::to_string(i) + "\"}");
  cats += "]}";
  std::string items;
  for (int i = 1; i <= 301; ++i) {
    items += (i > 1 ? "," : "") + ("{\"slug\": \"p" + std::to_string(i) +
                                   "\", \"title\": \"t\", \"price_amount\": 1, \"category_id\": " +
                                   std::to_string(i % 60 + 1) + "}");
  }
  auto v = build(cats, items);
  std::size_t shown = 0;
  bool saw_301 = false, saw_c51 = false;
  for (const auto& g : v.groups) {
    saw_c51 |= g.name == "c51";
    for (const auto& it : g.items) {
      ++shown;
      saw_301 |= it.slug == "p301";
    }
  }
  // Only 300 products are kept, so p301 is cut. c51 is never shown even though products point at
  // it, so its products end up in 其他, which stays last.
  EXPECT_EQ(shown, 300u);
  EXPECT_FALSE(saw_301);
  EXPECT_FALSE(saw_c51);  // its products went to 其他
  EXPECT_EQ(v.groups.back().name, "其他");

  // An empty body, a top-level array, a "data" object and text that is not JSON each give the same
  // server error.
  for (auto bad : {"", "[]", R"({"data": {}})", "not json"}) {
    EXPECT_EQ(build_shop_groups(bad, products(""), 0).error(),
              (AppError{"server", "商城返回的数据无法识别，请稍后重试。"}))
        << bad;
  }
}

class ShopCommand : public BillingTest {};

// The first fetch yields three groups, with 会员 first and 其他 last. Pictures are made absolute with
// the shop's origin.
TEST_F(ShopCommand, CachesForTenMinutes) {
  auto first = shop(*service, false);
  ASSERT_TRUE(first.ok()) << first.error();
  const json::value first_json = record_json(*first);
  const auto& groups = first_json.at("groups").as_array();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].at("name"), "会员");
  EXPECT_EQ(groups[0].at("items").at(0).at("image"),
            json::value(fake_shop.origin() + "/uploads/plus.png"));
  EXPECT_EQ(groups[0].at("items").at(0).at("tags"), J(R"(["热卖"])"));
  EXPECT_EQ(groups[2].at("name"), "其他");
  EXPECT_EQ(fake_shop.server().count("GET", "/api/v1/public/categories"), 1u);

  // At 599 seconds the cached copy is returned without a request. At 600 both documents are
  // fetched again, and passing true refetches regardless of age.
  clock->advance(std::chrono::seconds(599));
  EXPECT_EQ(record_json(shop(*service, false).value()), first_json);
  EXPECT_EQ(fake_shop.server().count("GET", "/api/v1/public/categories"), 1u);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(shop(*service, false).ok());
  EXPECT_EQ(fake_shop.server().count("GET", "/api/v1/public/categories"), 2u);
  EXPECT_EQ(fake_shop.server().count("GET", "/api/v1/public/products"), 2u);
  ASSERT_TRUE(shop(*service, true).ok());
  EXPECT_EQ(fake_shop.server().count("GET", "/api/v1/public/categories"), 3u);
}

TEST_F(ShopCommand, StaleCopyWhenTheShopIsDown) {
  auto first = record_json(shop(*service, false).value());
  clock->advance(std::chrono::hours(5));
  fake_shop.server().script_once("GET", "/api/v1/public/categories", Reply::json(500, ""));
  // Five hours later, a failed fetch still returns the old copy, including its old fetchedAt.
  EXPECT_EQ(record_json(shop(*service, false).value()), first);  // with its old fetchedAt
}

TEST_F(ShopCommand, FailuresWithoutACache) {
  // A failed categories fetch stops before products are requested.
  fake_shop.server().script_once("GET", "/api/v1/public/categories", Reply::json(404, ""));
  EXPECT_EQ(shop(*service, false).error(), (AppError{"server", "商城暂时无法访问，请稍后重试。"}));
  EXPECT_EQ(fake_shop.server().count("GET", "/api/v1/public/products"), 0u);
  fake_shop.set_products_body(R"({"data": 3})");
  EXPECT_EQ(shop(*service, false).error().message, "商城返回的数据无法识别，请稍后重试。");
  // A products body over 5 MiB fails as a server error.
  fake_shop.set_products_body(R"({"data": [)" + std::string(5 * 1024 * 1024, ' ') + "]}");
  EXPECT_EQ(shop(*service, false).error().code, "server");  // over the public-document cap
  // A plain-http shop address is refused, and with no shop address the shop is reported as not
  // supported.
  service->set_shop_url("http://shop.example.com");
  EXPECT_EQ(shop(*service, false).error(), (AppError{"invalid_input", "地址无效。"}));
  service->set_shop_url(std::nullopt);
  EXPECT_EQ(shop(*service, false).error(), (AppError{"unsupported", "这个版本没有接入商城。"}));
}

TEST_F(ShopCommand, OpenShopInTheSandbox) {
  // In the sandbox the slug is trimmed and checked, but nothing is opened and the result is false.
  EXPECT_EQ(open_shop(*service, std::string(" plus-monthly ")).value(), false);
  EXPECT_TRUE(opener->opened().empty());
  // Uppercase letters, "/" and "?" are refused in a slug, as is an 81-character slug.
  for (auto bad : {"Plus", "a/b", "a?b"}) {
    EXPECT_EQ(open_shop(*service, std::string(bad)).error(),
              (AppError{"invalid_input", "不支持打开这个页面。"}));
  }
  EXPECT_EQ(open_shop(*service, std::string(81, 'a')).error().code, "invalid_input");
  service->set_shop_url(std::nullopt);
  // With no shop address the answer is unsupported even for an invalid slug, so the address is
  // checked first.
  EXPECT_EQ(open_shop(*service, std::string("Plus")).error().code, "unsupported");
}

class OpenShop : public BillingTest {
 protected:
  // Restarts the service with the sandbox off, so the opener is actually called.
  void SetUp() override { start_service(false); }
};

// A trimmed slug opens its product page, while a blank or absent slug opens the shop's home page.
// A failing opener gives an "io" error.
TEST_F(OpenShop, OpensTheProductOrTheHome) {
  EXPECT_EQ(open_shop(*service, std::string(" plus-monthly ")).value(), true);
  EXPECT_EQ(open_shop(*service, std::string("   ")).value(), true);
  EXPECT_EQ(open_shop(*service, std::nullopt).value(), true);
  EXPECT_EQ(opener->opened(),
            (std::vector<std::string>{fake_shop.origin() + "/products/plus-monthly",
                                      fake_shop.origin(), fake_shop.origin()}));
  opener->set_fail(true);
  EXPECT_EQ(open_shop(*service, std::nullopt).error(), (AppError{"io", "无法打开浏览器。"}));
}

}  // namespace
}  // namespace qiro
