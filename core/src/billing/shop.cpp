/*
 * Turns the shop's two public JSON documents, categories and products, into a ShopView of named
 * groups of display cards. fetch_shop reads both documents, and build_shop_groups parses them with
 * the local helpers, files each card under its category or under a trailing 其他 group, and stamps
 * the fetch time. with_picture_addresses later makes picture paths absolute. shop_failure rewords
 * one kind of failed read, and shop_page_address builds the browser address for the home or a
 * product page.
 */
#include "billing/shop.h"

#include "base/helpers.h"
#include "base/text.h"
#include "site/public_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qiro {
namespace {

constexpr std::string_view kUnrecognised = "商城返回的数据无法识别，请稍后重试。";

struct Category {
  std::int64_t id = 0;
  std::string name;
  std::vector<ShopItem> items;
};

Result<json::array> parse_shop_list(std::string_view body) {
  // Duplicate keys are tolerated. For either document, anything but an object whose "data" is an
  // array gives the same server error.
  auto doc = parse_json(body, JsonParseOptions{.reject_duplicates = false});
  if (!doc || !doc->is_object()) return app_error(code::kServer, kUnrecognised);
  const json::value* data = find_member(doc->get_object(), "data");
  if (!data || !data->is_array()) return app_error(code::kServer, kUnrecognised);
  return data->get_array();
}

std::optional<Category> parse_shop_category(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::object& o = v.get_object();
  // A category needs an integer id and a name whose localized text is not empty. Otherwise it is
  // skipped rather than treated as an error.
  auto id = member_i64(o, "id");
  const json::value* name = find_member(o, "name");
  if (!id || !name) return std::nullopt;
  Category c{*id, localized_text(*name), {}};
  if (c.name.empty()) return std::nullopt;
  return c;
}

bool is_image_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_';
}

std::vector<std::string> shop_tags(const json::object& o) {
  std::vector<std::string> tags;
  const json::value* v = find_member(o, "tags");
  if (!v || !v->is_array()) return tags;
  for (const auto& t : v->get_array()) {
    // At most four tags are kept, counted after empty and non-string entries are skipped. Each tag
    // is space-normalized and cut to 20 characters.
    if (tags.size() == 4) break;
    if (!t.is_string()) continue;
    std::string label = take_chars(normalize_spaces(shown_text(t.get_string())), 20);
    if (!label.empty()) tags.push_back(std::move(label));
  }
  return tags;
}

std::string shop_stock(const json::object& o, bool sold_out) {
  // Precedence is: sold out, then unlimited, then an exact count, then the coarse low_stock and
  // in_stock statuses. Anything else leaves the stock line empty.
  if (sold_out) return "已售罄";
  auto status = member_string(o, "stock_status").value_or("");
  if (status == "unlimited") return "库存充足";
  bool hidden = member_bool(o, "stock_quantity_hidden").value_or(false);
  // An exact count shows only when the quantity is not hidden, the display is "exact", and the
  // field matching the fulfillment type holds 1 or more. For example, in_stock with
  // auto_stock_available 0 falls through to the in_stock text.
  if (!hidden && member_string(o, "stock_display").value_or("") == "exact") {
    bool manual = member_string(o, "fulfillment_type").value_or("") == "manual";
    auto n = member_i64(o, manual ? "manual_stock_available" : "auto_stock_available");
    if (n && *n >= 1) return "库存 " + std::to_string(*n);
  }
  if (status == "low_stock") return "库存紧张";
  if (status == "in_stock") return "有货";
  return {};
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

std::vector<std::string> split_detail(std::string_view detail) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // This is the inverse of join_pieces: "A · B" gives {"A", "B"}. An empty detail gives no pieces
  // rather than one empty piece.
  while (start <= detail.size() && !detail.empty()) {
    auto end = detail.find(" · ", start);
    if (end == std::string_view::npos) end = detail.size();
    out.emplace_back(detail.substr(start, end - start));
    start = end + std::string_view(" · ").size();
  }
  return out;
}

