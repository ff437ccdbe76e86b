/*
 * Checks how build_model_catalog merges an engine's JSON model list with a list of offered ids
 * into one compact catalog, and how write_model_catalog writes that catalog into the Codex home
 * folder. Offered ids come first, in the order given. Each takes the engine entry with its slug,
 * or else a tier template ranked by entry_version, or else a built entry. Engine models that were
 * not offered follow, hidden. models_of and find_slug parse the output back and look entries up by
 * slug.
 */
#include "provision/model_catalog.h"

#include "base/fs.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// An engine list shaped like the real one: entries with many members the catalog must keep.
constexpr const char* kEngine = R"({"models":[
  {"slug":"gpt-5-sol","display_name":"GPT-5-Sol","description":"engine sol","visibility":"list","priority":1,"shell_type":"local"},
  {"slug":"gpt-5.1-sol-preview","display_name":"GPT-5.1-Sol-Preview","description":"engine preview","visibility":"list","priority":2},
  {"slug":"gpt-5.2-sol-old","description":"hidden one","visibility":"hide","priority":9},
  {"slug":"gpt-5","display_name":"GPT-5","description":"engine gpt-5","visibility":"list","upgrade":{"x":1}},
  {"slug":"codex-mini","description":"not offered","visibility":"list"}
]})";

json::array models_of(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v && v->is_object());
  return v->at("models").as_array();
}

// Linear scan returning the first entry with that slug, or nullptr; the pointer points into models
// and is valid only while that array lives.
const json::object* find_slug(const json::array& models, std::string_view slug) {
  for (const auto& m : models) {
    if (m.as_object().at("slug").as_string() == slug) return &m.as_object();
  }
  return nullptr;
}

// Five offered ids against the five-entry engine list give nine entries: the five offered ones,
// then the four engine slugs not offered; gpt-5 was offered, so it is not repeated among them.
TEST(ModelCatalog, EngineEntriesTemplatesAndBuiltEntries) {
  auto text = build_model_catalog(
      kEngine, {"gpt-5", "gpt-5.1-sol", "claude-sonnet-4-5", "gemini-2.5-pro", "deepseek-v3"});
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text->find('\n'), std::string::npos);  // compact
  auto models = models_of(*text);
  ASSERT_EQ(models.size(), 9u);

  // A known id keeps the engine's entry, with only the four members set; order kept.
  const auto& known = models[0].as_object();
  // The engine's gpt-5 had "upgrade":{"x":1} and no priority. Upgrade becomes null, priority is
  // the 1-based position (index 0 gives 1) and availability_nux is added. Members already present
  // keep their places; new ones go at the end.
  EXPECT_EQ(to_json(known),
            R"({"slug":"gpt-5","display_name":"GPT-5","description":"engine gpt-5",)"
            R"("visibility":"list","upgrade":null,"priority":1,"availability_nux":null})");

  // An unknown OpenAI tier model copies the listed entry of its tier with the highest version.
  const auto& tiered = models[1].as_object();
  // gpt-5.1-sol has tier word sol. The listed sol entries are gpt-5-sol (5.0) and
  // gpt-5.1-sol-preview (5.1); gpt-5.2-sol-old is hidden, so it is no candidate. The 5.1 entry is
  // copied under the new slug, with a display name made from that slug.
  EXPECT_EQ(tiered.at("slug"), "gpt-5.1-sol");
  EXPECT_EQ(tiered.at("display_name"), "GPT-5.1-Sol");
  EXPECT_EQ(tiered.at("description"), "engine preview");
  // Index 1 gives priority 2.
  EXPECT_EQ(tiered.at("priority"), 2);

  const auto& claude = models[2].as_object();
  // With no engine entry and no tier, the id gets built_catalog_entry unchanged, plus the same
  // three members set on engine entries; index 2 gives priority 3.
  EXPECT_EQ(claude, [] {
    auto e = built_catalog_entry("claude-sonnet-4-5");
    e["priority"] = 3;
    e["upgrade"] = nullptr;
    e["availability_nux"] = nullptr;
    return e;
  }());
  EXPECT_EQ(claude.at("context_window"), 200000);
  // The fixed instructions text is pinned at 520 characters, so any change to it shows here.
  EXPECT_EQ(claude.at("base_instructions").as_string().size(), 520u);
  // Built entries carry per-model limits; deepseek-v3 at index 4 also gets priority 5.
  EXPECT_EQ(models[3].as_object().at("context_window"), 1000000);
  EXPECT_EQ(models[4].as_object().at("max_context_window"), 128000);
  EXPECT_EQ(models[4].as_object().at("priority"), 5);

  // Engine models not offered follow, hidden, otherwise unchanged.
  std::vector<std::string> hidden;
  // Indices 5 to 8 hold the entries that were not offered, in engine order; visibility becomes
  // hide even for entries the engine listed.
  for (std::size_t i = 5; i < models.size(); ++i) {
    const auto& m = models[i].as_object();
    EXPECT_EQ(m.at("visibility"), "hide");
    hidden.emplace_back(m.at("slug").as_string());
  }
  EXPECT_EQ(hidden, (std::vector<std::string>{"gpt-5-sol", "gpt-5.1-sol-preview", "gpt-5.2-sol-old",
                                              "codex-mini"}));
  // Hidden entries are not renumbered: gpt-5-sol keeps the engine's priority 1, the same number
  // gpt-5 now has.
  EXPECT_EQ(find_slug(models, "gpt-5-sol")->at("priority"), 1);
}

