/*
 * Converts a parsed JSON pricing body into RawPricing, one known key at a time, and skips unknown
 * keys. Each reader returns an optional whose emptiness means the value does not fit its field;
 * null usually reads as an empty or absent value. assign moves a successful read into its field
 * and reports failure back to the member loop, which then abandons the whole object.
 * parse_raw_pricing parses the text and reads from the document root. The JsonPlace is passed down
 * through member and element, so each object can be rejected when repeats_any reports one of its
 * listed keys.
 */
#include "models/raw_pricing.h"

#include <cmath>

namespace qiro {
namespace {

template <typename T>
using Read = std::optional<T>;  // nothing: the value does not fit its field

// Null reads as empty text, so a null description clears the field instead of failing. A number or
// any other non-string type fails the read.
Read<std::string> read_text(const json::value& v) {
  if (v.is_null()) return std::string();
  if (auto s = get_string(v)) return s;
  return std::nullopt;
}

// An integral number that fits 64 bits; one too large reads as absent (an engaged outer
// optional holding an empty inner one), a fraction or another type does not read.
Read<std::optional<std::int64_t>> read_integer(const json::value& v) {
  if (v.is_null()) return std::optional<std::int64_t>();
  if (const auto* i = v.if_int64()) return std::optional<std::int64_t>(*i);
  // An unsigned value above INT64_MAX, such as 2^63, reads as absent rather than failing the
  // record.
  if (const auto* u = v.if_uint64()) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) {
      return std::optional<std::int64_t>(static_cast<std::int64_t>(*u));
    }
    return std::optional<std::int64_t>();
  }
  if (const auto* d = v.if_double()) {
    // A fractional double such as 3.5 fails the read; an integral one such as 7.0 becomes 7.
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
    // 2^63 is exact as a double; anything at or past it (or below -2^63) overflows.
    if (*d >= 9223372036854775808.0 || *d < -9223372036854775808.0) {
      return std::optional<std::int64_t>();
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(*d));
  }
  return std::nullopt;
}

// Null reads as an absent number; anything get_number does not accept fails.
Read<std::optional<double>> read_float(const json::value& v) {
  if (v.is_null()) return std::optional<double>();
  if (auto d = get_number(v)) return std::optional<double>(*d);
  return std::nullopt;
}

// Every element must be a string. One non-string element, as in ["a", 1], fails the whole list and
// so the whole model.
Read<std::vector<std::string>> read_text_list(const json::value& v) {
  if (v.is_null()) return std::vector<std::string>();
  const auto* a = v.if_array();
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const auto& e : *a) {
    const auto* s = e.if_string();
    if (!s) return std::nullopt;
    out.emplace_back(s->data(), s->size());
  }
  return out;
}

// Leaves the field untouched on failure; the caller then returns nothing for the whole object, so
// half-filled records never escape.
template <typename T>
bool assign(T& field, Read<T> value) {
  if (!value) return false;
  field = std::move(*value);
  return true;
}

// Keys whose repetition within one model object rejects that object, since a repeated key would
// otherwise let the last occurrence silently win.
constexpr std::string_view kModelFields[] = {"model_name",
                                             "description",
                                             "vendor_id",
                                             "quota_type",
                                             "model_ratio",
                                             "model_price",
                                             "completion_ratio",
                                             "cache_ratio",
                                             "create_cache_ratio",
                                             "enable_groups",
                                             "supported_endpoint_types",
                                             "billing_mode",
                                             "billing_expr"};
constexpr std::string_view kVendorFields[] = {"id", "name"};
constexpr std::string_view kPricingFields[] = {"data", "vendors", "group_ratio", "usable_group"};

