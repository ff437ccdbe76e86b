/*
 * Turns the key editor's JSON into ApiKeyInput, then checks and normalises it into TokenSettings
 * for the site, and creates batches one key at a time. read_api_key_input checks only member
 * types. validate_api_key_input runs the name, group, expiry, quota, model-limit and allow-list
 * checks in that order, stopping at the first error. It reads the site's groups and status only
 * through the KeyInputSources callbacks. An `existing` token loosens the name, group and expiry
 * checks so an edit can resend values the site already holds. quota_for_update and
 * create_key_batch work on the validated settings.
 */
#include "provision/api_key_input.h"

#include "base/helpers.h"
#include "base/quota_text.h"
#include "base/text.h"
#include "provision/quota_amount.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

namespace qiro {
namespace {

// 43 bytes plus "-" plus six suffix letters is 50, equal to kKeyNameMaxBytes, so batch names stay
// within the name limit.
constexpr std::size_t kBatchNameBytes = 43;
// Caps how much of a bad entry is echoed back in the error text.
constexpr std::size_t kIpPieceShownChars = 40;
// 36 characters, so random_index is asked for an index below 36.
constexpr std::string_view kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

AppError bad_member(std::string_view command) {
  return app_error_owned(code::kInvalidInput, "invalid args `input` for command `" +
                                                  std::string(command) + "`: invalid type");
}

bool has_control_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    std::uint32_t cp = code_point_at(s, i, len);
    // Refuses C0 controls (0x00 to 0x1F), DEL (0x7F) and the C1 range (0x80 to 0x9F). i advances
    // by the width code_point_at reports, so multi-byte characters are stepped over whole.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += len;
  }
  return false;
}

// `existing` is the edited token: its own name, sent back unchanged, is accepted even when the
// site holds one longer than a new name may be, so that a key named on the site can be saved.
Result<std::string> check_name(std::string_view typed, const Token* existing) {
  std::string_view name = trim_unicode(typed);
  // A name that is blank after trimming is refused.
  if (name.empty()) return app_error(code::kInvalidInput, "请输入密钥名称。");
  // Both sides are trimmed before comparing, so spaces the site kept around the old name do not
  // matter.
  if (existing && name == trim_unicode(existing->name)) return std::string(name);
  // The limit counts bytes: 50 ASCII characters, or 16 three-byte CJK characters (48 bytes).
  if (name.size() > kKeyNameMaxBytes || has_control_char(name)) {
    return app_error(code::kInvalidInput, "名称过长（最多 16 个汉字或 50 个英文字符）。");
  }
  return std::string(name);
}

bool is_ip_address(const std::string& text) {
  // inet_pton reads a C string: an embedded NUL would hide the rest of the piece.
  if (text.find('\0') != std::string::npos) return false;
  // 16 bytes fits an IPv6 address; an IPv4 address uses 4 of them.
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1;
}

bool is_ipv6_address(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  unsigned char buf[16];
  return inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// "+"? digits, at most `max`.
bool valid_prefix(std::string_view p, int max) {
  if (p.starts_with('+')) p.remove_prefix(1);
  if (p.empty()) return false;
  int value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    // Capping at 1000 keeps a long digit run such as "99999999999" from overflowing int. Any
    // capped value is above 128, so it is refused.
    value = std::min(value * 10 + (c - '0'), 1000);  // capped: only the range matters
  }
  // For example, "24" passes for IPv4 (max 32), while "33" fails.
  return value <= max;
}

