/*
 * Checks the config reader from raw bytes to answers. decode_config_bytes turns a file's bytes
 * into UTF-8 text, with flags for a byte-order mark, CRLF line ends and whether the file must be
 * rebuilt, and it keeps the original bytes in previous. read_config_text and
 * read_codex_config_summary add reading from disk. summarize_codex_config, local_bridge_port,
 * configured_api_key and toml_get_str read fields out of the TOML. Table-driven cases pin one edge
 * per row, and parser messages and masked keys are checked to come back without bidirectional
 * formatting characters.
 */
#include "config/codex_config.h"
#include "base/text.h"
#include "support/files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qiro {
namespace {

using test::write_bytes;

using test::TempDir;

// One row of the decode table: the raw file bytes, the text expected after decoding, and the three
// flags expected from decode_config_bytes. name becomes the test's suffix through the
// instantiation's name generator.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
  bool bom, crlf, rebuild;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// Every case also requires previous to equal the exact input bytes, so the untouched original
// stays available whatever decoding did to the text.
TEST_P(Decode, Bytes) {
  const auto& c = GetParam();
  ConfigText t = decode_config_bytes(c.bytes);
  EXPECT_EQ(t.text, c.text);
  EXPECT_EQ(t.bom, c.bom);
  EXPECT_EQ(t.crlf, c.crlf);
  EXPECT_EQ(t.rebuild, c.rebuild);
  EXPECT_EQ(t.previous, c.bytes);
}

// Worked rows: in bom_and_crlf the leading mark is dropped and each CRLF becomes LF, setting bom
// and crlf. A CR with no LF after it stays and does not set crlf. In mixed_line_ends one CRLF is
// enough to set crlf, while the trailing lone CR is kept. UTF-16 input of either byte order is
// decoded but marked rebuild, bom stays false, and a trailing odd byte is dropped. The explicit
// lengths in the std::string constructors are needed because those literals hold zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    ::testing::Values(
        DecodeCase{"plain", "a = 1\n", "a = 1\n", false, false, false},
        DecodeCase{"bom_and_crlf",
                   "\xEF\xBB\xBF"
                   "a = 1\r\nb = 2\r\n",
                   "a = 1\nb = 2\n", true, true, false},
        DecodeCase{"lone_cr_kept", "a = 1\rb\n", "a = 1\rb\n", false, false, false},
        DecodeCase{"mixed_line_ends", "a\r\nb\nc\r", "a\nb\nc\r", false, true, false},
        DecodeCase{"utf16le_odd_byte",
                   std::string("\xFF\xFE"
                               "a\0=\0\x31\0\n\0Z",
                               11),
                   "a=1\n", false, false, true},
        DecodeCase{"utf16be_crlf", std::string("\xFE\xFF\0a\0\r\0\n", 8), "a\n", false, true, true},
        DecodeCase{"utf16_lone_surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6),
                   "\xEF\xBF\xBD"
                   "A",
                   false, false, true},
        DecodeCase{"invalid_utf8", "a = \"\xC3\x28\"\n", "a = \"\xEF\xBF\xBD(\"\n", false, false,
                   true},
        DecodeCase{"bom_then_invalid", "\xEF\xBB\xBF\xFF", "\xEF\xBF\xBD", true, false, true},
        DecodeCase{"short_bom_prefix", "\xEF\xBB", "\xEF\xBF\xBD\xEF\xBF\xBD", false, false, true},
        DecodeCase{"empty", "", "", false, false, false}),
    [](const auto& info) { return info.param.name; });

// A missing file is not an error: it reads as empty text with no previous bytes. A directory in
// the file's place fails with code io and a message that starts with the fixed prefix checked
// below.
TEST(ReadConfigText, MissingFileIsEmptyAndUnreadableIsAnError) {
  TempDir dir;
  auto missing = read_config_text(dir / "config.toml");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->previous);
  EXPECT_EQ(missing->text, "");

  std::filesystem::create_directory(dir / "adir");
  auto unreadable = read_config_text(dir / "adir");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().code, "io");
  EXPECT_EQ(unreadable.error().message.rfind("读写文件失败：", 0), 0u);
}

