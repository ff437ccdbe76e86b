/*
 * Checks how the launcher state record is read from text and written back, and how it is loaded
 * and saved on disk. parse_launcher_state gives an empty optional for any text it rejects.
 * launcher_state_text writes every member, and the two are checked together by rereading what was
 * written. load_launcher_state and save_launcher_state work under the app home paths, move a
 * damaged file aside and log failures, and effort_from_str is checked on its own.
 */
#include "service/state_file.h"

#include "base/fs.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::TempDir;

// Carries members the reader does not know, both at the root and inside applied, and the object
// form of effort, so this text tests that all of these still parse.
const char* kFullObject = R"({
  "schema": 1,
  "codex_app_path": "/Applications/Codex.app",
  "prefs": {"https://a|7": {"group": "default", "model": "gpt-5", "effort": "high", "chinese": true}},
  "applied": {"origin": "https://a", "user_id": 7, "group": "default", "model": "gpt-5",
              "effort": {"xhigh": null}, "chinese": false, "token_id": 3, "applied_at": 1700,
              "backup_dir": null, "future": 1},
  "claude_applied": null,
  "seen_announcements": ["x", "y"],
  "session_user": {"origin": "https://a", "id": 7, "username": "u"},
  "config_changed_at": 99,
  "unknown_root": true
})";

