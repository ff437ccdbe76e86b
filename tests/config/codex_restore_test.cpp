/*
 * Tests the operations that undo or adjust what a one-click apply wrote into a Codex home:
 * switching back to the official config, tidying the model catalog file, and moving the bridge
 * base URL to a new address. The CodexHome fixture puts the app home and the Codex home under a
 * temp dir and points CODEX_HOME at a path that does not exist. Most tests first call apply() to
 * produce a config and baseline owned by the launcher. They then run one operation and check the
 * config text, the catalog file, and the reasons recorded in each backup's meta.json.
 */
#include "config/codex_restore.h"
#include "support/files.h"

#include "base/json.h"
#include "config/codex_edit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace qiro {
namespace {

using test::slurp;
using test::write_bytes;

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

class CodexHome : public ::testing::Test {
 protected:
  // Both homes sit under the temp dir, apart from the path CODEX_HOME names, so the guard checked
  // in GuardRefusesTheRealHome lets these tests write.
  CodexHome() {
    paths.app_home = dir / "app";
    paths.codex_home = dir / "codex";
    paths.sandbox = true;
  }
  fs::path config() const { return paths.codex_home / "config.toml"; }
  fs::path catalog() const { return paths.codex_home / "qiro-model-catalog.json"; }
  fs::path old_catalog() const { return paths.app_home / "model-catalog.json"; }
  // Reads the config from disk on every call, so it always sees the latest write; a missing key
  // gives nullopt.
  std::optional<std::string> get(const TomlPath& p) const {
    return toml_get_str(slurp(config()), p);
  }

