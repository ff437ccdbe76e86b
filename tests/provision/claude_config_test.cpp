#include "provision/claude_config.h"

#include "base/json.h"
#include "provision/claude_env.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::write_bytes;

constexpr const char* kOrigin = "https://relay.example.com";

class ClaudeConfigTest : public ::testing::Test {
 protected:
  Paths paths() const {
    Paths p;
    p.app_home = dir / "app-home";
    p.codex_home = dir / "codex-home";
    p.claude_home = dir / "claude-home";
    p.sandbox = true;
    p.sandbox_dir = dir.path();
    return p;
  }
  fs::path settings() const { return dir / "claude-home/settings.json"; }
  fs::path baseline() const { return dir / "app-home/claude-baseline.json"; }

  static ClaudeSettingsInput input(std::string key = "sk-launcher-0001") {
    return {kOrigin,           std::move(key),      "claude-sonnet-4-5",
            "claude-opus-4-1", "claude-sonnet-4-5", "claude-haiku-4-5"};
  }

  json::object settings_json() const { return parse_json(slurp(settings()))->as_object(); }
  json::object env() const { return settings_json().at("env").as_object(); }

  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "app-home/backups", ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir;
};

// The user's file in the form the launcher writes JSON (two blanks, a final line feed), so that a
// round trip can be compared byte for byte.
const char* kUserFile = R"json({
  "permissions": {
    "allow": [
      "Bash(ls)"
    ]
  },
  "env": {
    "HTTPS_PROXY": "http://127.0.0.1:7890",
    "ANTHROPIC_API_KEY": "sk-ant-users-own",
    "ANTHROPIC_MODEL": "claude-opus-4-1",
    "DISABLE_TELEMETRY": "1"
  },
  "hooks": {}
}
)json";

TEST_F(ClaudeConfigTest, SetupThenRemovalGivesBackTheUsersFileByteForByte) {
  write_bytes(settings(), kUserFile);
  auto applied = apply_claude_settings(paths(), input());
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_TRUE(applied->changed);
  EXPECT_FALSE(applied->rebuilt);
  ASSERT_TRUE(applied->backup_dir);
  EXPECT_EQ(slurp(*applied->backup_dir / "claude-settings.json"), kUserFile);

  // Every other member and entry keeps its place; the launcher's entries take theirs.
  auto s = settings_json();
  std::vector<std::string> members;
  for (const auto& m : s) members.emplace_back(m.key());
  EXPECT_EQ(members, (std::vector<std::string>{"permissions", "env", "hooks"}));
  std::vector<std::string> names;
  for (const auto& m : env()) names.emplace_back(m.key());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "HTTPS_PROXY", "ANTHROPIC_API_KEY", "ANTHROPIC_MODEL", "DISABLE_TELEMETRY",
                       "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                       "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL"}));
  // An empty entry, not a missing one: a key exported in the shell must not reach the site.
  EXPECT_EQ(env().at("ANTHROPIC_API_KEY"), json::value(""));
  EXPECT_EQ(env().at("ANTHROPIC_BASE_URL"), json::value(kOrigin));
  EXPECT_EQ(env().at("ANTHROPIC_AUTH_TOKEN"), json::value("sk-launcher-0001"));
  EXPECT_EQ(env().at("ANTHROPIC_MODEL"), json::value("claude-sonnet-4-5"));
  EXPECT_EQ(env().at("ANTHROPIC_DEFAULT_HAIKU_MODEL"), json::value("claude-haiku-4-5"));

  auto removed = remove_claude_settings(paths(), kOrigin);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_TRUE(*removed);
  EXPECT_EQ(slurp(settings()), kUserFile);
  EXPECT_FALSE(fs::exists(baseline()));
  EXPECT_EQ(backups().size(), 2u);
}

