#pragma once
// The maker's shop: its public catalogue reduced to display cards, cached for ten minutes with a
// stale copy kept for when the shop cannot be read, and opening its pages in the browser.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"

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

struct ShopGroup {
  std::string name;
  std::vector<ShopItem> items;
};

struct ShopView {
  std::vector<ShopGroup> groups;
  std::uint64_t fetched_at = 0;
};

// "¥25" for whole amounts (within half a cent), else "¥9.90"; nothing for an unusable price.
std::optional<std::string> shop_price_text(const json::value& price);
// The picture path when it is a plain path under /uploads/.
std::optional<std::string> shop_image_path(const json::value& images);

// The groups from the two public documents; server when either is not a {"data": [...]} object.
Result<ShopView> build_shop_groups(std::string_view categories, std::string_view products,
                                   std::uint64_t now_ms);

// {"groups": [...], "fetchedAt": ms}; picture paths prefixed with the shop address.
json::object shop_view_json(const ShopView& view, std::string_view shop_url);

Result<json::value> shop(LauncherService& service, bool force);
// True when the browser was asked to open the page; false in sandbox mode.
Result<json::value> open_shop(LauncherService& service, const std::optional<std::string>& slug);

}  // namespace qiro
