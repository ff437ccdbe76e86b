/*
 * Carries a top-up from a chosen amount to a local payment page. place_topup_order fetches the
 * top-up settings, checks the amount and method against them, and gets the site's quote. It then
 * posts the order and reads the site's payment form; topup_price stops after the quote. Every site
 * answer goes through check_expect_success, whose failures carry the site's own text after
 * cleaning. render_pay_page turns the sorted form into a self-submitting HTML page, and
 * write_pay_page stores it, readable only by the user, after clearing older pages.
 */
#include "billing/topup_order.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace qiro {
namespace {

constexpr std::string_view kNoPayInfo = "网站返回的支付信息不完整，没有打开支付页。请再试一次。";
constexpr std::string_view kNoQuote = "网站没有算出应付金额，请稍后再试。";
constexpr std::string_view kNotSuccessful = "这次没有成功，请稍后再试。";

bool is_control(std::uint32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Digits with an optional sign, decimal point and exponent; finite and greater than 0.
bool is_positive_decimal(std::string_view s) {
  // A character whitelist runs first. Then from_chars, given the text without a leading '+', must
  // consume the whole text. For example, "1e3" passes, "0" and "-5" fail, and "0x1" fails on the
  // x.
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    if (!ok) return false;
  }
  std::string_view body = s;
  if (body.front() == '+') body.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || end != body.data() + body.size()) return false;
  return std::isfinite(v) && v > 0;
}

// Strings pass as they are, booleans as true/false, and numbers as their JSON text. Null, arrays
// and objects clear ok, which makes read_pay_form reject the form.
std::string field_value_text(const json::value& v, bool& ok) {
  ok = true;
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool() ? "true" : "false";
  if (v.is_number()) return to_json(v);
  ok = false;
  return {};
}

Status prepare_pay_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_error(ec);
  // Only the latest order's page is kept; what cannot be listed or removed stays.
  for (const auto& entry : list_folder(dir).entries) {
    std::error_code rm;
    // symlink_status does not follow links, so a link is removed itself and subfolders are left in
    // place. Removal errors are ignored.
    if (entry.symlink_status(rm).type() != std::filesystem::file_type::directory) {
      std::filesystem::remove(entry.path(), rm);
    }
  }
  return {};
}

Status write_private_file(const std::filesystem::path& path, std::string_view content) {
  // O_NOFOLLOW refuses a symlink at the file name, so the page is never written through a link
  // there. Mode 0600 applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return io_error_errno(errno);
  // An older file of the same name keeps its mode through O_TRUNC; make it private too.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return io_error_errno(err);
  }
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes at done. EINTR retries the call
  // without counting any bytes.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return io_error_errno(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is returned as an error as well.
  if (::close(fd) != 0) return io_error_errno(errno);
  return {};
}

const PayMethodView* find_method(const TopupInfoView& info, std::string_view id) {
  for (const auto& m : info.methods) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

}  // namespace

Status check_topup_amount(const TopupInfoView& info, std::uint64_t amount) {
  // A lower bound of 0 or less means no lower limit. For example, a minimum of 10 rejects 5, while
  // a minimum of 0 accepts 0.
  auto below = [](std::uint64_t a, std::int64_t bound) {
    return bound > 0 && a < static_cast<std::uint64_t>(bound);
  };
  // A negative maximum rejects every amount, and a maximum of 0 admits only 0. For example, a
  // maximum of 1000 rejects 1500 and accepts 1000.
  auto above = [](std::uint64_t a, std::int64_t bound) {
    return bound < 0 || a > static_cast<std::uint64_t>(bound);
  };
  if (below(amount, info.min_amount)) {
    return app_error_owned(code::kInvalidInput,
                           "最少要充 " + std::to_string(info.min_amount) + "。");
  }
  if (above(amount, info.max_amount)) {
    return app_error_owned(code::kInvalidInput, "单笔最多充 " + std::to_string(info.max_amount) +
                                                    "。要充更多请分几次，或者联系客服。");
  }
  return {};
}

std::string site_failure_text(std::string_view text) {
  std::string shown = shown_text(to_valid_utf8(text));
  std::string out;
  std::size_t chars = 0;
  // Characters are counted after controls are dropped, so up to 200 kept code points survive.
  // Trimming afterward can shorten the result further.
  for (std::size_t i = 0; i < shown.size() && chars < kSiteFailureTextMax;) {
    std::size_t len = 1;
    std::uint32_t cp = code_point_at(shown, i, len);
    if (!is_control(cp)) {
      out.append(shown, i, len);
      ++chars;
    }
    i += len;
  }
  return std::string(trim_unicode(out));
}

