/*
 * Reads the site's public status and derives the line status. fetch_site_status sends a GET
 * /api/status without a session through the envelope checks and hands the data to
 * read_site_status. That reads the top-level record with default options and its two lists through
 * read_list, each entry by read_announcement or read_api_info under kNullIsAbsent.
 * line_after_success and line_after_failure turn a timed fetch's outcome into a LineStatus.
 */
#include "site/status_cache.h"

#include "base/record_reader.h"
#include "site/site_request.h"

namespace qiro {

namespace {

// Inside an announcement or community entry a null text is empty text.
constexpr RecordOptions kNullIsAbsent{.exact_array = false, .null_is_absent = true};

// A null list is an empty one.
template <typename Item, typename ReadOne>
bool read_list(const json::value* v, const JsonPlace& place, std::vector<Item>& out,
               ReadOne read_one) {
  // Absent and null both leave out untouched; any other non-array type fails.
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  const auto& list = v->get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Item item;
    // Each element gets its own place, so duplicate checks apply inside the entry. One bad element
    // fails the list, though elements already pushed stay in out.
    if (!read_one(list[i], place.element(i), item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool read_announcement(const json::value& v, const JsonPlace& place, RawAnnouncement& a) {
  // Only object and array entries reach RecordReader; a string or number entry fails.
  if (!v.is_object() && !v.is_array()) return false;
  RecordReader r(v, {"content", "publishDate", "type", "extra"}, kNullIsAbsent, place);
  return r.valid() && r.text("content", a.content) && r.text("publishDate", a.publish_date) &&
         r.text("type", a.type) && r.text("extra", a.extra);
}

bool read_api_info(const json::value& v, const JsonPlace& place, RawApiInfo& a) {
  if (!v.is_object() && !v.is_array()) return false;
  RecordReader r(v, {"route", "url", "description"}, kNullIsAbsent, place);
  return r.valid() && r.text("route", a.route) && r.text("url", a.url) &&
         r.text("description", a.description);
}

}  // namespace

std::optional<SiteStatus> read_site_status(const json::value& data, const JsonPlace& place) {
  if (!data.is_object() && !data.is_array()) return std::nullopt;
  // Default RecordOptions here, so a null scalar member fails, unlike the texts inside list
  // entries.
  RecordReader r(
      data,
      {"system_name", "server_address", "docs_link", "register_enabled", "quota_per_unit",
       "quota_display_type", "usd_exchange_rate", "custom_currency_symbol",
       "custom_currency_exchange_rate", "captcha_protect_login", "announcements", "api_info"},
      RecordOptions{}, place);
  if (!r.valid()) return std::nullopt;
  SiteStatus s;
  // The chain stops at the first failing member, and any failure discards the whole status.
  bool ok = r.text("system_name", s.system_name) && r.text("server_address", s.server_address) &&
            r.text("docs_link", s.docs_link) && r.boolean("register_enabled", s.register_enabled) &&
            r.number("quota_per_unit", s.quota_per_unit) &&
            r.text("quota_display_type", s.quota_display_type) &&
            r.number("usd_exchange_rate", s.usd_exchange_rate) &&
            r.text("custom_currency_symbol", s.custom_currency_symbol) &&
            r.number("custom_currency_exchange_rate", s.custom_currency_exchange_rate) &&
            r.boolean("captcha_protect_login", s.captcha_protect_login) &&
            read_list(r.get("announcements"), r.place_of("announcements"), s.announcements,
                      read_announcement) &&
            read_list(r.get("api_info"), r.place_of("api_info"), s.api_info, read_api_info);
  if (!ok) return std::nullopt;
  return s;
}

Result<SiteStatus> fetch_site_status(const SiteContext& site) {
  QIRO_ASSIGN(auto reply, send_and_check(site_request(site, "GET", "/api/status")));
  auto status = read_site_status(reply.data, reply.place);
  // Data that does not fit the record becomes the shared data-shape error.
  if (!status) return data_shape_error();
  return std::move(*status);
}

LineStatus line_after_success(std::chrono::steady_clock::duration elapsed) {
  LineStatus line;
  line.ok = true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative count leaves latency_ms absent. Otherwise the value is stored, and only one
  // strictly above kSlowLineMs adds the slow-line message: 1501 does, 1500 does not.
  if (ms >= 0) {
    line.latency_ms = static_cast<std::uint64_t>(ms);
    if (*line.latency_ms > kSlowLineMs) line.message = "线路较慢";
  }
  return line;
}

LineStatus line_after_failure(const AppError& e) {
  // A failed fetch has no latency and carries the error's message as the line message.
  return LineStatus{false, std::nullopt, e.message};
}

}  // namespace qiro
