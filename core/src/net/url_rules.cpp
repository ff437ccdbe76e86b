/*
 * Decides which web addresses the launcher may reach and turns a site address into its normal
 * origin text. parse_absolute_url is the single entry for parsing, and both the allow check and
 * normalize_origin build on it. normalize_origin trims the text, insists on a bare origin that
 * passes is_allowed_site_url, then rebuilds scheme, host and any non-default port. resolve_url
 * joins a redirect target to its base and parses the result again through the same checks.
 */
#include "net/url_rules.h"

#include "base/text.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace qiro {

namespace urls = boost::urls;

namespace {

// Uses the host in its encoded form and passes it through to_lower_ascii, so percent-escapes stay
// as written.
std::string host_lower(const urls::url_view& url) {
  return to_lower_ascii(url.encoded_host());
}

// The port written in the URL, or nothing when absent, empty or the scheme's default.
std::optional<std::string> explicit_port(const urls::url_view& url) {
  if (!url.has_port() || url.port().empty()) return std::nullopt;
  auto number = url.port_number();
  if (url.scheme_id() == urls::scheme::https && number == 443) return std::nullopt;
  if (url.scheme_id() == urls::scheme::http && number == 80) return std::nullopt;
  return std::string(url.port());
}

}  // namespace

std::optional<urls::url_view> parse_absolute_url(std::string_view text) {
  auto parsed = urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  auto path = parsed->encoded_path();
  // Without an authority (as in "mailto:x") any path shape is accepted; with one, the path must be
  // empty or rooted.
  if (parsed->has_authority() && !path.empty() && path.front() != '/') return std::nullopt;
  return *parsed;
}

bool is_local_http_host(std::string_view host) {
  auto h = to_lower_ascii(host);
  return h == "127.0.0.1" || h == "localhost";
}

bool is_loopback_host(std::string_view host) {
  auto h = to_lower_ascii(host);
  return h == "127.0.0.1" || h == "localhost" || h == "::1" || h == "[::1]";
}

bool is_allowed_site_url(const urls::url_view& url) {
  if (!url.has_authority() || url.encoded_host().empty()) return false;
  switch (url.scheme_id()) {
    case urls::scheme::https:
      return true;
    case urls::scheme::http:
      return is_local_http_host(url.host());
    default:
      return false;
  }
}

bool is_allowed_site_url(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  return parsed && is_allowed_site_url(*parsed);
}

bool redirect_allowed(std::string_view target, const std::vector<std::string>& visited) {
  // With two addresses already visited, one more redirect is followed; with three, none is.
  return visited.size() <= 2 && is_allowed_site_url(target);
}

Result<std::string> normalize_origin(std::string_view text) {
  const auto invalid = app_error(code::kInvalidInput, "网站地址无效。");
  // Text that is not valid UTF-8 is trimmed of ASCII white space only.
  auto trimmed = is_valid_utf8(text) ? trim_unicode(text) : trim_ascii(text);
  auto parsed = parse_absolute_url(trimmed);
  if (!parsed) return invalid;
  const auto& url = *parsed;
  if (!url.has_authority() || url.encoded_host().empty()) return invalid;
  const auto path = url.encoded_path();
  const bool bare = (path.empty() || path == "/") && !url.has_query() && !url.has_fragment() &&
                    !url.has_userinfo();
  if (!bare || !is_allowed_site_url(url)) return invalid;
  // Only https or http can reach here, because is_allowed_site_url passed.
  std::string origin = url.scheme_id() == urls::scheme::https ? "https" : "http";
  origin += "://";
  origin += host_lower(url);
  if (auto port = explicit_port(url)) origin += ":" + *port;
  return origin;
}

std::string trim_trailing_slashes(std::string_view text) {
  auto t = is_valid_utf8(text) ? trim_unicode(text) : trim_ascii(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto b = parse_absolute_url(base);
  auto r = urls::parse_uri_reference(reference);
  if (!b || !r) return std::nullopt;
  urls::url out;
  // The reference is joined to the base by the RFC 3986 rules, so "../x" or "//other.host/" each
  // give a full address.
  auto rv = urls::resolve(*b, *r, out);
  if (!rv) return std::nullopt;
  // Re-check the result: a reference may itself carry a look-alike authority.
  if (!parse_absolute_url(out.buffer())) return std::nullopt;
  return std::string(out.buffer());
}

}  // namespace qiro
