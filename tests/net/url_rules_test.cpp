/*
 * Checks the site URL rules as tables of inputs and expected results. The rules covered are which
 * URLs may be contacted, how typed text reduces to an origin, when a redirect may be followed, and
 * how trailing slashes are trimmed and references resolved. The cases show that https is accepted
 * for any host, while plain http is accepted only for localhost or 127.0.0.1. Each loop streams
 * the input into the failure message so a failing row names itself.
 */
#include "net/url_rules.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(UrlRules, AllowedSiteUrl) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://relay.example.com", true},
      {"https://relay.example.com:8443/api/status?x=1", true},
      {"HTTPS://relay.example.com/", true},
      {"http://127.0.0.1:3000/", true},
      {"http://localhost/", true},
      {"http://LOCALHOST:8080", true},
      {"http://relay.example.com/", false},
      {"http://[::1]:3000/", false},
      {"http://127.0.0.2/", false},
      {"http://localhost.evil.com/", false},
      // A text-prefix test would take these; parsing does not.
      {"http://127.0.0.1.evil.com/", false},
      {"http://127.0.0.1@evil.com/", false},
      {"http://127.0.0.1x/", false},
      {"https://1.2.3.4.5/", false},
      {"ftp://relay.example.com/", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"relay.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_site_url(c.url), c.allowed) << c.url;
}

// An origin is the trimmed text with the host lower-cased and the default port 443 dropped; any
// path beyond "/", any query, fragment or user part, or plain http to a remote host is refused.
TEST(UrlRules, NormalizeOrigin) {
  struct Case {
    const char* text;
    const char* origin;  // nullptr: refused
  } cases[] = {
      {"https://relay.example.com/", "https://relay.example.com"},
      {"  https://relay.example.com  ", "https://relay.example.com"},
      {"https://Relay.Example.com:8443", "https://relay.example.com:8443"},
      {"https://relay.example.com:443/", "https://relay.example.com"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://relay.example.com/api", nullptr},
      {"https://relay.example.com/?q=1", nullptr},
      {"https://relay.example.com/#top", nullptr},
      {"https://user@relay.example.com/", nullptr},
      {"https://user:pw@relay.example.com/", nullptr},
      {"http://relay.example.com/", nullptr},
      {"http://[::1]:3000", nullptr},
      {"ftp://relay.example.com", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto r = normalize_origin(c.text);
    if (c.origin) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.origin);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Every refusal carries the same code and message, whatever the reason, so the message
      // cannot tell the user which part was wrong.
      EXPECT_EQ(r.error(), app_error(code::kInvalidInput, "网站地址无效。"));
    }
  }
}

TEST(UrlRules, RedirectAllowedCountsVisitedAndChecksTarget) {
  std::vector<std::string> one{"https://a.example/x"};
  std::vector<std::string> two{"https://a.example/x", "https://b.example/y"};
  std::vector<std::string> three{"https://a.example/x", "https://b.example/y", "https://c/z"};
  EXPECT_TRUE(redirect_allowed("https://b.example/y", one));
  EXPECT_TRUE(redirect_allowed("https://c.example/z", two));
  EXPECT_FALSE(redirect_allowed("https://d.example/w", three));
  EXPECT_FALSE(redirect_allowed("http://cdn.example/file", one));
  EXPECT_TRUE(redirect_allowed("http://127.0.0.1:9/file", one));
}

// Surrounding spaces and every trailing slash go, so "///" becomes empty. Resolving follows URL
// reference rules: "/z" replaces the whole path, "w" replaces the last segment, and an absolute
// URL replaces everything.
TEST(UrlRules, TrimTrailingSlashesAndResolve) {
  EXPECT_EQ(trim_trailing_slashes("  http://127.0.0.1:9/base///  "), "http://127.0.0.1:9/base");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(resolve_url("https://a.example/x/y", "/z"), "https://a.example/z");
  EXPECT_EQ(resolve_url("https://a.example/x/y", "w"), "https://a.example/x/w");
  EXPECT_EQ(resolve_url("https://a.example/x", "https://b.example/q"), "https://b.example/q");
}

}  // namespace
}  // namespace qiro
