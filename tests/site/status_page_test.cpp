/*
 * Tests turning a status-page JSON document into a page. `status_label` maps known lowercase
 * statuses to labels. `build_status_page` reads the overall block, groups, models and their
 * histories, filling defaults, dropping bad entries and cutting lists and texts to fixed bounds.
 * `record_json` writes the page out with the second argument as `fetchedAt`.
 */
#include "site/status_page.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

json::object doc(std::string_view text) {
  return parse_json(text).value().as_object();
}

// Matching is exact: "Operational" and "" both get the fallback label.
TEST(StatusPage, LabelsTable) {
  struct Case {
    const char* status;
    const char* label;
  } cases[] = {{"operational", "正常"},       {"degraded", "响应较慢"}, {"timeout", "暂时无响应"},
               {"outage", "暂不可用"},        {"unchecked", "待检测"},  {"stale", "数据待更新"},
               {"Operational", "状态待确认"}, {"", "状态待确认"}};
  for (const auto& c : cases) EXPECT_EQ(status_label(c.status), c.label) << c.status;
}

// A given label is kept even when it does not match the status. A blank status becomes "unknown"
// with the fallback label, and `generated_at` is set only when present.
TEST(StatusPage, OverallAndDefaults) {
  auto p = build_status_page(doc(R"({"overall":{"status":"degraded","label":"全部正常"}})"), 5);
  EXPECT_EQ(p.overall_status, "degraded");
  EXPECT_EQ(p.overall_label, "全部正常");
  EXPECT_EQ(p.overall_message, "");
  EXPECT_FALSE(p.generated_at);
  EXPECT_TRUE(p.groups.empty());
  auto q = build_status_page(doc(R"({"overall":{"status":"   "},"generated_at":"t"})"), 0);
  EXPECT_EQ(q.overall_status, "unknown");
  EXPECT_EQ(q.overall_label, "状态待确认");
  EXPECT_EQ(q.generated_at, "t");
}

// The history holds 10 operational, 2 outage and 3 unchecked entries and a bare 7. `pop_back`
// removes the stray closing quote. Uptime 83.3 is 10/12: unchecked entries and the non-object are
// not counted (10/13 would be 76.9).
TEST(StatusPage, GroupsModelsLatencyUptime) {
  std::string history = "[";
  for (int i = 0; i < 10; ++i) history += R"({"status":"operational"},)";
  history += R"({"status":"outage"},{"status":"outage"},{"status":"unchecked"},)";
  history += R"({"status":"unchecked"},{"status":"unchecked"},7]")";
  history.pop_back();
  auto p = build_status_page(doc(R"({"groups":[
        {"models":[{"status":"x"}]},
        5,
        {"models":[{"id":"gpt-5","latency_ms":12.5,"history":)" +
                                 history + R"(},
                   {"id":"claude-sonnet-4","latency_ms":-1,"history":[{"status":"unchecked"}]},
                   {"id":"gpt-image-1","latency_ms":"9"}]}]})"),
                             42);
  // The group whose model has no id and the bare 5 are dropped. The kept group is third in the
  // list, so its id and name default to "group-3".
  ASSERT_EQ(p.groups.size(), 1u);
  EXPECT_EQ(p.groups[0].id, "group-3");
  EXPECT_EQ(p.groups[0].name, "group-3");
  const auto& gpt = p.groups[0].models[0];
  // 12.5 ms rounds to 13. A negative latency or one given as text is absent, and a missing status
  // becomes "unknown".
  EXPECT_EQ(gpt.latency_ms, 13u);
  EXPECT_EQ(gpt.status, "unknown");
  ASSERT_TRUE(gpt.uptime);
  EXPECT_DOUBLE_EQ(*gpt.uptime, 83.3);
  EXPECT_TRUE(gpt.codex);
  const auto& claude = p.groups[0].models[1];
  EXPECT_FALSE(claude.latency_ms);
  EXPECT_FALSE(claude.uptime);
  EXPECT_FALSE(claude.codex);
  EXPECT_FALSE(p.groups[0].models[2].latency_ms);
  ASSERT_EQ(p.models.size(), 1u);
  EXPECT_EQ(p.models[0].id, "gpt-5");
  auto j = record_json(p).as_object();
  EXPECT_EQ(j["fetchedAt"], json::value(42));
}

// Of 60 history entries the last 48 are kept, so the first kept one was checked at "12" (60 - 48).
// Names are cut to 120 characters, and only the first 100 of 120 groups are kept.
TEST(StatusPage, BoundsAndTextCuts) {
  std::string history = "[";
  for (int i = 0; i < 60; ++i)
    history += R"({"status":"operational","checked_at":")" + std::to_string(i) + "\"},";
  history.back() = ']';
  std::string long_name(200, 'n');
  auto p = build_status_page(doc(R"({"groups":[{"id":"g","name":")" + long_name +
                                 R"(","models":[{"id":"m","history":)" + history + "}]}]}"),
                             0);
  ASSERT_EQ(p.groups.size(), 1u);
  EXPECT_EQ(p.groups[0].name.size(), 120u);
  ASSERT_EQ(p.groups[0].models[0].history.size(), 48u);
  EXPECT_EQ(p.groups[0].models[0].history.front().checked_at, "12");
  std::string many = R"({"groups":[)";
  for (int i = 0; i < 120; ++i) many += R"({"models":[{"id":"m"}]},)";
  many.back() = ']';
  many += "}";
  EXPECT_EQ(build_status_page(doc(many), 0).groups.size(), 100u);
}

}  // namespace
}  // namespace qiro