TEST_F(ClaudeConfigTest, BaselineHoldsTheUsersKeyPrivately) {
  write_bytes(settings(), kUserFile);
  ASSERT_TRUE(apply_claude_settings(paths(), input()).ok());
  auto b = read_claude_baseline(dir / "app-home");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->file_existed);
  EXPECT_TRUE(b->env_existed);
  EXPECT_EQ(to_json(b->values),
            R"({"ANTHROPIC_API_KEY":"sk-ant-users-own","ANTHROPIC_MODEL":"claude-opus-4-1"})");
  struct stat st {};
  ASSERT_EQ(::stat(baseline().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "app-home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ClaudeConfigTest, SecondSetupKeepsTheFirstBaseline) {
  write_bytes(settings(), kUserFile);
  ASSERT_TRUE(apply_claude_settings(paths(), input("sk-first")).ok());
  auto first = slurp(baseline());
  ASSERT_TRUE(apply_claude_settings(paths(), input("sk-second")).ok());
  EXPECT_EQ(slurp(baseline()), first);
  EXPECT_EQ(env().at("ANTHROPIC_AUTH_TOKEN"), json::value("sk-second"));
  ASSERT_TRUE(remove_claude_settings(paths(), kOrigin).ok());
  EXPECT_EQ(slurp(settings()), kUserFile);
}

TEST_F(ClaudeConfigTest, ManagedWithoutBaselineRecordsAnEmptyOneSoRemovalOnlyTakesOut) {
  write_bytes(settings(), R"({"env":{"ANTHROPIC_BASE_URL":"https://RELAY.example.com/v1/",)"
                          R"("ANTHROPIC_AUTH_TOKEN":"sk-old","KEEP":"1"}})");
  ASSERT_TRUE(apply_claude_settings(paths(), input()).ok());
  auto b = read_claude_baseline(dir / "app-home");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->values.empty());
  ASSERT_TRUE(remove_claude_settings(paths(), kOrigin).ok());
  EXPECT_EQ(to_json(settings_json()), R"({"env":{"KEEP":"1"}})");
}

TEST_F(ClaudeConfigTest, NoFileBeforeMeansNoFileAfterRemoval) {
  auto applied = apply_claude_settings(paths(), input());
  ASSERT_TRUE(applied.ok());
  EXPECT_FALSE(applied->backup_dir);
  const std::string written = slurp(settings());
  ASSERT_TRUE(remove_claude_settings(paths(), kOrigin).ok());
  EXPECT_FALSE(fs::exists(settings()));
  auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(dir / "app-home/backups" / kept[0] / "claude-settings.json"), written);
  EXPECT_NE(slurp(dir / "app-home/backups" / kept[0] / "meta.json").find("\"claude_remove\""),
            std::string::npos);
}

TEST_F(ClaudeConfigTest, AnEmptyEnvBeforeStaysAnEmptyEnv) {
  write_bytes(settings(), R"({"env":{}})");
  ASSERT_TRUE(apply_claude_settings(paths(), input()).ok());
  ASSERT_TRUE(remove_claude_settings(paths(), kOrigin).ok());
  EXPECT_EQ(to_json(settings_json()), R"({"env":{}})");
}

TEST_F(ClaudeConfigTest, AFileChangedBetweenReadAndRemovalIsLeftAlone) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no settings.json before setup (removal deletes the file)
  };
  for (const Case& c : {Case{"write", kUserFile}, Case{"delete", nullptr}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir / "claude-home", ec);
    fs::remove_all(dir / "app-home", ec);
    if (c.before) write_bytes(settings(), c.before);
    ASSERT_TRUE(apply_claude_settings(paths(), input()).ok());
    const std::string other = slurp(settings()) + " ";
    ClaudeEditHooks hooks;
    hooks.after_read = [&] { write_bytes(settings(), other); };
    auto removed = remove_claude_settings(paths(), kOrigin, hooks);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, code::kConfigChanged);
    EXPECT_EQ(slurp(settings()), other);
    EXPECT_TRUE(fs::exists(baseline()));  // still there for the next try
  }
}

TEST_F(ClaudeConfigTest, AFileChangedDuringSetupIsLeftAlone) {
  write_bytes(settings(), kUserFile);
  ClaudeEditHooks hooks;
  hooks.after_read = [&] { write_bytes(settings(), "{}"); };
  auto applied = apply_claude_settings(paths(), input(), hooks);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, code::kConfigChanged);
  EXPECT_EQ(slurp(settings()), "{}");
}

TEST_F(ClaudeConfigTest, UnreadableSettingsAreRebuiltAfterABackup) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not JSON", "{\"env\": {"},
      {"an array", "[1, 2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir / "app-home", ec);
    write_bytes(settings(), c.bytes);
    auto applied = apply_claude_settings(paths(), input());
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_TRUE(applied->rebuilt);
    ASSERT_TRUE(applied->backup_dir);
    EXPECT_EQ(slurp(*applied->backup_dir / "claude-settings.json"), c.bytes);
    // Rebuilt from nothing: no replacement characters carried over from the user's bytes.
    const std::string now = slurp(settings());
    EXPECT_EQ(now.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(settings_json().size(), 1u);
    auto b = read_claude_baseline(dir / "app-home");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->file_existed);
  }
}

