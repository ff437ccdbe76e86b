/*
 * Turns one site Token into the ApiKeyView row that the key list shows. api_key_view is the entry
 * point: it calls the status, hint, in-use and model-limit helpers and formats both quota counts
 * through quota_text after clamping them at zero. The status check reads the stored status code
 * before it looks at the clock or the remaining quota, so an explicit code wins over a derived
 * one. The functions keep no state; the caller supplies the current time and the configured key.
 */
#include "provision/api_key_view.h"

#include "base/helpers.h"
#include "base/quota_text.h"
#include "base/text.h"

#include <algorithm>

namespace qiro {
namespace {

constexpr std::size_t kNameChars = 60;

// Negative quota counts are shown as 0, so quota_text is never handed a negative amount.
std::int64_t not_negative(std::int64_t v) {
  return std::max<std::int64_t>(v, 0);
}

}  // namespace

std::string_view api_key_status(const Token& t, std::int64_t now_secs) {
  if (t.status == 2) return "disabled";
  if (t.status == 3) return "expired";
  if (t.status == 4) return "exhausted";
  // An expiry of -1 is skipped here, and api_key_view then leaves expires_at empty; any other time
  // equal to now already counts, e.g. expired_time 100 with now_secs 100 gives "expired".
  if (t.expired_time != -1 && t.expired_time <= now_secs) return "expired";
  // Only a limited key with remain_quota 0 or below is exhausted by its quota; an unlimited key
  // reaches this word only through status code 4.
  if (!t.unlimited_quota && t.remain_quota < 1) return "exhausted";
  return "enabled";
}

std::string api_key_hint(std::string_view masked_key) {
  // Cut on the key as it is shown, so that no formatting character is kept or turns the hint.
  const std::string shown = shown_text(masked_key);
  const std::string_view key = shown;
  if (key.empty()) return "sk-…";
  // For a shown key "abcd****wxyz", first is 4 and last is 7, so head is "abcd", tail is "wxyz"
  // and the hint reads "sk-abcd…wxyz".
  const auto first = key.find('*');
  const auto last = key.rfind('*');
  std::string_view head = first == std::string_view::npos ? key : key.substr(0, first);
  std::string_view tail = last == std::string_view::npos ? key : key.substr(last + 1);
  return "sk-" + std::string(head) + "…" + std::string(tail);
}

bool api_key_in_use(std::string_view masked_key, const std::optional<std::string>& configured) {
  if (!configured) return false;
  std::string_view c = *configured;
  // The configured key may carry "sk-" while the masked key does not, so the prefix is dropped
  // before the ends are compared.
  if (c.starts_with("sk-")) c.remove_prefix(3);
  const auto first = masked_key.find('*');
  if (first == std::string_view::npos) return false;
  const auto last = masked_key.rfind('*');
  std::string_view head = masked_key.substr(0, first);
  std::string_view tail = masked_key.substr(last + 1);
  if (head.size() < 4 || tail.size() < 4) return false;
  // The length check stops head and tail from overlapping inside a configured key that is shorter
  // than both ends together.
  return c.size() >= head.size() + tail.size() && c.starts_with(head) && c.ends_with(tail);
}

std::vector<std::string> api_key_model_limits(const Token& t) {
  if (!t.model_limits_enabled) return {};
  return split_nonempty_pieces(t.model_limits, ",");
}

ApiKeyView api_key_view(const Token& t, const SiteStatus& status, std::int64_t now_secs,
                        const std::optional<std::string>& configured_key) {
  // Computed once because both the remaining text and the numeric amount come from it.
  const QuotaText remaining = quota_text(status, not_negative(t.remain_quota));
  ApiKeyView v;
  v.id = t.id;
  v.name = take_chars(t.name, kNameChars);
  v.group = t.group;
  v.hint = api_key_hint(t.key);
  v.status = api_key_status(t, now_secs);
  v.unlimited = t.unlimited_quota;
  if (!t.unlimited_quota) v.remaining = remaining.text;
  v.used = quota_text(status, not_negative(t.used_quota)).text;
  v.created_at = t.created_time;
  // An access time that is not after creation counts as never used and becomes 0.
  v.last_used_at = t.accessed_time > t.created_time ? t.accessed_time : 0;
  if (t.expired_time != -1) v.expires_at = t.expired_time;
  v.own = is_launcher_key_name(t.name, t.group);
  v.in_use = api_key_in_use(t.key, configured_key);
  v.restricted = token_is_restricted(t);
  v.amount = t.unlimited_quota ? 0.0 : remaining.amount;
  v.model_limits = api_key_model_limits(t);
  v.allow_ips = std::string(trim_unicode(t.allow_ips));
  v.cross_group_retry = t.cross_group_retry;
  // The list shows the cut name; the editor starts from the whole one.
  v.full_name = t.name;
  return v;
}

}  // namespace qiro
