/*
 * Checks links that come from the site before the launcher uses them. resolve_link accepts
 * absolute links only when is_allowed_site_url approves them. It accepts relative links only when
 * they resolve to the same origin and stay under the base's folder. Both paths reject control
 * characters, backslashes, encoded separators and dot segments hidden by percent-encoding.
 * community_url and build_communities keep at most four https links to the known community hosts,
 * each with a shortened name and description.
 */
#include "site/links.h"

#include "base/helpers.h"
#include "base/text.h"
#include "net/url_rules.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace qiro {
namespace {

bool has_space_or_control(std::string_view s) {
  // Anything other than exactly one whitespace-free piece fails, which covers blank text and inner
  // spaces.
  if (split_whitespace_collect(s).size() != 1) return true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 control characters arrive as the UTF-8 pairs C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// A dot segment hidden by percent-encoding ("%2e%2e", ".%2E") would be undone by a server.
bool has_dot_segment(std::string_view path) {
  std::string lower = to_lower_ascii(path);
  std::size_t start = 0;
  // Using <= also checks the empty segment after a trailing slash.
  while (start <= lower.size()) {
    std::size_t end = lower.find('/', start);
    if (end == std::string::npos) end = lower.size();
    std::string seg = lower.substr(start, end - start);
    // For example, "a/%2E%2e/b" lowercases to "a/%2e%2e/b", and its middle segment becomes "..",
    // so the path is rejected.
    for (std::size_t p; (p = seg.find("%2e")) != std::string::npos;) seg.replace(p, 3, ".");
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string origin_of(const boost::urls::url_view& u) {
  // Without an explicit port, this ends in ":", and both compared addresses are built the same
  // way.
  return std::string(u.scheme()) + "://" + std::string(u.encoded_host()) + ":" +
         std::string(u.port());
}

}  // namespace

std::optional<std::string> resolve_link(std::string_view base, std::string_view link) {
  link = trim_unicode(link);
  // Links that are empty after trimming, or longer than 600 bytes, are rejected.
  if (link.empty() || link.size() > 600) return std::nullopt;
  if (has_space_or_control(link) || link.find('\\') != std::string_view::npos) return std::nullopt;
  // An encoded slash or backslash would turn into a separator once a server decodes it.
  std::string lower = to_lower_ascii(link);
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) {
    return std::nullopt;
  }
  if (link.find("://") != std::string_view::npos) {
    auto abs = parse_absolute_url(link);
    if (!abs || !is_allowed_site_url(*abs) || has_dot_segment(abs->encoded_path())) {
      return std::nullopt;
    }
    boost::urls::url u(*abs);
    u.normalize();
    return std::string(u.buffer());
  }
  // Root-relative links are refused, since they could leave the base folder.
  if (link.front() == '/' || has_dot_segment(link)) return std::nullopt;
  std::string base_text = trim_trailing_slashes(base) + "/";
  auto b = parse_absolute_url(base_text);
  if (!b) return std::nullopt;
  auto rel = boost::urls::parse_relative_ref(link);
  if (!rel) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*b, *rel, out)) return std::nullopt;
  out.normalize();
  // The resolved address must stay on the base's origin and under its folder.
  boost::urls::url base_norm(*b);
  base_norm.normalize();
  if (origin_of(out) != origin_of(base_norm)) return std::nullopt;
  std::string_view folder = base_norm.encoded_path();
  // The prefix test runs on normalized paths, so equivalent spellings of the base folder compare
  // equal.
  if (!std::string_view(out.encoded_path()).starts_with(folder)) return std::nullopt;
  if (has_dot_segment(out.encoded_path()) || !is_allowed_site_url(out)) return std::nullopt;
  return std::string(out.buffer());
}

std::optional<std::string> community_url(std::string_view text) {
  auto parsed = parse_absolute_url(trim_unicode(text));
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  u.normalize();
  if (u.scheme() != "https") return std::nullopt;
  if (u.has_userinfo()) return std::nullopt;
  if (u.has_port()) {
    if (u.port() != "443") return std::nullopt;
    u.remove_port();
  }
  std::string host = to_lower_ascii(u.encoded_host());
  bool known = false;
  for (auto h : kCommunityHosts) known = known || host == h;
  if (!known) return std::nullopt;
  // An empty path becomes "/", so a bare host still ends in a slash.
  if (u.encoded_path().empty()) u.set_path_absolute(true);
  std::string out(u.buffer());
  if (out.size() > 300) return std::nullopt;
  return out;
}

std::vector<CommunityLink> build_communities(const std::vector<RawApiInfo>& entries) {
  std::vector<CommunityLink> out;
  for (const auto& e : entries) {
    // At most four links are kept. Invalid or duplicate entries do not use up a place.
    if (out.size() >= 4) break;
    auto url = community_url(e.url);
    if (!url) continue;
    bool dup = false;
    for (const auto& l : out) dup = dup || l.url == *url;
    if (dup) continue;
    std::string name = take_chars(trim_unicode(shown_text(e.route)), 40);
    // A blank route falls back to a default group name, and the description is cut to 120
    // characters.
    if (name.empty()) name = "官方 QQ 群";
    out.push_back(
        {std::move(name), take_chars(trim_unicode(shown_text(e.description)), 120), *url});
  }
  return out;
}

}  // namespace qiro