// A file the summary treats as ours: the qiro provider is selected, its table holds a loopback
// base_url and a bearer token, and a desktop locale is set. The tests below change one piece of it
// at a time.
const char* kOurs =
    "model_provider = \"qiro\"\nmodel = \"gpt-5\"\nmodel_reasoning_effort = \"xhigh\"\n"
    "[model_providers.qiro]\nbase_url = \"http://127.0.0.1:17861/v1\"\n"
    "experimental_bearer_token = \"sk-abcdefgh1234\"\n[desktop]\nlocaleOverride = \"ZH-tw\"\n";

// The hint is sk-, an ellipsis and the key's last four characters, so sk-abcdefgh1234 gives
// sk-…1234. The locale ZH-tw still counts as Chinese, so the check is not limited to lowercase.
TEST(Summary, OursFile) {
  CodexConfigSummary s = summarize_codex_config(kOurs);
  EXPECT_TRUE(s.exists);
  EXPECT_TRUE(s.ours);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.model_provider, "qiro");
  EXPECT_EQ(s.base_url, "http://127.0.0.1:17861/v1");
  EXPECT_EQ(s.key_hint, "sk-\u20261234");
  EXPECT_EQ(s.model, "gpt-5");
  EXPECT_EQ(s.effort, ReasoningEffort::XHigh);
  EXPECT_TRUE(s.chinese);
}

// An inline provider table reads the same as a [model_providers.qiro] section. The prefix is added
// whatever the key starts with: sk-1 has only four characters, so the hint is sk-… followed by all
// of sk-1.
TEST(Summary, InlineProviderTableReadsTheSame) {
  CodexConfigSummary s = summarize_codex_config(
      "model_provider = 'qiro'\nmodel_providers = { qiro = { base_url = 'https://x/v1', "
      "experimental_bearer_token = 'sk-1' } }\n");
  EXPECT_TRUE(s.ours);
  EXPECT_EQ(s.base_url, "https://x/v1");
  EXPECT_EQ(s.key_hint, "sk-\u2026sk-1");
}

// The provider name must match exactly. With Qiro capitalised the file is not ours, and neither
// base_url nor key_hint is reported, though model_provider still is.
TEST(Summary, NotOurs) {
  std::string other = kOurs;
  other.replace(other.find("\"qiro\""), 6, "\"Qiro\"");
  CodexConfigSummary s = summarize_codex_config(other);
  EXPECT_FALSE(s.ours);
  EXPECT_EQ(s.model_provider, "Qiro");
  EXPECT_FALSE(s.base_url);
  EXPECT_FALSE(s.key_hint);

  // Without the token the file is not ours either.
  CodexConfigSummary no_token = summarize_codex_config(
      "model_provider = 'qiro'\n[model_providers.qiro]\nbase_url = 'https://x/v1'\n");
  EXPECT_FALSE(no_token.ours);
}

// minimal is not an effort value the summary knows, so it reads as no effort rather than as an
// error. A zh locale in either table form marks Chinese, while z and en do not.
TEST(Summary, EffortAndLanguageEdges) {
  EXPECT_EQ(summarize_codex_config("model_reasoning_effort = 'minimal'").effort, std::nullopt);
  EXPECT_EQ(summarize_codex_config("model_reasoning_effort = 'low'").effort, ReasoningEffort::Low);
  EXPECT_FALSE(summarize_codex_config("[desktop]\nlocaleOverride = 'z'").chinese);
  EXPECT_TRUE(summarize_codex_config("desktop = { localeOverride = 'zh' }").chinese);
  EXPECT_FALSE(summarize_codex_config("[desktop]\nlocaleOverride = 'en'").chinese);
}

