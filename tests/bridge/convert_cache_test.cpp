#include "bridge/convert/cache_control.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

std::string inject(const std::string& request) {
  json::value v = j(request);
  inject_cache_control(v);
  return compact(v);
}

constexpr const char* kMark = R"("cache_control":{"type":"ephemeral"})";

std::string msg(const char* role, const std::string& blocks) {
  return std::string(R"({"role":")") + role + R"(","content":[)" + blocks + "]}";
}

TEST(ConvertCache, Placement) {
  const std::string text = R"({"type":"text","text":"t"})";
  const std::string marked = R"({"type":"text","text":"t",)" + std::string(kMark) + "}";
  const std::string four_marks = R"({"system":"s","tools":[)" + marked + "," + marked +
                                 R"(],"messages":[)" + msg("user", marked + "," + marked) + "]}";
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      // four existing marks: untouched, string system prompt included
      {four_marks, four_marks},
      // three existing marks: only the last tool
      {R"({"tools":[{"name":"a"},{"name":"b"}],"system":"s","messages":[)" +
           msg("user", marked + "," + marked + "," + marked) + "]}",
       R"({"tools":[{"name":"a"},{"name":"b",)" + std::string(kMark) +
           R"(}],"system":"s","messages":[)" + msg("user", marked + "," + marked + "," + marked) +
           "]}"},
      // three marks, no tools: the system prompt becomes a marked block
      {R"({"system":"s","messages":[)" + msg("user", marked + "," + marked + "," + marked) + "]}",
       R"({"system":[{"type":"text","text":"s",)" + std::string(kMark) + R"(}],"messages":[)" +
           msg("user", marked + "," + marked + "," + marked) + "]}"},
      // an already marked last tool costs nothing; an empty string system prompt is still a block
      {R"({"tools":[)" + marked + R"(],"system":"","messages":[)" + msg("user", text) + "]}",
       R"({"tools":[)" + marked + R"(],"system":[{"type":"text","text":"",)" + std::string(kMark) +
           R"(}],"messages":[)" + msg("user", marked) + "]}"},
      // thinking blocks are skipped; a message of thinking only is passed over
      {R"({"messages":[)" + msg("user", text) + "," +
           msg("assistant", R"({"type":"text","text":"a"},{"type":"thinking","thinking":"x"})") +
           "," + msg("assistant", R"({"type":"redacted_thinking","data":"d"})") + "]}",
       R"({"messages":[)" + msg("user", text) + "," +
           msg("assistant", R"({"type":"text","text":"a",)" + std::string(kMark) +
                                R"(},{"type":"thinking","thinking":"x"})") +
           "," + msg("assistant", R"({"type":"redacted_thinking","data":"d"})") + "]}"},
      // a newest message whose last block is marked is passed over
      {R"({"messages":[)" + msg("user", text) + "," + msg("assistant", marked) + "]}",
       R"({"messages":[)" + msg("user", marked) + "," + msg("assistant", marked) + "]}"},
      // three messages: no previous-user mark
      {R"({"messages":[)" + msg("user", text) + "," + msg("assistant", text) + "," +
           msg("user", text) + "]}",
       R"({"messages":[)" + msg("user", text) + "," + msg("assistant", text) + "," +
           msg("user", marked) + "]}"},
      // four or more: the user message before the newest user message
      {R"({"messages":[)" + msg("user", text) + "," + msg("assistant", text) + "," +
           msg("user", text) + "," + msg("assistant", text) + "," + msg("user", text) + "]}",
       R"({"messages":[)" + msg("user", text) + "," + msg("assistant", text) + "," +
           msg("user", marked) + "," + msg("assistant", text) + "," + msg("user", marked) + "]}"},
      // string content is never marked
      {R"({"messages":[{"role":"user","content":"x"}]})",
       R"({"messages":[{"role":"user","content":"x"}]})"},
  };
  for (const auto& r : rows) EXPECT_EQ(inject(r.in), r.out) << r.in;
  json::value arr = j("[1]");
  inject_cache_control(arr);
  EXPECT_EQ(compact(arr), "[1]");
}

TEST(ConvertCache, BudgetOfFourIsNeverExceeded) {
  // Two existing marks leave two: the last tool and the system prompt; the messages get none.
  std::string marked = R"({"type":"text","text":"t","cache_control":{"type":"ephemeral"}})";
  std::string text = R"({"type":"text","text":"t"})";
  std::string in = R"({"tools":[{"name":"a"}],"system":"s","messages":[)" +
                   msg("user", marked + "," + marked) + "," + msg("assistant", text) + "," +
                   msg("user", text) + "," + msg("assistant", text) + "," + msg("user", text) +
                   "]}";
  std::string out = inject(in);
  std::size_t count = 0;
  for (auto p = out.find("cache_control"); p != std::string::npos;
       p = out.find("cache_control", p + 1))
    ++count;
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(out.find("cache_control", out.find(R"("role":"assistant")")), std::string::npos);
  EXPECT_EQ(compact(ephemeral_cache_control()), R"({"type":"ephemeral"})");
  json::value not_object = j(R"({"role":"user","content":[5,{"type":"text","text":"a"}]})");
  EXPECT_TRUE(mark_last_cacheable_block(not_object));
  json::value non_object_last = j(R"({"role":"user","content":[{"type":"text","text":"a"},5]})");
  EXPECT_FALSE(mark_last_cacheable_block(non_object_last));
}

}  // namespace
}  // namespace qiro::bridge