// One allow-list entry: an error naming the piece, or nothing when it is sound.
std::optional<AppError> check_ip_piece(const std::string& piece) {
  const auto slash = piece.find('/');
  // substr(0, npos) keeps the whole piece when there is no slash.
  const std::string address = piece.substr(0, slash);
  int max_prefix = 0;
  if (is_ip_address(address)) {
    max_prefix = 32;
  } else if (is_ipv6_address(address)) {
    max_prefix = 128;
  } else {
    return app_error_owned(
        code::kInvalidInput,
        "IP 白名单里的“" + take_chars(piece, kIpPieceShownChars) + "”格式不正确。");
  }
  // A trailing "/" with nothing after it leaves an empty prefix, which valid_prefix refuses.
  if (slash != std::string::npos &&
      !valid_prefix(std::string_view(piece).substr(slash + 1), max_prefix)) {
    return app_error_owned(
        code::kInvalidInput,
        "IP 白名单里的“" + take_chars(piece, kIpPieceShownChars) + "”网段写法不正确。");
  }
  return std::nullopt;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

Status check_group(const ApiKeyInput& input, const Token* existing,
                   const KeyInputSources& sources) {
  // With no group_names callback the offered list is empty, so only the edited token's own group
  // can pass.
  Result<std::vector<std::string>> names =
      sources.group_names ? sources.group_names() : std::vector<std::string>();
  // A failed fetch of the groups ends validation with that error.
  if (!names.ok()) return std::move(names).error();
  bool offered = std::find(names->begin(), names->end(), input.group) != names->end();
  if (!offered && !(existing && existing->group == input.group)) {
    return app_error(code::kNotFound, "所选分组当前不可用，请重新选择。");
  }
  return {};
}

Result<std::int64_t> check_expiry(const ApiKeyInput& input, const Token* existing,
                                  std::int64_t now_secs) {
  // An absent expiry is sent as -1.
  if (!input.expires_at) return std::int64_t{-1};
  const std::int64_t at = *input.expires_at;
  const bool own = existing && existing->expired_time == at;
  // The expiry must be more than 30 s ahead. With now at 1000, 1030 is refused and 1031 accepted;
  // the edited token's unchanged expiry skips this check.
  if (!own && at <= now_secs + kExpiryMarginSecs) {
    return app_error(code::kInvalidInput, "过期时间需晚于当前时间。");
  }
  return at;
}

// Reads a member by type; absent or null gives nothing, a wrong type an error.
template <typename T, typename Get>
Result<std::optional<T>> optional_member(const json::object& o, std::string_view key,
                                         std::string_view command, Get get) {
  const auto* v = find_member(o, key);
  // An absent member and a null one are treated the same.
  if (!v || v->is_null()) return std::optional<T>();
  auto got = get(*v);
  if (!got) return bad_member(command);
  return std::optional<T>(std::move(*got));
}

std::optional<std::vector<std::string>> string_list(const json::value& v) {
  const auto* a = v.if_array();
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *a) {
    auto s = get_string(e);
    // One element that is not a string rejects the whole list.
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

std::optional<std::uint32_t> get_u32(const json::value& v) {
  auto n = get_u64(v);
  // Values above 4294967295 are refused rather than wrapped.
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

Result<ApiKeyInput> read_api_key_input(const json::value& v, std::string_view command) {
  const auto* o = v.if_object();
  if (!o) return bad_member(command);
  ApiKeyInput in;
  QIRO_ASSIGN(auto name, optional_member<std::string>(*o, "name", command, get_string));
  QIRO_ASSIGN(auto group, optional_member<std::string>(*o, "group", command, get_string));
  QIRO_ASSIGN(auto unlimited, optional_member<bool>(*o, "unlimited", command, get_bool));
  // name, group and unlimited are required. If any is absent or null, the error is the same as for
  // a wrong type.
  if (!name || !group || !unlimited) return bad_member(command);
  in.name = std::move(*name);
  in.group = std::move(*group);
  in.unlimited = *unlimited;
  // expiresAt stays optional; null means no expiry.
  QIRO_ASSIGN(in.expires_at, optional_member<std::int64_t>(*o, "expiresAt", command, get_i64));
  QIRO_ASSIGN(auto amount, optional_member<double>(*o, "amount", command, get_number));
  // A missing amount becomes 0; it is only converted when the key is not unlimited.
  in.amount = amount.value_or(0);
  QIRO_ASSIGN(auto limits,
              optional_member<std::vector<std::string>>(*o, "modelLimits", command, string_list));
  in.model_limits = std::move(limits).value_or(std::vector<std::string>());
  QIRO_ASSIGN(auto ips, optional_member<std::string>(*o, "allowIps", command, get_string));
  in.allow_ips = std::move(ips).value_or("");
  QIRO_ASSIGN(auto retry, optional_member<bool>(*o, "crossGroupRetry", command, get_bool));
  in.cross_group_retry = retry.value_or(false);
  // A missing count is left empty; create_key_batch then makes one key.
  QIRO_ASSIGN(in.count, optional_member<std::uint32_t>(*o, "count", command, get_u32));
  return in;
}

Result<std::string> normalize_allow_ips(std::string_view text) {
  // The full-width comma counts as a separator; the full-width semicolon does not.
  const std::string plain = replace_all(std::string(text), "，", ",");
  std::vector<std::string> accepted;
  for (auto& piece : split_nonempty_pieces(plain, " \t\n\r,;")) {
    // The first bad entry ends the check.
    if (auto bad = check_ip_piece(piece)) return *bad;
    if (std::find(accepted.begin(), accepted.end(), piece) == accepted.end()) {
      accepted.push_back(std::move(piece));
    }
  }
  // Counted after repeats are dropped, so 150 entries of which 50 are repeats still pass at 100.
  if (accepted.size() > kAllowIpMax) {
    return app_error_owned(code::kInvalidInput,
                           "IP 白名单最多 " + std::to_string(kAllowIpMax) + " 条。");
  }
  std::string out;
  for (const auto& p : accepted) {
    // Line feeds go between entries only, with none at the end.
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

Result<std::vector<std::string>> normalize_model_limits(const std::vector<std::string>& ids) {
  std::vector<std::string> accepted;
  for (const auto& raw : ids) {
    std::string_view id = trim_unicode(raw);
    if (id.empty()) continue;
    bool printable =
        std::all_of(id.begin(), id.end(), [](char c) { return c >= '!' && c <= '~' && c != ','; });
    if (id.size() > kModelIdMaxBytes || !printable) {
      return app_error(code::kInvalidInput, "模型限制里有无法识别的模型名称。");
    }
    // Repeats are dropped, keeping the order of first appearance.
    if (std::find(accepted.begin(), accepted.end(), id) == accepted.end()) {
      accepted.emplace_back(id);
    }
  }
  // Counted after blanks and repeats are removed.
  if (accepted.size() > kModelLimitMax) {
    return app_error(code::kInvalidInput, "模型限制最多 300 个。");
  }
  return accepted;
}

Result<TokenSettings> validate_api_key_input(const ApiKeyInput& input, const Token* existing,
                                             const KeyInputSources& sources) {
  TokenSettings out;
  QIRO_ASSIGN(out.name, check_name(input.name, existing));
  QIRO_TRY(check_group(input, existing, sources));
  out.group = input.group;
  QIRO_ASSIGN(out.expired_time, check_expiry(input, existing, sources.now_secs));
  out.unlimited_quota = input.unlimited;
  if (!input.unlimited) {
    // Site status is fetched only for a limited key; without a callback a default SiteStatus is
    // used.
    const SiteStatus status = sources.site_status ? sources.site_status() : SiteStatus{};
    QIRO_ASSIGN(out.remain_quota, amount_to_quota(status, input.amount));
  }
  QIRO_ASSIGN(out.model_limits, normalize_model_limits(input.model_limits));
  QIRO_ASSIGN(out.allow_ips, normalize_allow_ips(input.allow_ips));
  out.cross_group_retry = input.cross_group_retry;
  return out;
}

std::int64_t quota_for_update(const TokenSettings& fields, double amount, const Token& existing,
                              const SiteStatus& status) {
  // When either the new or the stored setting is unlimited, the quota from validation is used as
  // it is.
  if (fields.unlimited_quota || existing.unlimited_quota) return fields.remain_quota;
  // A negative stored quota is treated as 0 before it is shown and compared.
  const std::int64_t kept = std::max<std::int64_t>(existing.remain_quota, 0);
  const double shown = quota_text(status, kept).amount;
  // If the shown amount and the sent amount differ by less than 0.005, the exact stored quota is
  // kept. Otherwise the newly converted quota is sent.
  return std::fabs(shown - amount) < 0.005 ? kept : fields.remain_quota;
}

std::string batch_key_name(std::string_view name, std::size_t i,
                           const std::function<std::size_t(std::size_t)>& random_index) {
  // The first key keeps the full name, even one longer than 43 bytes.
  if (i == 0) return std::string(name);
  // cut_utf8 cuts the name to at most 43 bytes.
  std::string out(cut_utf8(name, kBatchNameBytes));
  out += '-';
  // Six independent draws, each an index into the 36-letter alphabet.
  for (int k = 0; k < 6; ++k) out += kSuffixAlphabet[random_index(kSuffixAlphabet.size())];
  return out;
}

Result<std::uint32_t> create_key_batch(
    const TokenSettings& fields, std::optional<std::uint32_t> count,
    const std::function<Status(const TokenSettings&)>& create,
    const std::function<std::size_t(std::size_t)>& random_index) {
  const std::uint32_t n = count.value_or(1);
  // An absent count means one key. 0 or more than 20 is refused before anything is created.
  if (n < 1 || n > kKeyBatchMax) return app_error(code::kInvalidInput, "一次最多创建 20 个。");
  for (std::uint32_t i = 0; i < n; ++i) {
    // Each key copies the validated settings; only the name differs.
    TokenSettings one = fields;
    one.name = batch_key_name(fields.name, i, random_index);
    Status made = create(one);
    if (made.ok()) continue;
    AppError e = std::move(made).error();
    // A failure on the first key is returned unchanged.
    if (i == 0) return e;
    // For example, a failure on the third key (i = 2) reports that 2 were created, keeping the
    // error's code.
    return app_error_owned(e.code, "已创建 " + std::to_string(i) + " 个，其余未创建：" + e.message);
  }
  // All n keys were created.
  return n;
}

}  // namespace qiro
