#pragma once
// From a chosen amount to the payment page: the amount checks, the site's quote, the order, and
// the local page that posts the site's payment form by itself in the user's browser.

#include "base/app_error.h"
#include "base/json.h"
#include "base/paths.h"
#include "billing/topup_settings.h"
#include "site/site_context.h"
#include "site/site_request.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

inline constexpr std::size_t kPayFieldsMax = 60;
inline constexpr std::size_t kPayFieldNameMax = 80;
inline constexpr std::size_t kPayFieldValueMax = 4000;
// The site's own failure text is cut to this many characters before it is shown or logged.
inline constexpr std::size_t kSiteFailureTextMax = 200;

struct PayForm {
  std::string url;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The amount against the settings' range; the lower bound is tested first.
Status check_topup_amount(const TopupInfoView& info, std::uint64_t amount);

// The site's failure text made safe to show: control and bidirectional formatting characters
// removed, cut to a fixed length.
std::string site_failure_text(std::string_view text);

// A whole JSON body whose "message" is exactly "success"; otherwise server with the site's
// "data" text (made safe) or a generic sentence.
Result<json::value> check_expect_success(json::value body);
Result<json::value> send_expect_success(const SiteRequest& request);

// The price text of a quote answer's "data".
Result<std::string> quote_price_text(const json::value& body);

// The payment address: begins with "https://", "http://127.0.0.1:" or "http://localhost:" as
// written (the loopback forms with a port's colon); https with a host; no user information, no
// white space, control characters, double quotes or angle brackets.
bool is_allowed_pay_address(std::string_view url);

// The payment form of an order answer; server when any rule is broken.
Result<PayForm> read_pay_form(const json::value& body);

// By name (bytes), then by value; stable.
void sort_pay_fields(std::vector<std::pair<std::string, std::string>>& fields);

// & < > " ' escaped in one pass.
std::string html_escape(std::string_view text);

// The self-submitting local page for a payment form (fields in the order given).
std::string render_pay_page(const PayForm& form);

// Clears <app_home>/pay and writes the page there as pay-<now_ms>.html, readable only by the
// user (in sandbox mode only inside the sandbox folder). Answers the page's path.
Result<std::filesystem::path> write_pay_page(const Paths& paths, std::uint64_t now_ms,
                                             std::string_view page);

// The site's price text for an amount (no checks).
Result<std::string> quote_topup(const SiteContext& site, const Session& session,
                                std::uint64_t amount);

// Settings, the amount check, then the quote: what the amount costs.
Result<std::string> topup_price(const SiteContext& site, const Session& session,
                                std::uint64_t amount);

struct TopupOrder {
  std::string money;  // the quoted price text
  PayForm form;       // fields sorted
};

// Settings, the amount and method checks, the quote, then the order and its payment form.
Result<TopupOrder> place_topup_order(const SiteContext& site, const Session& session,
                                     std::uint64_t amount, std::string_view method);

}  // namespace qiro