// The first member that fails to read rejects the model.
Read<RawModel> read_model(const json::value& v, const JsonPlace& place) {
  const auto* o = v.if_object();
  if (!o || place.repeats_any(kModelFields)) return std::nullopt;
  RawModel m;
  for (const auto& member : *o) {
    std::string_view key(member.key().data(), member.key().size());
    const json::value& val = member.value();
    bool ok = true;
    if (key == "model_name")
      ok = assign(m.model_name, read_text(val));
    else if (key == "description")
      ok = assign(m.description, read_text(val));
    else if (key == "vendor_id")
      ok = assign(m.vendor_id, read_integer(val));
    else if (key == "quota_type")
      ok = assign(m.quota_type, read_integer(val));
    else if (key == "model_ratio")
      ok = assign(m.model_ratio, read_float(val));
    else if (key == "model_price")
      ok = assign(m.model_price, read_float(val));
    else if (key == "completion_ratio")
      ok = assign(m.completion_ratio, read_float(val));
    else if (key == "cache_ratio")
      ok = assign(m.cache_ratio, read_float(val));
    else if (key == "create_cache_ratio")
      ok = assign(m.create_cache_ratio, read_float(val));
    else if (key == "enable_groups")
      ok = assign(m.enable_groups, read_text_list(val));
    else if (key == "supported_endpoint_types")
      ok = assign(m.supported_endpoint_types, read_text_list(val));
    else if (key == "billing_mode")
      ok = assign(m.billing_mode, read_text(val));
    else if (key == "billing_expr")
      ok = assign(m.billing_expr, read_text(val));
    if (!ok) return std::nullopt;
  }
  return m;
}

Read<RawVendor> read_vendor(const json::value& v, const JsonPlace& place) {
  const auto* o = v.if_object();
  if (!o || place.repeats_any(kVendorFields)) return std::nullopt;
  RawVendor vendor;
  for (const auto& member : *o) {
    std::string_view key(member.key().data(), member.key().size());
    if (key == "id") {
      auto id = read_integer(member.value());
      if (!id) return std::nullopt;
      // An id too large for 64 bits reads as absent and becomes 0 here, while a fractional or
      // non-numeric id rejects the vendor.
      vendor.id = id->value_or(0);
    } else if (key == "name") {
      if (!assign(vendor.name, read_text(member.value()))) return std::nullopt;
    }
  }
  return vendor;
}

// Null gives an empty list. Each element gets its own place from place.element(i), so its reader
// can check that element's keys for repeats.
template <typename T, typename ReadOne>
Read<std::vector<T>> read_list(const json::value& v, const JsonPlace& place, ReadOne read_one) {
  if (v.is_null()) return std::vector<T>();
  const auto* a = v.if_array();
  if (!a) return std::nullopt;
  std::vector<T> out;
  out.reserve(a->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    auto item = read_one((*a)[i], place.element(i));
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

// Object members become (key, value) pairs in document order, with no repeat check made here; any
// unreadable value fails the whole map.
template <typename T, typename ReadOne>
Read<std::vector<std::pair<std::string, T>>> read_map(const json::value& v, ReadOne read_one) {
  using Map = std::vector<std::pair<std::string, T>>;
  if (v.is_null()) return Map();
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  Map out;
  out.reserve(o->size());
  for (const auto& member : *o) {
    auto item = read_one(member.value());
    if (!item) return std::nullopt;
    out.emplace_back(std::string(member.key().data(), member.key().size()), std::move(*item));
  }
  return out;
}

// Map values have no null case of their own: whatever get_number or get_string rejects fails the
// map.
Read<double> read_ratio(const json::value& v) {
  return get_number(v);
}
Read<std::string> read_desc(const json::value& v) {
  return get_string(v);
}

}  // namespace

// Rejects a non-object body or a repeated top-level key. Nested lists receive place.member(key) so
// their elements know where they sit.
Result<RawPricing> read_raw_pricing(const json::value& body, const JsonPlace& place) {
  const auto* o = body.if_object();
  if (!o || place.repeats_any(kPricingFields)) return data_shape_error();
  RawPricing p;
  for (const auto& member : *o) {
    std::string_view key(member.key().data(), member.key().size());
    const json::value& val = member.value();
    bool ok = true;
    if (key == "data")
      ok = assign(p.data, read_list<RawModel>(val, place.member(key), read_model));
    else if (key == "vendors")
      ok = assign(p.vendors, read_list<RawVendor>(val, place.member(key), read_vendor));
    else if (key == "group_ratio")
      ok = assign(p.group_ratio, read_map<double>(val, read_ratio));
    else if (key == "usable_group")
      ok = assign(p.usable_group, read_map<std::string>(val, read_desc));
    // A single field that fails turns the whole body into a data shape error, and no partial
    // RawPricing is returned.
    if (!ok) return data_shape_error();
  }
  return p;
}

Result<RawPricing> parse_raw_pricing(std::string_view body) {
  auto doc = parse_json_document(body);
  // Text that does not parse as JSON gives the same data shape error as a body of the wrong shape.
  if (!doc) return data_shape_error();
  return read_raw_pricing(doc->value, doc->root);
}

}  // namespace qiro