// A syntax error still counts as an existing file. It carries the parser's non-empty message and
// yields no fields.
TEST(Summary, InvalidTomlCarriesTheParsersMessage) {
  CodexConfigSummary s = summarize_codex_config("model = \n");
  ASSERT_TRUE(s.error);
  EXPECT_FALSE(s.error->empty());
  EXPECT_TRUE(s.exists);
  EXPECT_FALSE(s.ours);
  EXPECT_FALSE(s.model);
}

// Reading from a folder goes through decoding. A BOM and CRLF line ends are accepted without
// error, while a UTF-16 file exists but gets the fixed encoding error and no fields.
TEST(Summary, FromTheCodexHome) {
  TempDir dir;
  CodexConfigSummary missing = read_codex_config_summary(dir.path());
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.error);

  write_bytes(dir / "config.toml", std::string("\xEF\xBB\xBF") + "model = 'm'\r\n");
  CodexConfigSummary bom = read_codex_config_summary(dir.path());
  EXPECT_FALSE(bom.error);
  EXPECT_EQ(bom.model, "m");

  write_bytes(dir / "config.toml", std::string("\xFF\xFEm\0=\0'\0x\0'\0", 12));
  CodexConfigSummary utf16 = read_codex_config_summary(dir.path());
  EXPECT_EQ(utf16.error, "文件的编码不对（不是 UTF-8），Codex 读不了它。");
  EXPECT_TRUE(utf16.exists);
  EXPECT_FALSE(utf16.model);
}

// A base_url and the port local_bridge_port should return for it, or nullopt.
struct PortCase {
  const char* base_url;
  std::optional<std::uint16_t> port;
};

class BridgePort : public ::testing::TestWithParam<PortCase> {};

// The summary is marked ours so that only the URL decides. The first argument is the site address,
// and the last table row shows that the site's own address plus /v1 gives no port.
TEST_P(BridgePort, FromBaseUrl) {
  CodexConfigSummary s;
  s.ours = true;
  s.base_url = GetParam().base_url;
  EXPECT_EQ(local_bridge_port("http://127.0.0.1:3000", s), GetParam().port) << GetParam().base_url;
}

INSTANTIATE_TEST_SUITE_P(Table, BridgePort,
                         ::testing::Values(PortCase{"http://127.0.0.1:17861/v1", 17861},
                                           PortCase{"http://localhost:17862", 17862},
                                           PortCase{"  http://127.0.0.1:17863/v1  ", 17863},
                                           PortCase{"http://127.0.0.1:+17864/v1", 17864},
                                           PortCase{"http://127.0.0.1:65535/v1", 65535},
                                           PortCase{"http://127.0.0.1:0/v1", 0},
                                           PortCase{"http://[::1]:17861/v1", std::nullopt},
                                           PortCase{"https://127.0.0.1:17861/v1", std::nullopt},
                                           PortCase{"HTTP://127.0.0.1:17861/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1:99999/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1:65536/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1:/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1:+/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1:-1/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1:1a/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1/v1", std::nullopt},
                                           PortCase{"http://127.0.0.1:3000/v1", std::nullopt}));

// Unless ours is set no port comes back, even from a valid loopback URL, and a default summary
// gives none either.
TEST(BridgePort, NeedsOurs) {
  CodexConfigSummary s;
  s.base_url = "http://127.0.0.1:17861/v1";
  EXPECT_EQ(local_bridge_port("https://site", s), std::nullopt);
  EXPECT_EQ(local_bridge_port("https://site", CodexConfigSummary{}), std::nullopt);
}

// The token is returned when model_provider names qiro, in section form or dotted-key form.
// Another active provider, or text that does not parse, gives nullopt.
TEST(ConfiguredKey, OnlyForOurProvider) {
  EXPECT_EQ(configured_api_key(kOurs), "sk-abcdefgh1234");
  EXPECT_EQ(configured_api_key("model_provider = 'qiro'\nmodel_providers.qiro."
                               "experimental_bearer_token = 'sk-x'\n"),
            "sk-x");
  EXPECT_EQ(configured_api_key("model_provider = 'other'\nmodel_providers.qiro."
                               "experimental_bearer_token = 'sk-x'\n"),
            std::nullopt);
  EXPECT_EQ(configured_api_key("model_provider = "), std::nullopt);
}

