/*
 * Checks the config writer. validate_base_url normalises or rejects the endpoint.
 * edit_codex_config checks its input, then merges the settings into existing TOML text. A baseline
 * records the raw values a first apply replaced. apply_codex_config ties reading, editing, backup,
 * baseline and writing together on disk under a sandbox. Input is checked before the existing text
 * is parsed, golden fixtures pin the exact output, and a second edit must change nothing.
 */
#include "config/codex_edit.h"
#include "support/files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qiro {
namespace {

using test::slurp;
using test::write_bytes;

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Input the edit accepts even though the URL ends in a slash and the key is padded with spaces.
// Most tests and all golden files use it unchanged.
CodexConfigInput sample_input() {
  CodexConfigInput in;
  in.base_url = "https://relay.example/v1/";
  in.key = " sk-test12345678 ";
  in.model = "gpt-5-codex";
  in.catalog_path = "/home/u/.codex/qiro-model-catalog.json";
  in.chinese = true;
  in.effort = ReasoningEffort::XHigh;
  return in;
}

// One validate_base_url row; ok chooses whether expected is compared with the value or with the
// error message.
struct UrlCase {
  const char* input;
  const char* expected;  // normalised URL, or the error message
  bool ok;
};

class BaseUrl : public ::testing::TestWithParam<UrlCase> {};

// A failing case prints the value that came back and a passing case prints the error, so a wrong
// row shows what was actually returned.
TEST_P(BaseUrl, Validates) {
  const auto& c = GetParam();
  auto r = validate_base_url(c.input);
  if (c.ok) {
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message;
    EXPECT_EQ(r.value(), c.expected);
  } else {
    ASSERT_FALSE(r.ok()) << c.input << " gave " << r.value();
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, c.expected) << c.input;
  }
}

constexpr const char* kNotUrl = "接口地址不是完整的网址。";
constexpr const char* kExtras = "接口地址里不能带账号、密码或参数。";
constexpr const char* kHttps = "接口地址必须使用 https。";
constexpr const char* kV1 = "接口地址应以 /v1 结尾。";

INSTANTIATE_TEST_SUITE_P(
    Table, BaseUrl,
    ::testing::Values(UrlCase{"https://relay.example/v1", "https://relay.example/v1", true},
                      UrlCase{" https://relay.example/v1/// ", "https://relay.example/v1", true},
                      UrlCase{"https://relay.example", "https://relay.example/v1", true},
                      UrlCase{"https://relay.example:443/v1", "https://relay.example/v1", true},
                      UrlCase{"https://Relay.Example:8443/x/v1", "https://relay.example:8443/x/v1",
                              true},
                      UrlCase{"http://127.0.0.1:17861/v1", "http://127.0.0.1:17861/v1", true},
                      UrlCase{"http://localhost/v1", "http://localhost/v1", true},
                      UrlCase{"http://[::1]:9/v1", "http://[::1]:9/v1", true},
                      UrlCase{"http://10.0.0.1:17861/v1", kHttps, false},
                      UrlCase{"ftp://relay.example/v1", kNotUrl, false},
                      UrlCase{"relay.example/v1", kNotUrl, false},
                      UrlCase{"https:///v1", kNotUrl, false},
                      UrlCase{"https://relay.example:99999/v1", kNotUrl, false},
                      UrlCase{"https://u:p@relay.example/v1", kExtras, false},
                      UrlCase{"https://relay.example/v1?x=1", kExtras, false},
                      UrlCase{"https://relay.example/v1#f", kExtras, false},
                      UrlCase{"https://relay.example/api", kV1, false},
                      UrlCase{"https://relay.example/v10", kV1, false}));

