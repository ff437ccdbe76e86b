#include "provision/claude_env.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeBaseUrl, NormalFormAndOwnership) {
  EXPECT_EQ(normalize_claude_base_url("  https://relay.example.com/v1/ "),
            "https://relay.example.com");
  EXPECT_EQ(normalize_claude_base_url("https://relay.example.com/V1"), "https://relay.example.com");
  EXPECT_EQ(normalize_claude_base_url("https://relay.example.com/v1/v1"),
            "https://relay.example.com/v1");
  EXPECT_EQ(normalize_claude_base_url("https://relay.example.com/api/"),
            "https://relay.example.com/api");

  struct Case {
    const char* url;
    const char* origin;
    bool ours;
  };
  const Case cases[] = {
      {"https://relay.example.com", "https://relay.example.com", true},
      {"HTTPS://RELAY.EXAMPLE.COM/V1/", "https://relay.example.com", true},
      {"https://relay.example.com/v1", "https://relay.example.com/", true},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000", true},
      {"http://localhost:3000/v1", "http://localhost:3000", true},
      // Look-alikes that share a text prefix with the origin.
      {"http://localhost.evil.example:3000", "http://localhost:3000", false},
      {"http://localhost:30001", "http://localhost:3000", false},
      {"https://relay.example.com.evil.example", "https://relay.example.com", false},
      {"https://relay.example.com@evil.example", "https://relay.example.com", false},
      {"http://127.0.0.1.evil.example/", "http://127.0.0.1", false},
      // Another scheme, port, path or address.
      {"http://relay.example.com", "https://relay.example.com", false},
      {"https://relay.example.com:8443", "https://relay.example.com", false},
      {"https://relay.example.com/other", "https://relay.example.com", false},
      {"https://other.example.net", "https://relay.example.com", false},
      {"https://relay.example.com/?x=1", "https://relay.example.com", false},
      {"relay.example.com", "https://relay.example.com", false},
      {"", "https://relay.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " vs " + c.origin);
    EXPECT_EQ(is_our_claude_base_url(c.url, c.origin), c.ours);
  }
}

TEST(ClaudeEnv, StringEntriesOnly) {
  json::object env{{"A", "  value "}, {"BLANK", "   "}, {"NUM", 5}, {"NIL", nullptr}};
  EXPECT_EQ(claude_env_str(&env, "A"), "value");
  EXPECT_EQ(claude_env_str(&env, "BLANK"), std::nullopt);
  EXPECT_EQ(claude_env_str(&env, "NUM"), std::nullopt);
  EXPECT_EQ(claude_env_str(&env, "NIL"), std::nullopt);
  EXPECT_EQ(claude_env_str(&env, "MISSING"), std::nullopt);
  EXPECT_EQ(claude_env_str(nullptr, "A"), std::nullopt);

  json::object with_env{{"env", json::object{{"A", "1"}}}};
  json::object odd_env{{"env", "A=1"}};
  EXPECT_NE(claude_env_of(with_env), nullptr);
  EXPECT_EQ(claude_env_of(odd_env), nullptr);
}

TEST(ClaudeCli, CandidatesAndTheFirstThatExists) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  Paths real;
  auto candidates = claude_cli_candidates(real, home);
  ASSERT_EQ(candidates.size(), 7u);
  EXPECT_EQ(candidates[0], home / ".local/bin/claude");
  EXPECT_EQ(candidates[1], home / ".claude/local/claude");
  EXPECT_EQ(candidates[2], fs::path("/opt/homebrew/bin/claude"));
  EXPECT_EQ(candidates[3], fs::path("/usr/local/bin/claude"));
  EXPECT_EQ(candidates[6], home / ".volta/bin/claude");
  EXPECT_TRUE(claude_cli_candidates(real, fs::path()).empty());

  Paths sandbox;
  sandbox.sandbox = true;
  sandbox.app_home = dir / "sandbox/app-home";
  EXPECT_EQ(claude_cli_candidates(sandbox, home),
            (std::vector<fs::path>{dir / "sandbox/claude-cli"}));

  // Files and folders count, links are followed, and the order decides.
  std::vector<fs::path> list = {dir / "a/claude", dir / "b/claude", dir / "c/claude"};
  EXPECT_EQ(find_claude_cli(list), std::nullopt);
  test::write_bytes(dir / "c/claude", "#!/bin/sh\n");
  EXPECT_EQ(find_claude_cli(list), dir / "c/claude");
  fs::create_directories(dir / "b/claude");
  EXPECT_EQ(find_claude_cli(list), dir / "b/claude");
  fs::create_directories(dir / "a");
  fs::create_symlink(dir / "gone", dir / "a/claude");  // a dangling link does not count
  EXPECT_EQ(find_claude_cli(list), dir / "b/claude");
}

}  // namespace
}  // namespace qiro