// When the id's tier gives no template, the builder falls back to the first listed engine entry,
// and failing that to the first entry of any visibility; the display name still comes from the id.
TEST(ModelCatalog, TemplateFallbacks) {
  // No tier word: the first listed engine entry.
  auto models = models_of(build_model_catalog(kEngine, {"gpt-4.1"}).value());
  // gpt-4.1 has no tier word, so the first listed entry, gpt-5-sol, supplies the description.
  EXPECT_EQ(models[0].as_object().at("description"), "engine sol");
  EXPECT_EQ(models[0].as_object().at("display_name"), "GPT-4.1");
  // Nothing listed: the first entry.
  models = models_of(
      build_model_catalog(R"({"models":[{"slug":"a","visibility":"hide","description":"d"}]})",
                          {"o3-pro"})
          .value());
  // The only entry is hidden yet still serves as the template; o3-pro becomes O3-Pro.
  EXPECT_EQ(models[0].as_object().at("description"), "d");
  EXPECT_EQ(models[0].as_object().at("display_name"), "O3-Pro");
}

// Each offered model takes the first engine entry of its slug, else its tier's template, for a
// list of models of several tiers, some sharing a tier.
TEST(ModelCatalog, EntriesBySlugAndTemplatesByTier) {
  // Two gpt-5 entries and two sol entries decide which entry wins: the first one by slug, and the
  // highest version within a tier.
  constexpr const char* kEngineWithTiers = R"({"models":[
    {"slug":"gpt-5","description":"first gpt-5","visibility":"list"},
    {"slug":"gpt-5-sol","description":"sol 5","visibility":"list"},
    {"slug":"gpt-5","description":"second gpt-5","visibility":"list"},
    {"slug":"gpt-5.1-terra","description":"terra 5.1","visibility":"list"},
    {"slug":"gpt-5.4-sol","description":"sol 5.4","visibility":"list"}
  ]})";
  struct Case {
    const char* id;
    const char* description;
  } cases[] = {
      {"gpt-5", "first gpt-5"}, {"gpt-6-sol", "sol 5.4"},      {"gpt-7-terra", "terra 5.1"},
      {"gpt-9-sol", "sol 5.4"}, {"gpt-4.1", "first gpt-5"},    {"gpt-8-luna", "first gpt-5"},
      {"gpt-5-sol", "sol 5"},   {"claude-sonnet-4-5", "Qiro"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.emplace_back(c.id);
  // Offered ids lead the output, so models[i] lines up with cases[i].
  auto models = models_of(build_model_catalog(kEngineWithTiers, ids).value());
  ASSERT_GE(models.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& m = models[i].as_object();
    EXPECT_EQ(m.at("slug"), cases[i].id);
    EXPECT_EQ(m.at("description"), cases[i].description) << cases[i].id;
  }
}

TEST(ModelCatalog, EntryVersion) {
  auto version = [](const char* slug) { return entry_version(json::object{{"slug", slug}}); };
  EXPECT_EQ(version("gpt-5.1-sol"), std::make_pair(std::uint64_t(5), std::uint64_t(1)));
  EXPECT_EQ(version("gpt-5-sol"), std::make_pair(std::uint64_t(5), std::uint64_t(0)));
  EXPECT_EQ(version("o3"), std::make_pair(std::uint64_t(3), std::uint64_t(0)));
  // A lone dot is no number; the first run found is 4.10, and the third part, 2, is dropped.
  EXPECT_EQ(version("gpt-.-4.10.2"), std::make_pair(std::uint64_t(4), std::uint64_t(10)));
  // No digits, or a slug that is not a string, gives no version, so such an entry cannot be ranked
  // within a tier.
  EXPECT_FALSE(version("sol"));
  EXPECT_FALSE(entry_version(json::object{{"slug", 5}}));
}

// Every shape the builder cannot use maps to the same unsupported error: empty text, text before
// the JSON, a top-level array, models not an array or empty, an entry without a usable slug, and
// an entry that is not an object.
TEST(ModelCatalog, UnusableEngineLists) {
  const char* bad[] = {"",
                       "Codex 1.0\n{}",
                       "[]",
                       R"({"models":{}})",
                       R"({"models":[]})",
                       R"({"models":[{"slug":""}]})",
                       R"({"models":[{"name":"x"}]})",
                       R"({"models":[{"slug":"a"},5]})"};
  for (const char* text : bad) {
    EXPECT_EQ(build_model_catalog(text, {"gpt-5"}).error(),
              app_error("unsupported", "官方内核导出的模型信息格式和预期不一致。"))
        << text;
  }
}

// write_model_catalog takes the engine text, the home paths, the key's models, the chosen model
// and a flag. It returns the path of the file it wrote, or a falsy value when it wrote nothing.
TEST(ModelCatalog, WriteChoosesTheListedModels) {
  test::TempDir dir;
  const std::vector<std::string> key_models{"gpt-5", "claude-sonnet-4-5", "text-embedding-3"};
  // Reads the written file back and keeps only the listed slugs, in file order.
  auto ids_in_file = [&] {
    std::vector<std::string> out;
    for (const auto& m : models_of(read_file(dir / "qiro-model-catalog.json").value())) {
      if (m.as_object().at("visibility") == "list")
        out.emplace_back(m.as_object().at("slug").as_string());
    }
    return out;
  };

  auto path = write_model_catalog(std::string(kEngine), test::codex_home_paths(dir.path()),
                                  key_models, "gpt-5", false);
  EXPECT_EQ(path, (dir / "qiro-model-catalog.json").string());
  // With the flag off, only gpt-5 is listed; claude-sonnet-4-5 and text-embedding-3 from the key's
  // models are not.
  EXPECT_EQ(ids_in_file(), std::vector<std::string>{"gpt-5"});

  ASSERT_TRUE(write_model_catalog(std::string(kEngine), test::codex_home_paths(dir.path()),
                                  key_models, "claude-sonnet-4-5", true));
  // With the flag on and claude-sonnet-4-5 chosen, both it and gpt-5 are listed, each exactly
  // once.
  auto with_claude = ids_in_file();
  EXPECT_EQ(std::count(with_claude.begin(), with_claude.end(), "claude-sonnet-4-5"), 1);
  EXPECT_EQ(std::count(with_claude.begin(), with_claude.end(), "gpt-5"), 1);

  // A chosen model the choices leave out goes first.
  ASSERT_TRUE(write_model_catalog(std::string(kEngine), test::codex_home_paths(dir.path()),
                                  key_models, "my-model", false));
  // my-model is not among the key's models, yet it is listed, and ahead of gpt-5.
  EXPECT_EQ(ids_in_file(), (std::vector<std::string>{"my-model", "gpt-5"}));

  // No engine list, or an unusable one: nothing written, the earlier file stays.
  auto before = read_file(dir / "qiro-model-catalog.json").value();
  EXPECT_FALSE(write_model_catalog(std::nullopt, test::codex_home_paths(dir.path()), key_models,
                                   "gpt-5", false));
  EXPECT_FALSE(write_model_catalog(std::string(""), test::codex_home_paths(dir.path()), key_models,
                                   "gpt-5", false));
  EXPECT_FALSE(write_model_catalog(std::string("{"), test::codex_home_paths(dir.path()), key_models,
                                   "gpt-5", false));
  // Compared byte for byte with the text read before the three failed calls.
  EXPECT_EQ(read_file(dir / "qiro-model-catalog.json").value(), before);

  test::TempDir empty;
  EXPECT_FALSE(write_model_catalog(std::nullopt, test::codex_home_paths(empty.path()), key_models,
                                   "gpt-5", false));
  // With no engine text and no earlier file, no file is created at all.
  EXPECT_FALSE(fs::exists(empty / "qiro-model-catalog.json"));
}

}  // namespace
}  // namespace qiro
