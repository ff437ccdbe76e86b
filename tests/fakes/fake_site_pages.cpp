#include "fakes/fake_site_pages.h"

#include <ctime>

namespace qiro::test {
namespace json = boost::json;
namespace {

// Announcements, one community group and the docs link, over whatever else the status holds.
void add_site_status(json::object& status) {
  json::array announcements;
  announcements.push_back(json::object{{"content", "假站公告：Claude 线路扩容完成。"},
                                       {"publishDate", "2026-12-10T09:00:00+08:00"},
                                       {"type", "success"},
                                       {"extra", "扩容后高峰时段更稳定。"}});
  announcements.push_back(json::object{{"content", "假站公告：12 月 20 日凌晨例行维护。"},
                                       {"publishDate", "2026-12-02T09:00:00+08:00"},
                                       {"type", "warning"},
                                       {"extra", ""}});
  json::array api_info;
  api_info.push_back(json::object{{"route", "官方 QQ 群"},
                                  {"url", "https://qm.qq.com/q/FakeSite01"},
                                  {"description", "使用问题和线路公告"}});
  status["docs_link"] = "https://docs.example.com/guide";
  status["announcements"] = std::move(announcements);
  status["api_info"] = std::move(api_info);
}

std::string iso_utc(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Twelve checks half an hour apart, all fine but the one at `bad` (none when past the end).
json::object status_model(const char* id, std::size_t bad, const char* bad_status,
                          std::time_t now) {
  json::array history;
  constexpr std::size_t kChecks = 12;
  for (std::size_t i = 0; i < kChecks; ++i) {
    bool odd = i == bad;
    json::object c{
        {"status", odd ? bad_status : "operational"},
        {"checked_at", iso_utc(now - static_cast<std::time_t>((kChecks - 1 - i) * 1800))}};
    if (!odd) c["latency_ms"] = 400 + static_cast<int>(i * 17 % 90);
    history.push_back(std::move(c));
  }
  const json::object& last = history.back().as_object();
  json::object m{{"id", id}, {"status", last.at("status")}, {"history", std::move(history)}};
  if (const auto* l = last.if_contains("latency_ms")) m["latency_ms"] = *l;
  return m;
}

std::string status_page_body() {
  std::time_t now = std::time(nullptr);
  json::array gpt{status_model("gpt-5.2-codex", 9, "timeout", now),
                  status_model("gpt-5-mini", 99, "", now)};
  json::array claude{status_model("claude-sonnet-4-5", 11, "degraded", now)};
  json::object doc{
      {"overall", json::object{{"status", "degraded"}, {"label", "部分模型较慢"}}},
      {"generated_at", iso_utc(now)},
      {"groups",
       json::array{
           json::object{{"id", "gpt"}, {"name", "GPT"}, {"models", std::move(gpt)}},
           json::object{{"id", "claude"}, {"name", "Claude"}, {"models", std::move(claude)}}}}};
  return json::serialize(doc);
}

}  // namespace

void add_site_pages(FakeSite& site) {
  site.change_status_data(add_site_status);
  site.server().route("GET", kFakeStatusPagePath,
                      [](const RecordedRequest&) { return Reply::json(200, status_page_body()); });
}

}  // namespace qiro::test