// A product card, with the category id it names (if any).
std::optional<std::pair<ShopItem, std::optional<std::int64_t>>> parse_product(
    const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::object& o = v.get_object();
  ShopItem item;
  auto slug = member_string(o, "slug");
  if (!slug) return std::nullopt;
  item.slug = std::string(trim_unicode(*slug));
  // Slugs are trimmed, then limited to 80 bytes of slug characters. A card without a usable slug
  // is dropped.
  if (item.slug.empty() || item.slug.size() > 80 || has_non_slug_char(item.slug)) {
    return std::nullopt;
  }
  const json::value* title = find_member(o, "title");
  if (!title) return std::nullopt;
  std::string text = localized_text(*title);
  // Full-width bars become ASCII ones, so both kinds separate title pieces. For example,
  // "Pro｜月卡|赠品" gives the title "Pro" and the detail "月卡 · 赠品".
  for (auto at = text.find("｜"); at != std::string::npos; at = text.find("｜")) {
    text.replace(at, std::string_view("｜").size(), "|");
  }
  auto pieces = split_nonempty_pieces(text, "|");
  if (pieces.empty()) return std::nullopt;
  item.title = pieces.front();
  pieces.erase(pieces.begin());
  item.detail = join_pieces(pieces);
  const json::value* price = find_member(o, "price_amount");
  auto price_text = price ? shop_price_text(*price) : std::nullopt;
  // A price is required: a card whose price_amount shop_price_text rejects is dropped.
  if (!price_text) return std::nullopt;
  item.price = *price_text;
  const json::value* sold = find_member(o, "is_sold_out");
  // Anything but a boolean true counts as not sold out.
  item.sold_out = sold && sold->is_bool() && sold->get_bool();
  if (const json::value* images = find_member(o, "images")) item.image = shop_image_path(*images);
  item.tags = shop_tags(o);
  item.stock = shop_stock(o, item.sold_out);
  std::optional<std::int64_t> category;
  // Only an integer category_id links a card to a category; any other card lands in the fallback
  // group.
  if (const json::value* c = find_member(o, "category_id"); c && c->is_int64()) {
    category = c->get_int64();
  }
  return std::make_pair(std::move(item), category);
}

// A card placed in its category does not repeat the category's name.
void drop_category_name(ShopItem& item, const std::string& name) {
  // Removes every detail piece and tag exactly equal to the category name, then rejoins the detail
  // with the same separator.
  auto pieces = split_detail(item.detail);
  std::erase(pieces, name);
  item.detail = join_pieces(pieces);
  std::erase(item.tags, name);
}

}  // namespace

std::optional<std::string> shop_price_text(const json::value& price) {
  double x = 0;
  if (price.is_string()) {
    std::string_view s = trim_unicode(price.get_string());
    // The leading '+' is stripped because std::from_chars does not accept one, and the whole
    // trimmed text must parse.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else if (auto n = get_number(price)) {
    x = *n;
  } else {
    return std::nullopt;
  }
  // A price must be finite and in the range [0, 1e9).
  if (!std::isfinite(x) || x < 0 || x >= 1e9) return std::nullopt;
  char buf[64];
  // A price within 0.005 above a whole number is shown without decimals. For example, 25.004 gives
  // "¥25" and 9.9 gives "¥9.90".
  if (std::fabs(x - std::trunc(x)) < 0.005) {
    std::snprintf(buf, sizeof buf, "¥%lld", static_cast<long long>(std::llround(x)));
  } else {
    std::snprintf(buf, sizeof buf, "¥%.2f", x);
  }
  return std::string(buf);
}

