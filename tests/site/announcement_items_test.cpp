/*
 * Tests announcement ids, the item list built for the page from raw announcements and the seen
 * ids, and the marking of ids as seen.
 */
#include "site/announcement_items.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// Only the date and content feed the id: one changed content byte changes it, while different
// values in the last two fields leave it equal.
TEST(Announcements, IdIsSha256OfDateZeroContent) {
  // printf '2024-01-01\0hello' | sha256sum
  EXPECT_EQ(announcement_id({"hello", "2024-01-01", "", ""}),
            "67deadfd7a27e6ff631ba44457fdd92a43832490951812228c8090f403f86899");
  EXPECT_NE(announcement_id({"hello", "2024-01-01", "", ""}),
            announcement_id({"hellp", "2024-01-01", "", ""}));
  EXPECT_EQ(announcement_id({"a", "d", "x", "y"}), announcement_id({"a", "d", "z", "w"}));
}

TEST(Announcements, ItemsKindsExtraAndLimit) {
  // The blank first entry is left out, so the items start at "first"; the remaining 42 entries are
  // cut to 30.
  std::vector<RawAnnouncement> raw = {
      {" \n ", "d0", "", ""},
      {"first", "d1", "Warning", "  "},
      {"second", "d2", "success", " keep "},
  };
  for (int i = 0; i < 40; ++i) raw.push_back({"n" + std::to_string(i), "d", "info", ""});
  std::vector<std::string> seen = {announcement_id(raw[2])};
  auto items = record_json(announcement_items(raw, seen)).as_array();
  ASSERT_EQ(items.size(), 30u);
  const auto& first = items[0].as_object();
  EXPECT_EQ(first.at("content"), "first");
  // "Warning" is not matched as a kind and becomes default; a blank extra becomes null, while "
  // keep " keeps its spaces.
  EXPECT_EQ(first.at("kind"), "default");
  EXPECT_TRUE(first.at("extra").is_null());
  EXPECT_EQ(first.at("isNew"), true);
  const auto& second = items[1].as_object();
  EXPECT_EQ(second.at("kind"), "success");
  EXPECT_EQ(second.at("extra"), " keep ");
  EXPECT_EQ(second.at("isNew"), false);
  std::vector<std::string> keys;
  for (const auto& m : first) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "date", "content", "extra", "kind", "isNew"}));
}

// Ids longer than 64 bytes and ids already present or repeated within the call are skipped. The
// result tells whether anything was added.
TEST(Announcements, MarkSeenSkipsLongAndRepeatedIds) {
  std::vector<std::string> seen = {"a"};
  EXPECT_TRUE(mark_seen(seen, {"b", "b", std::string(65, 'x'), "a", std::string(64, 'y')}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", std::string(64, 'y')}));
  EXPECT_FALSE(mark_seen(seen, {"a"}));
}

}  // namespace
}  // namespace qiro
