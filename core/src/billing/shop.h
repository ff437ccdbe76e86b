#pragma once
// The maker's shop: its public catalogue reduced to display cards, cached for ten minutes with a
// stale copy kept for when the shop cannot be read, and opening its pages in the browser.

#include "base/app_error.h"
#include "base/json_record.h"
#include "site/site_context.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

inline constexpr std::chrono::seconds kShopLifetime{600};
inline constexpr std::size_t kShopCategoriesMax = 50;
inline constexpr std::size_t kShopProductsMax = 300;

struct ShopItem {
  std::string slug;
  std::string title;
  std::string detail;
  std::string price;
  bool sold_out = false;
  std::optional<std::string> image;  // a path under /uploads/ until made absolute
  std::vector<std::string> tags;
  std::string stock;
};
BOOST_DESCRIBE_STRUCT(ShopItem, (), (slug, title, detail, price, sold_out, image, tags, stock))

struct ShopGroup {
  std::string name;
  std::vector<ShopItem> items;
};
BOOST_DESCRIBE_STRUCT(ShopGroup, (), (name, items))

struct ShopView {
  std::vector<ShopGroup> groups;
  std::uint64_t fetched_at = 0;
};
BOOST_DESCRIBE_STRUCT(ShopView, (), (groups, fetched_at))

// "¥25" for whole amounts (within half a cent), else "¥9.90"; nothing for an unusable price.
std::optional<std::string> shop_price_text(const json::value& price);
// The picture path when it is a plain path under /uploads/.
std::optional<std::string> shop_image_path(const json::value& images);

// The groups from the two public documents; server when either is not a {"data": [...]} object.
Result<ShopView> build_shop_groups(std::string_view categories, std::string_view products,
                                   std::uint64_t now_ms);

// The view as the page gets it: picture paths prefixed with the shop address.
ShopView with_picture_addresses(ShopView view, std::string_view shop_url);

// Both public documents of the shop, then the groups (picture paths still relative).
Result<ShopView> fetch_shop(const SiteContext& site, std::string_view shop_url,
                            std::uint64_t now_ms);

// A failed read as the shop page shows it: an unreadable status becomes "商城暂时无法访问".
AppError shop_failure(AppError e);

// The shop's home (no slug, or a blank one) or a product page; invalid_input for a slug that
// is not a plain product name.
Result<std::string> shop_page_address(std::string_view shop_url,
                                      const std::optional<std::string>& slug);

inline constexpr std::string_view kNoShopMessage = "这个版本没有接入商城。";

}  // namespace qiro