Result<json::value> check_expect_success(json::value body) {
  if (body.is_object()) {
    const json::object& o = body.get_object();
    const json::value* msg = find_member(o, "message");
    // Success requires "message" to be exactly "success". The whole body is passed on, so callers
    // read its "data" themselves.
    if (msg && msg->is_string() && msg->get_string() == "success") return body;
    const json::value* data = find_member(o, "data");
    if (data && data->is_string()) {
      // The site's data text is used only when something is left after cleaning; an empty result
      // falls back to the generic sentence.
      std::string text = site_failure_text(data->get_string());
      if (!text.empty()) return app_error_owned(code::kServer, std::move(text));
    }
  }
  return app_error(code::kServer, kNotSuccessful);
}

Result<json::value> send_expect_success(const SiteRequest& request) {
  QIRO_ASSIGN(JsonDocument body, send_and_check_json(request));
  return check_expect_success(std::move(body.value));
}

Result<std::string> quote_price_text(const json::value& body) {
  std::string text;
  if (body.is_object()) {
    if (const json::value* d = find_member(body.get_object(), "data")) {
      // A string price is trimmed, and a number is written as its JSON text; for example, 12.5
      // gives "12.5".
      if (d->is_string()) text = std::string(trim_unicode(d->get_string()));
      if (d->is_number()) text = to_json(*d);
    }
  }
  // Text over 16 bytes, or text that is not a positive decimal (missing data included), gives the
  // quote error.
  if (text.size() > 16 || !is_positive_decimal(text)) return app_error(code::kServer, kNoQuote);
  return text;
}

