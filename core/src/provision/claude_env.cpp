/*
 * Reads the env object of the Claude settings, decides whether a base URL there is the launcher's,
 * and looks for the claude tool on disk. Both sides of the URL comparison go through
 * normalize_claude_base_url before they are parsed, so trailing slashes and one trailing /v1 do
 * not change the result. find_claude_cli only checks that each candidate exists, in order.
 */
#include "provision/claude_env.h"

#include "base/text.h"
#include "net/url_rules.h"

#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

const json::object* claude_env_of(const json::object& settings) {
  const json::value* env = find_member(settings, "env");
  return env ? env->if_object() : nullptr;
}

std::optional<std::string> claude_env_str(const json::object* env, std::string_view key) {
  if (!env) return std::nullopt;
  const json::value* v = find_member(*env, key);
  // Non-string values such as numbers or null count as absent, and so do strings that are blank
  // after trimming.
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view s = v->get_string();
  std::string_view t = is_valid_utf8(s) ? trim_unicode(s) : trim_ascii(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string normalize_claude_base_url(std::string_view text) {
  std::string s = trim_trailing_slashes(text);
  std::string lower = to_lower_ascii(s);
  if (lower.ends_with("/v1")) {
    s.resize(s.size() - 3);
    while (!s.empty() && s.back() == '/') s.pop_back();
  }
  return s;
}

bool is_our_claude_base_url(std::string_view url, std::string_view origin) {
  std::string a_text = normalize_claude_base_url(url);
  std::string b_text = normalize_claude_base_url(origin);
  auto a = parse_absolute_url(a_text);
  auto b = parse_absolute_url(b_text);
  if (!a || !b) return false;
  auto same = [](std::string_view x, std::string_view y) {
    return to_lower_ascii(x) == to_lower_ascii(y);
  };
  auto clean = [](const boost::urls::url_view& u) {
    return !u.has_userinfo() && !u.has_query() && !u.has_fragment();
  };
  auto path = [](const boost::urls::url_view& u) {
    std::string_view p = u.encoded_path();
    return p == "/" ? std::string_view() : p;
  };
  // Ports are compared as written, so an explicit ":443" does not match an omitted port.
  return clean(*a) && clean(*b) && same(a->scheme(), b->scheme()) &&
         same(a->encoded_host(), b->encoded_host()) && a->port() == b->port() &&
         same(path(*a), path(*b));
}

std::vector<fs::path> claude_cli_candidates(const Paths& paths, const fs::path& home) {
  // The sandbox folder is the parent of the application home.
  if (paths.sandbox) return {paths.app_home.parent_path() / "claude-cli"};
  if (home.empty()) return {};
  return {home / ".local/bin/claude", home / ".claude/local/claude",   "/opt/homebrew/bin/claude",
          "/usr/local/bin/claude",    home / ".npm-global/bin/claude", home / ".bun/bin/claude",
          home / ".volta/bin/claude"};
}

std::optional<fs::path> find_claude_cli(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    auto st = fs::status(c, ec);
    // A failed status call, e.g. permission denied, skips that candidate instead of ending the
    // search.
    if (!ec && fs::exists(st)) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> find_claude_cli(const Paths& paths) {
  return find_claude_cli(claude_cli_candidates(paths, home_folder()));
}

}  // namespace qiro