// Each tweak breaks one field of a valid input while the existing text is invalid TOML. Getting
// invalid_input rather than config_invalid therefore shows input checks run first. Limits from the
// rows: sk- with 200 more characters passes, 201 fails, and sk-1234567 is too short while
// sk-12345678 passes. A dot or a pk- prefix fails. A model of 120 characters passes and 121 fails,
// and spaces, é or blanks fail. The catalog path must be absolute, non-empty and without a
// newline.
TEST(EditCodexConfig, InputChecksComeFirst) {
  struct Case {
    void (*tweak)(CodexConfigInput&);
    const char* message;
  };
  const Case cases[] = {
      {[](CodexConfigInput& i) { i.key = "sk-1234567"; }, "密钥格式不对。"},
      {[](CodexConfigInput& i) { i.key = "sk-1234.5678"; }, "密钥格式不对。"},
      {[](CodexConfigInput& i) { i.key = "pk-12345678"; }, "密钥格式不对。"},
      {[](CodexConfigInput& i) { i.key = "sk-" + std::string(201, 'a'); }, "密钥格式不对。"},
      {[](CodexConfigInput& i) { i.model = std::string(121, 'm'); }, "模型名称不对。"},
      {[](CodexConfigInput& i) { i.model = "gpt 5"; }, "模型名称不对。"},
      {[](CodexConfigInput& i) { i.model = "gpt-\u00e9"; }, "模型名称不对。"},
      {[](CodexConfigInput& i) { i.model = "  "; }, "模型名称不对。"},
      {[](CodexConfigInput& i) { i.catalog_path = "relative.json"; }, "模型列表文件的位置不对。"},
      {[](CodexConfigInput& i) { i.catalog_path = "/a\nb"; }, "模型列表文件的位置不对。"},
      {[](CodexConfigInput& i) { i.catalog_path = ""; }, "模型列表文件的位置不对。"},
  };
  for (const auto& c : cases) {
    CodexConfigInput in = sample_input();
    c.tweak(in);
    auto r = edit_codex_config("not [valid toml", in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, c.message);
  }
  CodexConfigInput edge = sample_input();
  edge.key = "sk-" + std::string(200, 'a');
  edge.model = std::string(120, 'm');
  EXPECT_TRUE(edit_codex_config("", edge).ok());
  edge.key = "sk-12345678";
  edge.model = "a._:/+-Z9";
  EXPECT_TRUE(edit_codex_config("", edge).ok());
}

// Each fixture in tests/golden/config/*.in.toml edited with sample_input() gives *.out.toml.
TEST(EditCodexConfig, GoldenFiles) {
  // Fixtures are found by their eight-character .in.toml suffix. With QIRO_UPDATE_GOLDEN set, each
  // .out.toml is rewritten from the current output before the comparison, which then passes for
  // that run.
  fs::path dir = fs::path(QIRO_TEST_DATA_DIR) / "golden" / "config";
  bool update = std::getenv("QIRO_UPDATE_GOLDEN") != nullptr;
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, ".in.toml") != 0) continue;
    ++seen;
    fs::path out = dir / (name.substr(0, name.size() - 8) + ".out.toml");
    auto r = edit_codex_config(slurp(e.path()), sample_input());
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message;
    if (update) write_bytes(out, r.value());
    EXPECT_EQ(r.value(), slurp(out)) << name;
    // A second edit of the result changes nothing.
    EXPECT_EQ(edit_codex_config(r.value(), sample_input()).value(), r.value()) << name;
  }
  // At least five fixtures must be found, so an empty or wrong data folder cannot pass unnoticed.
  EXPECT_GE(seen, 5);
}

// A model_providers or desktop key that is not a table, or an array of tables named
// model_providers, is refused with config_invalid and a message naming the key, rather than being
// overwritten.
TEST(EditCodexConfig, ProvidersThatAreNotATable) {
  auto r = edit_codex_config("model_providers = \"x\"\n", sample_input());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "config_invalid");
  EXPECT_EQ(r.error().message, "config.toml 里 model_providers 的写法无法识别，请先修好它。");

  auto d = edit_codex_config("desktop = 1\n", sample_input());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message, "config.toml 里 desktop 的写法无法识别，请先修好它。");

  auto arr = edit_codex_config("[[model_providers]]\nname = 'x'\n", sample_input());
  ASSERT_FALSE(arr.ok());
  EXPECT_EQ(arr.error().code, "config_invalid");
}