  // catalog_path names the catalog inside the Codex home. chinese = true makes apply add
  // desktop.localeOverride = "zh-CN", which later tests expect to survive a switch.
  CodexConfigInput input(std::string base_url = "https://relay.example/v1") const {
    CodexConfigInput in;
    in.base_url = std::move(base_url);
    in.key = "sk-test12345678";
    in.model = "gpt-5-codex";
    in.catalog_path = catalog().string();
    in.chinese = true;
    in.effort = ReasoningEffort::High;
    return in;
  }
  // A failed ASSERT in a void helper only returns from the helper, so a test that calls apply()
  // keeps running after a failure here.
  void apply(const CodexConfigInput& in) {
    auto r = apply_codex_config(paths, in);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Reasons of every backup made so far, sorted (backups of one second have no order).
  std::vector<std::string> backup_reasons() const {
    std::vector<fs::path> dirs;
    // With the error code, a backups folder that does not exist yields an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(paths.app_home / "backups", ec))
      dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    std::vector<std::string> out;
    for (const auto& d : dirs) {
      auto meta = parse_json(slurp(d / "meta.json"));
      // "?" stands for a backup whose meta.json did not parse, so a list comparison fails visibly
      // instead of skipping it.
      out.push_back(meta ? std::string(meta->at("reason").as_string()) : "?");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  // Keeps CODEX_HOME off any real Codex home for the whole test; the guard compares codex_home
  // with this value.
  ScopedEnv codex_env{"CODEX_HOME", "/nonexistent-real-codex-home"};
  Paths paths;
};

using SwitchOfficial = CodexHome;

// The expected text keeps the user's "# mine" comment, puts profile back after approval, and
// appends the launcher's [desktop] locale. It also records two backups, one from apply and one
// from the switch.
TEST_F(SwitchOfficial, PutsBackWhatOneClickReplaced) {
  const std::string original =
      "model_provider = \"openai\"\nmodel = \"o3\" # mine\nprofile = \"work\"\napproval = 1\n\n"
      "[profiles.work]\nmodel = \"o3\"\n";
  write_bytes(config(), original);
  apply(input());
  // Gives the switch a catalog file to delete.
  write_bytes(catalog(), "[]");
  ASSERT_EQ(get({"model_provider"}), "qiro");

  auto r = switch_official_config(paths);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->changed);
  ASSERT_TRUE(r->backup_dir);
  EXPECT_EQ(slurp(config()),
            "model_provider = \"openai\"\nmodel = \"o3\" # mine\napproval = 1\n"
            "profile = \"work\"\n\n[profiles.work]\nmodel = \"o3\"\n\n[desktop]\n"
            "localeOverride = \"zh-CN\"\n");
  EXPECT_FALSE(fs::exists(paths.app_home / "baseline.json"));
  EXPECT_FALSE(fs::exists(catalog()));
  EXPECT_EQ(backup_reasons(), (std::vector<std::string>{"apply", "switch_official"}));

  // Nothing left to undo: a second switch writes nothing.
  auto again = switch_official_config(paths);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->changed);
  EXPECT_FALSE(again->backup_dir);
}

// With baseline.json deleted, the switch can only strip what the launcher writes. The user's
// profile, which apply replaced, is not brought back.
TEST_F(SwitchOfficial, WithoutBaselineTheLauncherKeysGo) {
  write_bytes(config(), "profile = \"p\"\n[model_providers.other]\nname = \"O\"\n");
  apply(input());
  fs::remove(paths.app_home / "baseline.json");
  ASSERT_TRUE(switch_official_config(paths).ok());
  std::string text = slurp(config());
  // "model_provider " ends in a space so that it does not match the model_providers header of the
  // other provider, which must remain.
  for (const char* gone : {"model_provider ", "model =", "review_model", "model_reasoning_effort",
                           "model_catalog_json", "qiro"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in\n" << text;
  }
  EXPECT_EQ(get({"model_providers", "other", "name"}), "O");  // another provider keeps the table
  EXPECT_EQ(get({"profile"}), std::nullopt);                  // not restored without a baseline
}

// A baseline value naming the launcher's own provider is dropped, as is one that is not valid TOML
// ("not toml"). The other recorded values are written back, and the qiro provider table is
// removed.
TEST_F(SwitchOfficial, BaselineNamingOurOwnProviderIsNotRestored) {
  apply(input());
  Baseline b;
  // Baseline values are TOML source text, so string values carry their own quotes.
  b.root = {{"model_provider", "\"qiro\""},
            {"model", "\"o4-mini\""},
            {"review_model", "not toml"},
            {"desktop.localeOverride", "\"en\""}};
  write_bytes(paths.app_home / "baseline.json", write_baseline(b));
  ASSERT_TRUE(switch_official_config(paths).ok());
  EXPECT_EQ(get({"model_provider"}), std::nullopt);
  EXPECT_EQ(get({"model"}), "o4-mini");
  EXPECT_EQ(get({"review_model"}), std::nullopt);
  EXPECT_EQ(get({"desktop", "localeOverride"}), "en");
  EXPECT_EQ(get({"model_providers", "qiro", "base_url"}), std::nullopt);
}

// Naming the qiro provider is not enough for the file to count as the launcher's, so it stays byte
// for byte and changed is false.
TEST_F(SwitchOfficial, AFileThatOnlyNamesTheProviderIsNotOurs) {
  const std::string text = "model_provider = \"qiro\"\nmodel = \"x\"\n";
  write_bytes(config(), text);
  auto r = switch_official_config(paths);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(slurp(config()), text);
}

// A qiro provider table with no model_provider key also fails the ownership check.
TEST_F(SwitchOfficial, ProviderTableWithoutProviderIsLeftAlone) {
  const std::string text = "[model_providers.qiro]\nbase_url = \"https://x/v1\"\n";
  write_bytes(config(), text);
  auto r = switch_official_config(paths);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(slurp(config()), text);
}

// A file that is not the launcher's gets no backup and no write. The catalog is still deleted
// while the config does not name it, and it stays once the config names it.
TEST_F(SwitchOfficial, FileNotOursIsNotWrittenButTheCatalogIsTidied) {
  write_bytes(config(), "model = \"o3\"\n");
  write_bytes(catalog(), "[]");
  auto r = switch_official_config(paths);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->backup_dir);
  EXPECT_FALSE(fs::exists(catalog()));

  write_bytes(config(), "model_catalog_json = \"" + catalog().string() + "\"\n");
  write_bytes(catalog(), "[]");
  ASSERT_TRUE(switch_official_config(paths).ok());
  EXPECT_TRUE(fs::exists(catalog()));
}

TEST_F(SwitchOfficial, EmptyResultIsAnEmptyFile) {
  apply(input());
  ASSERT_TRUE(switch_official_config(paths).ok());
  // Only the language the launcher set stays (nothing recorded it as absent).
  EXPECT_EQ(slurp(config()), "[desktop]\nlocaleOverride = \"zh-CN\"\n");

  CodexConfigInput english = input();
  english.chinese = false;
  // Removing the file lets the second apply start from an absent config rather than the switched
  // one.
  fs::remove(config());
  apply(english);
  ASSERT_TRUE(switch_official_config(paths).ok());
  EXPECT_EQ(slurp(config()), "");
}

// Setting codex_home to the exact CODEX_HOME value makes the operation refuse with code
// sandbox_guard before touching anything.
TEST_F(SwitchOfficial, GuardRefusesTheRealHome) {
  Paths real = paths;
  real.codex_home = "/nonexistent-real-codex-home";
  auto r = switch_official_config(real);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "sandbox_guard");
}

using CatalogTidy = CodexHome;

// The config already names the catalog in the Codex home and that file exists, so neither flag is
// set and no backup is made.
TEST_F(CatalogTidy, NothingToDo) {
  apply(input());
  write_bytes(catalog(), "[]");
  std::string before = slurp(config());
  CatalogTidyOutcome out = move_model_catalog_files(paths);
  EXPECT_FALSE(out.moved);
  EXPECT_FALSE(out.dropped);
  EXPECT_EQ(slurp(config()), before);
  EXPECT_EQ(backup_reasons(), std::vector<std::string>{});
}

// Apply named the old app-home catalog. The tidy moves that file into the Codex home, repoints
// model_catalog_json, backs up with reason move_catalog, and logs a notice to launcher.log.
TEST_F(CatalogTidy, MovesTheOldCatalogIntoTheCodexHome) {
  CodexConfigInput in = input();
  in.catalog_path = old_catalog().string();
  write_bytes(old_catalog(), "[\"models\"]");
  apply(in);
  CatalogTidyOutcome out = move_model_catalog_files(paths);
  EXPECT_TRUE(out.moved);
  EXPECT_FALSE(out.dropped);
  EXPECT_FALSE(fs::exists(old_catalog()));
  EXPECT_EQ(slurp(catalog()), "[\"models\"]");
  EXPECT_EQ(get({"model_catalog_json"}), catalog().string());
  EXPECT_EQ(backup_reasons(), std::vector<std::string>{"move_catalog"});
  EXPECT_NE(slurp(paths.app_home / "logs" / "launcher.log")
                .find("模型列表文件已从软件的数据文件夹搬到 Codex 的配置文件夹"),
            std::string::npos);
}

// An old catalog the config does not name stays where it is. It also stays when the naming config
// is not the launcher's.
TEST_F(CatalogTidy, OldCatalogNotNamedStays) {
  write_bytes(old_catalog(), "[]");
  apply(input());
  write_bytes(catalog(), "[]");
  CatalogTidyOutcome out = move_model_catalog_files(paths);
  EXPECT_FALSE(out.moved);
  EXPECT_TRUE(fs::exists(old_catalog()));

  // Named, but by a file that is not ours.
  write_bytes(config(), "model_catalog_json = \"" + old_catalog().string() + "\"\n");
  EXPECT_FALSE(move_model_catalog_files(paths).moved);
  EXPECT_TRUE(fs::exists(old_catalog()));
}

// The catalog file was never written, so the tidy removes only model_catalog_json and keeps model.
// The edit is backed up as drop_missing_catalog.
TEST_F(CatalogTidy, DropsACatalogThatIsGone) {
  apply(input());
  ASSERT_FALSE(fs::exists(catalog()));
  CatalogTidyOutcome out = move_model_catalog_files(paths);
  EXPECT_TRUE(out.dropped);
  EXPECT_EQ(get({"model_catalog_json"}), std::nullopt);
  EXPECT_EQ(get({"model"}), "gpt-5-codex");
  EXPECT_EQ(backup_reasons(), std::vector<std::string>{"drop_missing_catalog"});
}

TEST_F(CatalogTidy, LeavesNonUtf8AndGuardedHomesAlone) {
  apply(input());
  // A single invalid UTF-8 byte in a comment is enough for the tidy to leave the file untouched.
  std::string bytes = slurp(config()) + "# \xFF\n";
  write_bytes(config(), bytes);
  EXPECT_FALSE(move_model_catalog_files(paths).dropped);
  EXPECT_EQ(slurp(config()), bytes);

  // Re-applying rewrites the non-UTF-8 file, so the second half starts from a valid config.
  apply(input());
  std::string good = slurp(config());
  // With CODEX_HOME now naming the test's own Codex home, the guard treats it as the real one and
  // the tidy changes nothing.
  ScopedEnv real{"CODEX_HOME", paths.codex_home.c_str()};
  EXPECT_FALSE(move_model_catalog_files(paths).dropped);
  EXPECT_EQ(slurp(config()), good);
}

using Repoint = CodexHome;

// The repoint must change only the port. The expected text replaces the first "17861" in the old
// bytes, so the rest of the file must match byte for byte.
TEST_F(Repoint, MovesOurProviderToTheNewPort) {
  apply(input("http://127.0.0.1:17861/v1"));
  std::string before = slurp(config());
  // On success the result holds true when the config was rewritten.
  auto r = repoint_bridge_base_url(paths, "http://127.0.0.1:17861/v1", "http://127.0.0.1:40000/v1");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(*r);
  std::string after = slurp(config());
  std::string expected = before;
  expected.replace(expected.find("17861"), 5, "40000");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(backup_reasons(), std::vector<std::string>{"repoint_base_url"});
}

// These cases all return false without writing: an old URL that differs from the one in the file,
// old and new URLs that are the same, and a config that is not the launcher's. An old URL that
// does not parse ("x") is an error.
TEST_F(Repoint, LeavesAHandEditedOrUnchangedAddressAlone) {
  apply(input("http://127.0.0.1:17861/v1"));
  std::string before = slurp(config());
  auto changed_by_hand =
      repoint_bridge_base_url(paths, "http://127.0.0.1:17000/v1", "http://127.0.0.1:40000/v1");
  ASSERT_TRUE(changed_by_hand.ok());
  EXPECT_FALSE(*changed_by_hand);
  auto same =
      repoint_bridge_base_url(paths, "http://127.0.0.1:17861/v1", "http://127.0.0.1:17861/v1");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(*same);
  EXPECT_EQ(slurp(config()), before);

  write_bytes(config(), "model = 'x'\n");
  auto not_ours =
      repoint_bridge_base_url(paths, "http://127.0.0.1:17861/v1", "http://127.0.0.1:40000/v1");
  ASSERT_TRUE(not_ours.ok());
  EXPECT_FALSE(*not_ours);

  auto bad_url = repoint_bridge_base_url(paths, "x", "http://10.0.0.1:1/v1");
  EXPECT_FALSE(bad_url.ok());
}

}  // namespace
}  // namespace qiro