bool is_allowed_pay_address(std::string_view url) {
  // The address must be 8 to 2000 bytes. Each code point is then screened for controls, Unicode
  // spaces, double quotes and angle brackets.
  if (url.size() < 8 || url.size() > 2000) return false;
  for (std::size_t i = 0; i < url.size();) {
    std::size_t len = 1;
    std::uint32_t cp = code_point_at(url, i, len);
    if (is_control(cp) || is_unicode_space(cp) || cp == '"' || cp == '<' || cp == '>') return false;
    i += len;
  }
  // Compared as written: the loopback forms must name a port, so "http://127.0.0.1.evil.com"
  // cannot pass, and no other spelling of a scheme or host is taken.
  constexpr std::string_view kPrefixes[] = {"https://", "http://127.0.0.1:", "http://localhost:"};
  if (std::none_of(std::begin(kPrefixes), std::end(kPrefixes),
                   [url](std::string_view p) { return url.starts_with(p); })) {
    return false;
  }
  // User information would make a loopback prefix lead elsewhere ("http://127.0.0.1:1@evil.com"),
  // and an https address needs a host. Taken to the first "/", "?" or "#", the authority holds
  // every "@" that any reader (a browser stops at "\" too) could take for user information.
  std::string_view rest = url.substr(url.find("://") + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  return !authority.empty() && authority.front() != ':';
}

Result<PayForm> read_pay_form(const json::value& body) {
  if (!body.is_object()) return app_error(code::kServer, kNoPayInfo);
  const json::object& o = body.get_object();
  PayForm form;
  const json::value* url = find_member(o, "url");
  if (!url || !url->is_string()) return app_error(code::kServer, kNoPayInfo);
  form.url = std::string(trim_unicode(url->get_string()));
  if (!is_allowed_pay_address(form.url)) return app_error(code::kServer, kNoPayInfo);
  const json::value* data = find_member(o, "data");
  if (!data || !data->is_object()) return app_error(code::kServer, kNoPayInfo);
  const json::object& fields = data->get_object();
  // The form must have 1 to 60 fields, names of 1 to 80 bytes, and values of at most 4000 bytes
  // after conversion. Any breach rejects the whole form.
  if (fields.empty() || fields.size() > kPayFieldsMax) return app_error(code::kServer, kNoPayInfo);
  for (const auto& m : fields) {
    if (m.key().empty() || m.key().size() > kPayFieldNameMax) {
      return app_error(code::kServer, kNoPayInfo);
    }
    bool ok = false;
    std::string value = field_value_text(m.value(), ok);
    if (!ok || value.size() > kPayFieldValueMax) return app_error(code::kServer, kNoPayInfo);
    // Fields keep the JSON object's order here; place_topup_order sorts them afterwards.
    form.fields.emplace_back(std::string(m.key()), std::move(value));
  }
  return form;
}

void sort_pay_fields(std::vector<std::pair<std::string, std::string>>& fields) {
  // Pairs compare by name, then by value, both bytewise.
  std::stable_sort(fields.begin(), fields.end());
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Escaping works byte by byte. UTF-8 multibyte bytes never equal these ASCII characters, so text
  // outside ASCII passes through intact.
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_pay_page(const PayForm& form) {
  std::string p;
  p += "<!doctype html>\n";
  p += "<html lang=\"zh-CN\">\n";
  p += "<head>\n";
  p += "<meta charset=\"utf-8\">\n";
  // The no-referrer policy keeps the page's address from being sent along with the form post.
  p += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  p += "<title>正在前往支付页…</title>\n";
  p += "<style>body{font:16px/1.7 -apple-system,\"Segoe UI\",\"Microsoft YaHei UI\",sans-serif;"
       "margin:18vh auto;max-width:28em;padding:0 1.5em;color:#1a1a1a}button{font:inherit;"
       "padding:.5em 1.4em;border-radius:999px;border:0;background:#0d0d0d;color:#fff;cursor:"
       "pointer}p{color:#666}</style>\n";
  p += "</head>\n";
  p += "<body>\n";
  p += "<h2>正在前往支付页…</h2>\n";
  p += "<p>如果几秒钟后没有自动跳转，请点下面的按钮。付完以后回到 Qiro，余额会自己刷新。</p>\n";
  // Every attribute value is escaped, so neither the form URL nor a field can end the quoted
  // attribute early.
  p += "<form id=\"pay\" method=\"post\" action=\"" + html_escape(form.url) + "\">\n";
  for (const auto& [name, value] : form.fields) {
    p += "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" + html_escape(value) +
         "\">\n";
  }
  p += "<button type=\"submit\">去支付</button>\n";
  p += "</form>\n";
  // The script submits the form on load; the button above is the manual path when scripts do not
  // run.
  p += "<script>document.getElementById(\"pay\").submit();</script>\n";
  p += "</body>\n";
  p += "</html>\n";
  return p;
}

Result<std::filesystem::path> write_pay_page(const Paths& paths, std::uint64_t now_ms,
                                             std::string_view page) {
  const auto dir = paths.app_home / "pay";
  // The millisecond timestamp names the file, so each order gets a fresh page name.
  auto path = dir / ("pay-" + std::to_string(now_ms) + ".html");
  // Both checked before the folder is cleared or made.
  QIRO_TRY(guard_sandbox_write(paths, dir));
  QIRO_TRY(guard_sandbox_write(paths, path));
  // Clearing runs before the write, so the new page is never among the files removed.
  QIRO_TRY(prepare_pay_folder(dir));
  QIRO_TRY(write_private_file(path, page));
  return path;
}

Result<std::string> quote_topup(const SiteContext& site, const Session& session,
                                std::uint64_t amount) {
  auto req = authed_request(site, "POST", "/api/user/amount", session);
  // The amount is sent as an unsigned JSON number; send_expect_success turns a non-success answer
  // into a server error.
  req.json_body(json::object{{"amount", amount}});
  QIRO_ASSIGN(json::value body, send_expect_success(req));
  return quote_price_text(body);
}

Result<std::string> topup_price(const SiteContext& site, const Session& session,
                                std::uint64_t amount) {
  QIRO_ASSIGN(TopupInfoView info, fetch_topup_info(site, session));
  QIRO_TRY(check_topup_amount(info, amount));
  return quote_topup(site, session, amount);
}

Result<TopupOrder> place_topup_order(const SiteContext& site, const Session& session,
                                     std::uint64_t amount, std::string_view method) {
  QIRO_ASSIGN(TopupInfoView info, fetch_topup_info(site, session));
  QIRO_TRY(check_topup_amount(info, amount));
  const PayMethodView* m = find_method(info, method);
  if (!m) return app_error(code::kInvalidInput, "请选择一种支付方式。");
  // A method's own minimum is checked after the settings' range. For example, with a range minimum
  // of 10 and a method minimum of 50, an amount of 30 is rejected with the method's name in the
  // message.
  if (m->min_amount && amount < static_cast<std::uint64_t>(*m->min_amount)) {
    return app_error_owned(code::kInvalidInput,
                           m->name + "最少要充 " + std::to_string(*m->min_amount) + "。");
  }
  // The quote is requested before the order, so an amount the site cannot quote places no order.
  // The quote's text is what TopupOrder returns as money.
  QIRO_ASSIGN(std::string money, quote_topup(site, session, amount));
  auto req = authed_request(site, "POST", "/api/user/pay", session);
  req.json_body(json::object{{"amount", amount}, {"payment_method", method}});
  QIRO_ASSIGN(json::value body, send_expect_success(req));
  // The form is read only after the order request answered success. Its fields are then sorted, so
  // the page comes out the same whatever key order the site used.
  QIRO_ASSIGN(PayForm form, read_pay_form(body));
  sort_pay_fields(form.fields);
  return TopupOrder{std::move(money), std::move(form)};
}

}  // namespace qiro