// With chinese off, a zh-CN locale is removed. The desktop table goes with it when nothing else is
// in it, stays when another key is there, and a zh-TW locale is left alone. A catalog_path of
// nullopt leaves model_catalog_json as it was.
TEST(EditCodexConfig, ChineseOffRemovesOnlyOurLocale) {
  CodexConfigInput in = sample_input();
  in.chinese = false;
  in.catalog_path.reset();
  std::string ours = edit_codex_config("", sample_input()).value();
  std::string off = edit_codex_config(ours, in).value();
  EXPECT_EQ(off.find("desktop"), std::string::npos) << off;
  EXPECT_NE(off.find("model_catalog_json"), std::string::npos);  // left as it was

  std::string kept =
      edit_codex_config("[desktop]\nlocaleOverride = \"zh-CN\"\ntheme = 1\n", in).value();
  EXPECT_NE(kept.find("[desktop]\ntheme = 1\n"), std::string::npos) << kept;
  std::string other = edit_codex_config("[desktop]\nlocaleOverride = \"zh-TW\"\n", in).value();
  EXPECT_NE(other.find("localeOverride = \"zh-TW\""), std::string::npos);
}

// Root keys come out sorted and an absent key is written as null, each value being the raw TOML
// text it had. Reading the file back gives an equal Baseline.
TEST(Baseline, TextRoundTripAndStrictReading) {
  TempDir dir;
  Baseline b;
  b.saved_at = 1700000000;
  b.root = {{"model", "\"o3\""}, {"profile", std::nullopt}, {"desktop.localeOverride", "'en'"}};
  std::string text = write_baseline(b);
  EXPECT_EQ(text,
            "{\n  \"schema\": 1,\n  \"saved_at\": 1700000000,\n  \"root\": {\n"
            "    \"desktop.localeOverride\": \"'en'\",\n    \"model\": \"\\\"o3\\\"\",\n"
            "    \"profile\": null\n  }\n}");
  write_bytes(dir / "baseline.json", text);
  EXPECT_EQ(read_baseline(dir.path()), b);

  // A three-item JSON array is also accepted, read as schema, saved_at and root in that order, so
  // saved_at here is 5.
  write_bytes(dir / "baseline.json", "[1, 5, {\"model\": null}]");
  ASSERT_TRUE(read_baseline(dir.path()));
  EXPECT_EQ(read_baseline(dir.path())->saved_at, 5u);

  // Rejected: another schema, a missing saved_at, a root value that is neither a string nor null,
  // trailing text, a two-item array, and non-JSON. A missing file also gives nothing.
  for (const char* bad : {"{\"schema\":2,\"saved_at\":1,\"root\":{}}", "{\"schema\":1,\"root\":{}}",
                          "{\"schema\":1,\"saved_at\":1,\"root\":{\"m\":1}}",
                          "{\"schema\":1,\"saved_at\":1,\"root\":{}} x", "[1, 2]", "nope"}) {
    write_bytes(dir / "baseline.json", bad);
    EXPECT_FALSE(read_baseline(dir.path())) << bad;
  }
  fs::remove(dir / "baseline.json");
  EXPECT_FALSE(read_baseline(dir.path()));
}

// Values keep their raw source text without the trailing comment, inline tables included. A key
// that is a section such as review_model, or that is absent, is recorded as null. With a desktop
// table there are eight entries; without one the locale key is left out.
TEST(Baseline, RecordsPlainValuesOnly) {
  auto doc = TomlDocument::parse(
                 "model = \"o3\" # c\nprofile = { a = 1 }\nmodel_catalog_json = 'x'\n"
                 "[review_model]\nk = 1\n[desktop]\nlocaleOverride = \"en\"\n")
                 .value();
  auto root = baseline_root(doc);
  EXPECT_EQ(root.at("model"), "\"o3\"");
  EXPECT_EQ(root.at("profile"), "{ a = 1 }");
  EXPECT_EQ(root.at("review_model"), std::nullopt);
  EXPECT_EQ(root.at("model_provider"), std::nullopt);
  EXPECT_EQ(root.at("model_catalog_json"), "'x'");
  EXPECT_EQ(root.at("desktop.localeOverride"), "\"en\"");
  EXPECT_EQ(root.size(), 8u);
  auto no_desktop = baseline_root(TomlDocument::parse("").value());
  EXPECT_EQ(no_desktop.count("desktop.localeOverride"), 0u);
}

