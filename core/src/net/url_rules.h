#pragma once
// Address rules shared by every outgoing request and every address override: which addresses
// the launcher may talk to, and the normal form of a site origin.

#include "base/app_error.h"

#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// Parses an absolute URL with Boost.URL. Also refuses an authority followed by a path that does
// not begin with "/": Boost.URL 1.81 reads "http://127.0.0.1.evil.com/" as host 127.0.0.1 with
// the path ".evil.com/", which would let a look-alike host pass a host check.
// The view refers to `text`.
std::optional<boost::urls::url_view> parse_absolute_url(std::string_view text);

// https anywhere; http only when the host is exactly "127.0.0.1" or "localhost".
bool is_allowed_site_url(const boost::urls::url_view& url);
// The same for a text; a text that does not parse as an absolute URL is not allowed.
bool is_allowed_site_url(std::string_view text);

// "127.0.0.1" or "localhost" exactly (the hosts plain http may use).
bool is_local_http_host(std::string_view host);
// The loopback names a local listener may be addressed by: "127.0.0.1", "localhost", "::1",
// "[::1]".
bool is_loopback_host(std::string_view host);

// Redirect rule of the release client: follow only while `visited` (the one that answered
// included) has at most two entries and the target passes is_allowed_site_url.
bool redirect_allowed(std::string_view target, const std::vector<std::string>& visited);

// Normal form of a site origin: scheme "://" host [":" port], no trailing "/". The text must
// be a bare origin (path empty or "/", no query, fragment or user information) passing
// is_allowed_site_url; otherwise invalid_input "网站地址无效。".
Result<std::string> normalize_origin(std::string_view text);

// Removes surrounding white space and then every trailing "/".
std::string trim_trailing_slashes(std::string_view text);

// Resolves `reference` (a Location header) against `base`; nothing when either is unusable.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace qiro
