/*
 * Table tests for three link checks. resolve_link joins a link to a base URL after trimming it. It
 * refuses rooted paths, any ".." step (plain, percent-encoded, or split by encoded or literal
 * backslashes or slashes), inner whitespace, empty or over-long links, protocol-relative and
 * non-https links, and script links. An absolute https link is kept with its scheme and host
 * lowercased. community_url checks a single community URL. build_communities turns raw entries
 * into at most four distinct, checked community links.
 */
#include "site/links.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// Each row gives base, link and the wanted URL, or nullopt for a refused link. The first two rows
// show that a base with or without a trailing slash yields the same single slash: "codex" +
// "x.zip" and "codex/" + "x.zip" both give ".../codex/x.zip".
TEST(ResolveLink, Table) {
  struct Case {
    std::string base;
    std::string link;
    std::optional<std::string> want;
  } cases[] = {
      {"https://dl.example.com/codex", "x.zip", "https://dl.example.com/codex/x.zip"},
      {"https://dl.example.com/codex/", "x.zip", "https://dl.example.com/codex/x.zip"},
      {"https://dl.example.com/codex", "  sub/x.zip?v=1 ",
       "https://dl.example.com/codex/sub/x.zip?v=1"},
      {"https://dl.example.com/codex", "/x.zip", std::nullopt},
      {"https://dl.example.com/codex", "../x.zip", std::nullopt},
      {"https://dl.example.com/codex", "a/../x.zip", std::nullopt},
      {"https://dl.example.com/codex", "%2e%2e/x.zip", std::nullopt},
      {"https://dl.example.com/codex", ".%2E/x.zip", std::nullopt},
      {"https://dl.example.com/codex", "a%2f..%2fx", std::nullopt},
      {"https://dl.example.com/codex", "a%5C..%5Cx", std::nullopt},
      {"https://dl.example.com/codex", "a\\..\\x.zip", std::nullopt},
      {"https://dl.example.com/codex", "a b", std::nullopt},
      {"https://dl.example.com/codex", "a\tb", std::nullopt},
      {"https://dl.example.com/codex", "", std::nullopt},
      {"https://dl.example.com/codex", std::string(601, 'a'), std::nullopt},
      {"https://dl.example.com/codex", "//evil.example/x", std::nullopt},
      {"https://dl.example.com/codex", "http://evil.example/x.zip", std::nullopt},
      {"https://dl.example.com/codex", "https://cdn.example.net/x.zip",
       "https://cdn.example.net/x.zip"},
      {"https://dl.example.com/codex", "HTTPS://CDN.example.net/x.zip",
       "https://cdn.example.net/x.zip"},
      {"https://dl.example.com/codex", "https://cdn.example.net/a/../x.zip", std::nullopt},
      {"https://dl.example.com/codex", "javascript:alert(1)", std::nullopt},
      {"http://127.0.0.1:8080/rel", "x.zip", "http://127.0.0.1:8080/rel/x.zip"},
      {"http://example.com/rel", "x.zip", std::nullopt},
  };
  // The link is cut to 40 characters in the failure message so the 601-character row stays
  // readable.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_link(c.base, c.link), c.want) << c.base << " + " << c.link.substr(0, 40);
  }
}

// The check trims the text, lowercases the host, drops the default port 443 and gives an empty
// path "/". It refuses http, user info, any other port, a host that only starts with the allowed
// name, and a 290-character path.
TEST(CommunityUrl, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"https://qm.qq.com/q/abc", "https://qm.qq.com/q/abc"},
      {" https://QM.qq.com ", "https://qm.qq.com/"},
      {"https://qm.qq.com:443/q/abc", "https://qm.qq.com/q/abc"},
      {"http://qm.qq.com/q/abc", std::nullopt},
      {"https://user@qm.qq.com/q", std::nullopt},
      {"https://qm.qq.com:8443/q", std::nullopt},
      {"https://qm.qq.com.evil.com/q", std::nullopt},
      {"https://evil.com/q", std::nullopt},
      {"https://qm.qq.com/" + std::string(290, 'a'), std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(community_url(c.text), c.want) << c.text.substr(0, 40);
}

// Two entries are dropped. "dup" matches entry one once its host is lowercased, and "bad" is http.
// That leaves entries one, four, five and "five" as the four kept; "six" is past the limit. An
// empty name takes the default name seen in the expected record, and the description " 群一 " is
// trimmed.
TEST(Communities, FirstFourDistinctCheckedLinks) {
  std::vector<RawApiInfo> entries = {
      {"", "https://qm.qq.com/q/1", " 群一 "},
      {"dup", "https://QM.qq.com/q/1", ""},
      {"bad", "http://qm.qq.com/q/2", ""},
      {std::string(50, 'x'), "https://qm.qq.com/q/3", ""},
      {"中" + std::string(60, 'y'), "https://jq.qq.com/q/4", ""},
      {"five", "https://qun.qq.com/q/5", ""},
      {"six", "https://qun.qq.com/q/6", ""},
  };
  auto links = build_communities(entries);
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0], (CommunityLink{"官方 QQ 群", "群一", "https://qm.qq.com/q/1"}));
  // A 50-character name is cut to 40.
  EXPECT_EQ(links[1].name, std::string(40, 'x'));
  // "中" plus 60 ASCII letters keeps "中" plus 39, which is 40 characters but 42 bytes in UTF-8, so
  // the limit counts characters, not bytes.
  EXPECT_EQ(links[2].name, "中" + std::string(39, 'y'));
  EXPECT_EQ(links[3].url, "https://qun.qq.com/q/5");
  // A link serialises with its keys in the order name, desc, url.
  EXPECT_EQ(json::serialize(record_json(std::vector<CommunityLink>{links[0]})),
            R"([{"name":"官方 QQ 群","desc":"群一","url":"https://qm.qq.com/q/1"}])");
}

}  // namespace
}  // namespace qiro