// Each test uses a temporary app home and codex home marked as a sandbox. CODEX_HOME points at a
// path that does not exist, and the guard test uses that path as a codex home that must not be
// written.
class Apply : public ::testing::Test {
 protected:
  Apply() {
    paths.app_home = dir / "app";
    paths.codex_home = dir / "codex";
    paths.sandbox = true;
  }
  fs::path config() const { return paths.codex_home / "config.toml"; }
  fs::path baseline() const { return paths.app_home / "baseline.json"; }

  TempDir dir;
  ScopedEnv codex_env{"CODEX_HOME", "/nonexistent-real-codex-home"};
  Paths paths;
};

// The first apply backs up the file and records what it replaced. The second finds nothing to
// change and leaves the baseline bytes as they were, so the baseline is written only once.
TEST_F(Apply, RecordsTheBaselineOnceAndSecondRunChangesNothing) {
  write_bytes(config(), "model = \"o3\"\nprofile = \"p\"\n");
  auto first = apply_codex_config(paths, sample_input());
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(first->changed);
  ASSERT_TRUE(first->backup_dir);
  auto b = read_baseline(paths.app_home);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->root.at("model"), "\"o3\"");
  EXPECT_EQ(b->root.at("profile"), "\"p\"");
  std::string baseline_bytes = slurp(baseline());

  auto second = apply_codex_config(paths, sample_input());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->changed);
  EXPECT_EQ(slurp(baseline()), baseline_bytes);
}

// An unparseable file is copied to the backup folder and replaced by the result of editing empty
// text. Every baseline value is null because nothing could be read from it.
TEST_F(Apply, BrokenFileIsRebuiltWithABackup) {
  write_bytes(config(), "this is [not toml\n");
  auto r = apply_codex_config(paths, sample_input());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->rebuilt);
  ASSERT_TRUE(r->backup_dir);
  EXPECT_EQ(slurp(*r->backup_dir / "config.toml"), "this is [not toml\n");
  EXPECT_EQ(slurp(config()), edit_codex_config("", sample_input()).value());
  auto b = read_baseline(paths.app_home);
  ASSERT_TRUE(b);
  for (const auto& [k, v] : b->root) EXPECT_FALSE(v) << k;
}

// A string model_providers, which edit_codex_config refuses with config_invalid, makes apply
// rebuild the file rather than fail.
TEST_F(Apply, StringProvidersLeadToARebuild) {
  write_bytes(config(), "model_providers = \"x\"\n");
  auto r = apply_codex_config(paths, sample_input());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->rebuilt);
}

// A later rebuild keeps the baseline recorded by the first valid run instead of replacing it with
// nulls.
TEST_F(Apply, RebuildKeepsAnEarlierValidBaseline) {
  write_bytes(config(), "model = \"o3\"\n");
  ASSERT_TRUE(apply_codex_config(paths, sample_input()).ok());
  std::string recorded = slurp(baseline());
  write_bytes(config(), "broken = \n");
  auto r = apply_codex_config(paths, sample_input());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->rebuilt);
  EXPECT_EQ(slurp(baseline()), recorded);
}

// An invalid key fails before anything is written, even though this broken file would otherwise be
// rebuilt. A codex home equal to the CODEX_HOME value fails with sandbox_guard.
TEST_F(Apply, InputErrorsAndGuardWriteNothing) {
  write_bytes(config(), "broken = \n");
  CodexConfigInput bad = sample_input();
  bad.key = "nope";
  auto r = apply_codex_config(paths, bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_FALSE(fs::exists(baseline()));
  EXPECT_EQ(slurp(config()), "broken = \n");

  Paths real = paths;
  real.codex_home = "/nonexistent-real-codex-home";
  auto guarded = apply_codex_config(real, sample_input());
  ASSERT_FALSE(guarded.ok());
  EXPECT_EQ(guarded.error().code, "sandbox_guard");
}

// With no file there is nothing to back up or rebuild. The baseline holds seven keys: the eight of
// a file with a desktop table, minus the locale key.
TEST_F(Apply, NewFileHasNoBackupAndAnAllNullBaseline) {
  auto r = apply_codex_config(paths, sample_input());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->backup_dir);
  EXPECT_FALSE(r->rebuilt);
  auto b = read_baseline(paths.app_home);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->root.size(), 7u);
}

}  // namespace
}  // namespace qiro
