#pragma once
// The site's price list (the body of GET /api/pricing) and its strict reader.

#include "base/app_error.h"
#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

struct RawModel {
  std::string model_name;
  std::string description;
  std::optional<std::int64_t> vendor_id;
  std::optional<std::int64_t> quota_type;
  std::optional<double> model_ratio;
  std::optional<double> model_price;
  std::optional<double> completion_ratio;
  std::optional<double> cache_ratio;
  std::optional<double> create_cache_ratio;
  std::vector<std::string> enable_groups;
  std::vector<std::string> supported_endpoint_types;
  std::string billing_mode;
  std::string billing_expr;
};

struct RawVendor {
  std::int64_t id = 0;
  std::string name;
};

struct RawPricing {
  std::vector<RawModel> data;
  std::vector<RawVendor> vendors;
  // Maps keep the site's member order; a name given twice counts once, with its last value.
  std::vector<std::pair<std::string, double>> group_ratio;
  std::vector<std::pair<std::string, std::string>> usable_group;
};

// Reads a parsed price document. Unknown members are skipped; null reads as the empty value;
// any other type mismatch, a fractional integer, or a member of the document, a model or a
// vendor given twice (as `place` tells) fails with data_shape_error(). An integral number too
// large for 64 bits reads as absent.
Result<RawPricing> read_raw_pricing(const json::value& body, const JsonPlace& place = {});

// Parses and reads the body text; a syntax error is a format error.
Result<RawPricing> parse_raw_pricing(std::string_view body);

}  // namespace qiro