// Invalid TOML gives code config_invalid with a fixed first line, and further text follows that
// line.
TEST(ParseCodexConfig, InvalidTextExplainsTheRebuild) {
  auto r = parse_codex_config("[a\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "config_invalid");
  const std::string head = "现有的 config.toml 格式有误。点“一键配置”会先备份它，再重建一份。\n";
  EXPECT_EQ(r.error().message.rfind(head, 0), 0u);
  EXPECT_GT(r.error().message.size(), head.size());
}

// The parser's message quotes the file. A key holding bidirectional formatting characters would
// reorder the message around it where it is shown: each of its callers gets it without them.
TEST(ParserMessage, QuotesTheFileWithoutBidirectionalFormatting) {
  // The quoted key holds two bidirectional formatting characters and is defined twice, so the text
  // is invalid and all four entry points must fail on it.
  const std::string key = "\"mo\u202Edel\u2066\"";
  const std::string text = "model = \"o3\"\n" + key + " = 1\n" + key + " = 2\n";
  auto syntax = toml_syntax_error(text);
  auto summary = summarize_codex_config(text);
  auto parsed = parse_codex_config(text);
  auto doc = TomlDocument::parse(text);
  ASSERT_TRUE(syntax && summary.error && !parsed.ok() && !doc.ok());
  for (const std::string& message :
       {*syntax, *summary.error, parsed.error().message, doc.error().message}) {
    // Comparing with shown_text checks that nothing is left for it to remove. Finding model"
    // checks that the characters were taken out of the key, while the key itself is still quoted.
    EXPECT_EQ(shown_text(message), message);
    EXPECT_NE(message.find("model\""), std::string::npos) << message;
  }
}

// toml_get_str follows a path through tables, inline ones included, and accepts only a string at
// the end. An integer, a path into an array of tables, or a path that continues past a non-table
// all give nullopt.
TEST(TomlGetStr, OnlyStringsThroughTables) {
  const char* text = "a = { b = 'x' }\nn = 1\n[[arr]]\nk = 'v'\n";
  EXPECT_EQ(toml_get_str(text, {"a", "b"}), "x");
  EXPECT_EQ(toml_get_str(text, {"n"}), std::nullopt);
  EXPECT_EQ(toml_get_str(text, {"arr", "k"}), std::nullopt);
  EXPECT_EQ(toml_get_str(text, {"n", "x"}), std::nullopt);
}

TEST(MaskKey, LastFourCharacters) {
  // The key comes from a file anyone may have edited: its bidirectional formatting characters are
  // dropped before the four are counted, so none is shown and none reorders the mask.
  struct Case {
    std::string key;
    std::string hint;
  } cases[] = {
      {"sk-abcdef123456", "sk-\u20263456"},
      {"abc", "sk-\u2026abc"},
      {"", "sk-\u2026"},
      {"sk-\u00e9\u00e9\u4e2d\u00e9x", "sk-\u2026\u00e9\u4e2d\u00e9x"},
      {"sk-abcdef1234\u202E", "sk-\u20261234"},
      {"sk-abcdef12\u202E34", "sk-\u20261234"},
      {"sk-abcdef\u2067\u200F12\u2069\u061C34", "sk-\u20261234"},
      {"sk-abcdef\u202A1\u202B2\u202C3\u202D4\u2066\u2068\u200E", "sk-\u20261234"},
      {"\u202E\u2066", "sk-\u2026"},
  };
  // Counting is by characters, not bytes: in the fourth case the last four are é, 中, é and x, of
  // differing byte lengths. A key shorter than four is kept whole, an empty key leaves only the
  // prefix, and a key made only of formatting characters masks like an empty one.
  for (const auto& c : cases) EXPECT_EQ(mask_key(c.key), c.hint) << c.key;
}

}  // namespace
}  // namespace qiro