// Only acceptance is checked for each case. The array form goes by position: three entries pass
// and nine fail, and a session_user array needs all three of origin, id and name.
TEST(StateFile, LoadTable) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty object", "{}", true},
      {"full object with unknown members", kFullObject, true},
      {"array form, short", R"([1, null, {}])", true},
      {"array form, too long", R"([1,null,{},null,null,[],null,null,5])", false},
      {"nested array form", R"({"session_user": ["https://a", 7, "u"]})", true},
      {"nested array too short", R"({"session_user": ["https://a", 7]})", false},
      {"applied lacks applied_at",
       R"({"applied": {"origin":"o","user_id":1,"group":"g","model":"m","effort":"low","chinese":false}})",
       false},
      {"bad effort",
       R"({"prefs": {"k": {"group":null,"model":null,"effort":"max","chinese":false}}})", false},
      {"effort object with value",
       R"({"prefs": {"k": {"group":null,"model":null,"effort":{"low":1},"chinese":false}}})",
       false},
      {"negative applied_at",
       R"({"applied": {"origin":"o","user_id":1,"group":"g","model":"m","effort":"low","chinese":false,"applied_at":-1}})",
       false},
      {"fraction", R"({"config_changed_at": 1.5})", false},
      {"duplicate member", R"({"schema":1,"schema":1})", false},
      {"null document", "null", false},
      {"half an object", R"({"schema": 1,)", false},
      {"trailing text", "{} {}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_launcher_state(c.text).has_value(), c.ok) << c.name;
  }
  // The object {"xhigh": null} reads as XHigh, while an object with a non-null value fails in the
  // table above.
  auto full = parse_launcher_state(kFullObject).value();
  EXPECT_EQ(full.applied->effort, ReasoningEffort::XHigh);
  EXPECT_EQ(full.prefs.at("https://a|7").model, "gpt-5");
  EXPECT_EQ(full.session_user->username, "u");
}

TEST(StateFile, EmptyStateIsWrittenWithAllMembers) {
  // An empty state still writes every member: schema 1, null for absent values, empty containers,
  // a two-space indent and no trailing newline.
  EXPECT_EQ(launcher_state_text(LauncherState{}),
            "{\n  \"schema\": 1,\n  \"codex_app_path\": null,\n  \"prefs\": {},\n"
            "  \"applied\": null,\n  \"claude_applied\": null,\n  \"seen_announcements\": [],\n"
            "  \"session_user\": null,\n  \"config_changed_at\": null\n}");
}

TEST(StateFile, RoundTripAndPrefsByteOrder) {
  LauncherState s = parse_launcher_state(kFullObject).value();
  prefs_map_insert(s.prefs, prefs_key("https://a", 12), Prefs{});
  prefs_map_insert(s.prefs, prefs_key("https://a", 7), Prefs{"g", "m", ReasoningEffort::Low, true});
  std::string text = launcher_state_text(s);
  // Keys sort by bytes, not by number: after the bar, "12" starts with '1', which sorts before
  // '7'.
  EXPECT_LT(text.find("https://a|12"), text.find("https://a|7"));
  auto back = parse_launcher_state(text).value();
  // The expected state is pinned to schema 1 so that it matches what the reread text carries.
  s.schema = 1;
  EXPECT_EQ(back, s);
}

TEST(StateFile, OnlyNewest200SeenAnnouncementsAreWritten) {
  LauncherState s;
  // The 250 ids run from id0 to id249. Keeping the newest 200 drops id0 to id49, so the reread
  // list runs from id50 to id249.
  for (int i = 0; i < 250; ++i) s.seen_announcements.push_back("id" + std::to_string(i));
  auto back = parse_launcher_state(launcher_state_text(s)).value();
  ASSERT_EQ(back.seen_announcements.size(), 200u);
  EXPECT_EQ(back.seen_announcements.front(), "id50");
  EXPECT_EQ(back.seen_announcements.back(), "id249");
  // Trimming happens only in the written text; the state passed in still holds all 250.
  EXPECT_EQ(s.seen_announcements.size(), 250u);
}

TEST(StateFile, MissingFileStartsEmptySilently) {
  TempDir home;
  auto loaded = load_launcher_state(test::app_home_paths(home.path()));
  EXPECT_EQ(loaded.state, LauncherState{});
  EXPECT_FALSE(loaded.moved_aside);
  // A missing file is no fault, so not even a log folder is made.
  EXPECT_FALSE(std::filesystem::exists(home / "logs"));
}

TEST(StateFile, DamagedFileIsMovedAsideAndLogged) {
  TempDir home;
  // The text stops after a member, a form the table shows is rejected.
  ASSERT_TRUE(write_atomic(home / "state.json", "{\"schema\": 1,").ok());
  auto loaded = load_launcher_state(test::app_home_paths(home.path()));
  EXPECT_EQ(loaded.state, LauncherState{});
  ASSERT_TRUE(loaded.moved_aside);
  EXPECT_EQ(read_file(*loaded.moved_aside).value(), "{\"schema\": 1,");
  // The moved file keeps its bytes under a name beginning with state.json.bad-, and the original
  // path is left free.
  EXPECT_TRUE(loaded.moved_aside->filename().string().starts_with("state.json.bad-"));
  EXPECT_FALSE(std::filesystem::exists(home / "state.json"));
  EXPECT_NE(read_file(home / "logs/launcher.log").value().find("state.json"), std::string::npos);
}

TEST(StateFile, SaveWritesAtomicallyAndReportsFailure) {
  TempDir home;
  LauncherState s;
  s.session_user = SessionUser{"https://a", 1, "u"};
  ASSERT_TRUE(save_launcher_state(test::app_home_paths(home.path()), s).ok());
  EXPECT_EQ(load_launcher_state(test::app_home_paths(home.path())).state.session_user,
            s.session_user);
  // A folder in the way of state.json makes the save fail with io, and the failure is logged.
  TempDir other;
  // A folder with something inside it, placed where state.json should be, cannot be replaced by
  // the atomic write.
  std::filesystem::create_directories(other / "state.json/x");
  Status st = save_launcher_state(test::app_home_paths(other.path()), s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "io");
  // The logged line names the file and gives the error code in brackets.
  EXPECT_NE(read_file(other / "logs/launcher.log").value().find("保存 state.json 失败 [io]"),
            std::string::npos);
}

TEST(Effort, ParseTable) {
  EXPECT_EQ(effort_from_str("low").value(), ReasoningEffort::Low);
  EXPECT_EQ(effort_from_str("xhigh").value(), ReasoningEffort::XHigh);
  // Names must match exactly, so a capitalised name fails with invalid_input, and the message
  // includes the rejected text.
  EXPECT_EQ(effort_from_str("High").error().code, "invalid_input");
  EXPECT_NE(effort_from_str("max").error().message.find("max"), std::string::npos);
}

}  // namespace
}  // namespace qiro
