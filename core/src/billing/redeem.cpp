/*
 * Checks a redeem code's form, posts it under the user's session to the site's topup endpoint, and
 * turns the reply's data into a quota number clamped to the int64 range.
 */
#include "billing/redeem.h"

#include "base/text.h"
#include "site/site_request.h"

#include <cmath>
#include <limits>

namespace qiro {

Result<std::string> check_redeem_code(std::string_view code) {
  std::string trimmed(trim_unicode(code));
  if (trimmed.empty()) return app_error(code::kInvalidInput, "请输入兑换码。");
  std::size_t chars = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 1;
    std::uint32_t cp = code_point_at(trimmed, i, len);
    // C0 controls, DEL and C1 controls anywhere in the trimmed code reject it. The length is
    // counted in code points rather than bytes, so a code of 200 Chinese characters still passes.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      return app_error(code::kInvalidInput, "兑换码的格式不对。");
    }
    ++chars;
    i += len;
  }
  if (chars > kRedeemCodeMaxChars) return app_error(code::kInvalidInput, "兑换码的格式不对。");
  return trimmed;
}

std::int64_t redeemed_quota(const json::value& data) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (data.is_int64()) return data.get_int64();
  if (data.is_uint64()) return kMax;
  if (data.is_double()) {
    double d = std::trunc(data.get_double());
    if (std::isnan(d)) return 0;
    // The double 9223372036854775807.0 rounds to 2^63, one past the maximum, so >= catches every
    // value the cast could not hold. For example, 12.9 gives 12 and -3.7 gives -3.
    if (d >= 9223372036854775807.0) return kMax;
    if (d <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

Result<std::int64_t> redeem_on_site(const SiteContext& site, const Session& session,
                                    std::string_view code) {
  auto req = authed_request(site, "POST", "/api/user/topup", session);
  req.json_body(json::object{{"key", code}});
  QIRO_ASSIGN(SiteReply reply, send_and_check(req));
  return redeemed_quota(reply.data);
}

}  // namespace qiro
