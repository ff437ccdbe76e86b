/*
 * Tests key_editor_models, which turns a site's model ids into the key editor's list, and the JSON
 * form of that list.
 */
#include "provision/key_editor_models.h"

#include "base/json.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

std::vector<std::string> ids_of(const std::vector<KeyEditorModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

TEST(KeyEditorModels, BlankIdsLeftOutOthersKept) {
  // Empty and whitespace-only ids are dropped; the other two stay.
  auto models = key_editor_models({"", " \t", "gpt-image-1", "gpt-5"});
  auto ids = ids_of(models);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "gpt-image-1"), ids.end());
}

TEST(KeyEditorModels, LauncherOrderWithTiesInSiteOrder) {
  // "gpt-5" sorts before "gpt-5-mini" whatever the input order, and equal entries keep their input
  // order.
  EXPECT_EQ(ids_of(key_editor_models({"gpt-5-mini", "gpt-5"})),
            (std::vector<std::string>{"gpt-5", "gpt-5-mini"}));
  // The same id twice is listed twice, in site order.
  EXPECT_EQ(ids_of(key_editor_models({"foo-x", "foo-x"})),
            (std::vector<std::string>{"foo-x", "foo-x"}));
}

TEST(KeyEditorModels, JsonCarriesTheVendor) {
  auto json = record_json(key_editor_models({"claude-sonnet-4-5"})).as_array();
  // Each record carries its vendor; here a claude id maps to "Claude".
  EXPECT_EQ(to_json(json), R"([{"id":"claude-sonnet-4-5","vendor":"Claude"}])");
}

}  // namespace
}  // namespace qiro
