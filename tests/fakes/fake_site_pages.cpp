/*
 * Builds two things for the fake site. One is the announcement, community-group and docs members
 * that are merged into the site's status data. The other is a status-page JSON whose per-model
 * check histories come from letter strings. add_site_pages merges the first into the existing
 * status through change_status_data and routes kFakeStatusPagePath to status_page_body. Each
 * request therefore rebuilds the page, with every timestamp counted back from the clock at that
 * moment.
 */
#include "fakes/fake_site_pages.h"

#include <ctime>
#include <string>
#include <vector>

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
  // These assignments replace any existing docs_link, announcements and api_info, and leave the
  // status's other members as they were.
  status["docs_link"] = "https://docs.example.com/guide";
  status["announcements"] = std::move(announcements);
  status["api_info"] = std::move(api_info);
}

struct Model {
  const char* id;
  const char* checks;
};

struct Group {
  const char* id;
  const char* name;
  std::vector<Model> models;
};

// A function-local static, so the table is built once, on first use. Each checks string runs
// oldest check first.
const std::vector<Group>& status_groups() {
  static const std::vector<Group> groups = {
      {"gpt",
       "GPT",
       {{"gpt-5", "OOOOOUOOOOOO"},
        {"gpt-5-codex", "OOOOOOOOOOOO"},
        {"gpt-5-mini", "OOOOOOOOOTOO"}}},
      {"claude",
       "Claude",
       {{"claude-opus-4-1", "OOOOOOOOOOOO"}, {"claude-sonnet-4-5", "OOOOODOOOOOD"}}},
      {"gemini", "Gemini", {{"gemini-2.5-pro", "OOOOOOOOOOOO"}}},
  };
  return groups;
}

// Any letter not listed here, 'O' included, maps to operational.
const char* status_of(char letter) {
  switch (letter) {
    case 'D':
      return "degraded";
    case 'T':
      return "timeout";
    case 'X':
      return "outage";
    case 'U':
      return "unchecked";
    default:
      return "operational";
  }
}

// gmtime_r is the POSIX re-entrant form. The 32-byte buffer holds the 20-character result plus its
// terminator.
std::string iso_utc(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Checks half an hour apart, the last one now.
json::object status_model(const Model& model, std::time_t now) {
  // Copied into a std::string so the loop can use size() and index letters by position.
  const std::string letters = model.checks;
  json::array history;
  // Check i sits (size − 1 − i) × 1800 seconds before now. With twelve letters, i = 0 is 19800 s
  // back and i = 11 is exactly now.
  for (std::size_t i = 0; i < letters.size(); ++i) {
    json::object c{
        {"status", status_of(letters[i])},
        {"checked_at", iso_utc(now - static_cast<std::time_t>((letters.size() - 1 - i) * 1800))}};
    // For gpt-5, check 0 took 300 ms and check 11 took 300 + 17 × 11 = 487 ms. Letters T, X and U
    // get no latency_ms member.
    if (letters[i] == 'O') c["latency_ms"] = 300 + 17 * static_cast<int>(i);
    if (letters[i] == 'D') c["latency_ms"] = 2600;
    history.push_back(std::move(c));
  }
  // history.back() needs a non-empty checks string; every model in the table has twelve. The
  // model's own status and latency copy the newest check, so claude-sonnet-4-5, ending in D, reads
  // degraded at 2600 ms.
  const json::object& last = history.back().as_object();
  json::object m{{"id", model.id}, {"status", last.at("status")}, {"history", std::move(history)}};
  if (const auto* l = last.if_contains("latency_ms")) m["latency_ms"] = *l;
  return m;
}

std::string status_page_body() {
  const std::time_t now = std::time(nullptr);
  json::array groups;
  for (const auto& g : status_groups()) {
    json::array models;
    for (const auto& m : g.models) models.push_back(status_model(m, now));
    groups.push_back(json::object{{"id", g.id}, {"name", g.name}, {"models", std::move(models)}});
  }
  // overall is always degraded with a fixed label, whatever the individual models show.
  return json::serialize(
      json::object{{"overall", json::object{{"status", "degraded"}, {"label", "部分模型较慢"}}},
                   {"generated_at", iso_utc(now)},
                   {"groups", std::move(groups)}});
}

}  // namespace

void add_site_pages(FakeSite& site) {
  // change_status_data, unlike set_status_data, keeps the status members other set-ups have added.
  site.change_status_data(add_site_status);
  site.server().route("GET", kFakeStatusPagePath,
                      [](const RecordedRequest&) { return Reply::json(200, status_page_body()); });
}

}  // namespace qiro::test