std::optional<std::string> shop_image_path(const json::value& images) {
  if (!images.is_array()) return std::nullopt;
  for (const auto& e : images.get_array()) {
    if (!e.is_string()) continue;
    std::string_view p = trim_unicode(e.get_string());
    // Only the first string element is judged. If it fails any rule the result is nothing, and
    // later pictures are not tried.
    if (p.size() <= 8 || p.size() > 200 || !p.starts_with("/uploads/")) return std::nullopt;
    if (p.find("..") != std::string_view::npos) return std::nullopt;
    for (char c : p) {
      if (!is_image_path_char(c)) return std::nullopt;
    }
    return std::string(p);
  }
  return std::nullopt;
}

Result<ShopView> build_shop_groups(std::string_view categories, std::string_view products,
                                   std::uint64_t now_ms) {
  QIRO_ASSIGN(json::array category_list, parse_shop_list(categories));
  QIRO_ASSIGN(json::array product_list, parse_shop_list(products));
  std::vector<Category> kept;
  // The caps count list positions, so unreadable entries still use up places among the first 50
  // categories and 300 products.
  for (std::size_t i = 0; i < category_list.size() && i < kShopCategoriesMax; ++i) {
    if (auto c = parse_shop_category(category_list[i])) kept.push_back(std::move(*c));
  }
  std::vector<ShopItem> fallback;
  for (std::size_t i = 0; i < product_list.size() && i < kShopProductsMax; ++i) {
    auto parsed = parse_product(product_list[i]);
    if (!parsed) continue;
    auto& [item, category] = *parsed;
    Category* home = nullptr;
    // When category ids repeat, the first kept category with that id receives the card.
    for (auto& c : kept) {
      if (category && c.id == *category) {
        home = &c;
        break;
      }
    }
    if (home) {
      drop_category_name(item, home->name);
      home->items.push_back(std::move(item));
    } else {
      fallback.push_back(std::move(item));
    }
  }
  ShopView view;
  view.fetched_at = now_ms;
  for (auto& c : kept) {
    // Groups keep the site's category order, and categories with no cards are left out.
    if (!c.items.empty()) view.groups.push_back({std::move(c.name), std::move(c.items)});
  }
  // Cards without a known category go last, under the fixed name 其他.
  if (!fallback.empty()) view.groups.push_back({"其他", std::move(fallback)});
  return view;
}

ShopView with_picture_addresses(ShopView view, std::string_view shop_url) {
  for (auto& g : view.groups) {
    for (auto& item : g.items) {
      // Meant to be applied once to the view sent to the page; a second call would prefix the
      // address again.
      if (item.image) item.image = std::string(shop_url) + *item.image;
    }
  }
  return view;
}

Result<ShopView> fetch_shop(const SiteContext& site, std::string_view shop_url,
                            std::uint64_t now_ms) {
  const std::string url(shop_url);
  QIRO_ASSIGN(std::string categories, get_public_json(site, url + "/api/v1/public/categories"));
  // Only the first page of up to 100 products is requested, which stays below the 300-product cap
  // in build_shop_groups.
  QIRO_ASSIGN(std::string products,
              get_public_json(site, url + "/api/v1/public/products?page=1&page_size=100"));
  return build_shop_groups(categories, products, now_ms);
}

AppError shop_failure(AppError e) {
  // Only server errors whose message contains 状态页 are replaced; every other error passes
  // unchanged.
  if (e.code == code::kServer && e.message.find("状态页") != std::string::npos) {
    return app_error(code::kServer, "商城暂时无法访问，请稍后重试。");
  }
  return e;
}

Result<std::string> shop_page_address(std::string_view shop_url,
                                      const std::optional<std::string>& slug) {
  std::string target(shop_url);
  std::string_view s = slug ? trim_unicode(*slug) : std::string_view();
  // An absent or blank slug gives the shop home. Otherwise the slug is checked like product slugs
  // (at most 80 bytes of slug characters) before /products/ is appended.
  if (s.empty()) return target;
  if (s.size() > 80 || has_non_slug_char(s)) {
    return app_error(code::kInvalidInput, "不支持打开这个页面。");
  }
  target += "/products/";
  target += s;
  return target;
}

}  // namespace qiro