TEST_F(ClaudeConfigTest, BrokenUtf8IsReadAsClaudeCodeReadsIt) {
  // Claude Code reads the file with U+FFFD in place of each broken sequence; so does the setup,
  // which keeps the user's settings and backs up the exact bytes first.
  const std::string bytes =
      "{\"permissions\":{\"allow\":[\"Bash\"]},\"env\":{\"NOTE\":\"caf\xE9\"}}";
  write_bytes(settings(), bytes);
  auto applied = apply_claude_settings(paths(), input());
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_FALSE(applied->rebuilt);
  ASSERT_TRUE(applied->backup_dir);
  EXPECT_EQ(slurp(*applied->backup_dir / "claude-settings.json"), bytes);
  auto now = settings_json();
  EXPECT_EQ(to_json(now.at("permissions")), R"({"allow":["Bash"]})");
  EXPECT_EQ(env().at("NOTE"), json::value("caf\xEF\xBF\xBD"));
  EXPECT_TRUE(env().contains("ANTHROPIC_BASE_URL"));
  auto b = read_claude_baseline(dir / "app-home");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->file_existed);
}

TEST_F(ClaudeConfigTest, RemovalChangesNothingWhenTheSettingsAreNotTheLaunchers) {
  const std::string cases[] = {
      R"({"env":{"ANTHROPIC_BASE_URL":"https://other-relay.example.net"}})",
      R"({"env":{"ANTHROPIC_BASE_URL":"https://relay.example.com.evil.example"}})",
      R"({"env":"not an object"})",
      R"({"permissions":{}})",
      "{ broken",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write_bytes(settings(), text);
    auto removed = remove_claude_settings(paths(), kOrigin);
    ASSERT_TRUE(removed.ok());
    EXPECT_FALSE(*removed);
    EXPECT_EQ(slurp(settings()), text);
  }
  EXPECT_TRUE(backups().empty());
}

TEST_F(ClaudeConfigTest, UnusableAddressOrKeyIsRefused) {
  struct Case {
    const char* base;
    const char* key;
  };
  const Case cases[] = {
      {"http://relay.example.com", "sk-1"},       {"http://localhost.evil.example", "sk-1"},
      {"http://127.0.0.1.evil.example/", "sk-1"}, {"ftp://relay.example.com", "sk-1"},
      {"https://relay.example.com", "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    ClaudeSettingsInput in = input(c.key);
    in.base_url = c.base;
    auto r = apply_claude_settings(paths(), in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), app_error(code::kInvalidInput, "地址或密钥无效。"));
  }
  EXPECT_FALSE(fs::exists(settings()));
  ClaudeSettingsInput local = input();
  local.base_url = "http://localhost:3000/v1/";
  ASSERT_TRUE(apply_claude_settings(paths(), local).ok());
  EXPECT_EQ(env().at("ANTHROPIC_BASE_URL"), json::value("http://localhost:3000"));
}

TEST_F(ClaudeConfigTest, OversizedSettingsAreNotTouched) {
  std::string big = "{\"a\":\"" + std::string(4 * 1024 * 1024, 'x') + "\"}";
  write_bytes(settings(), big);
  auto r = apply_claude_settings(paths(), input());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, code::kConfigInvalid);
  EXPECT_EQ(slurp(settings()).size(), big.size());
}

TEST(ClaudeBaselineFile, ReadsBothFormsAndRefusesOthers) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"schema":1,"file_existed":true,"env_existed":false,"values":{"ANTHROPIC_MODEL":"m"}})",
       true},
      {R"([1,true,false,{"ANTHROPIC_MODEL":"m"}])", true},
      {R"({"schema":2,"file_existed":true,"env_existed":false,"values":{}})", false},
      {R"({"schema":1,"file_existed":true,"values":{}})", false},
      {R"([1,true,false])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = parse_claude_baseline(c.text);
    EXPECT_EQ(b.has_value(), c.readable);
    if (b) {
      EXPECT_TRUE(b->file_existed);
      EXPECT_FALSE(b->env_existed);
    }
  }
}

}  // namespace
}  // namespace qiro
