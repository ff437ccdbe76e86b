// The site data behind the announcements, support and service status pages: two announcements,
// a community group, the docs link, and a status page of six models in three vendor groups.
//
// Each model's last twelve checks are written as one letter per check (O operational,
// D degraded, T timeout, X outage, U unchecked), oldest first; an operational check i took
// 300 + 17 × i ms and a degraded one 2600 ms, the others have no time. The self-test driver's
// expectations (frontend/src/selftest/fixture.ts) hold the same letters for four of the models.

#include "fakes/fake_site_pages.h"
#include "world.h"

#include <ctime>
#include <string>
#include <vector>

namespace json = boost::json;

namespace {

struct Model {
  const char* id;
  const char* checks;
};

struct Group {
  const char* id;
  const char* name;
  std::vector<Model> models;
};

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

std::string iso_utc(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Checks half an hour apart, the last one now.
json::object status_model(const Model& model, std::time_t now) {
  const std::string letters = model.checks;
  json::array history;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    json::object c{
        {"status", status_of(letters[i])},
        {"checked_at", iso_utc(now - static_cast<std::time_t>((letters.size() - 1 - i) * 1800))}};
    if (letters[i] == 'O') c["latency_ms"] = 300 + 17 * static_cast<int>(i);
    if (letters[i] == 'D') c["latency_ms"] = 2600;
    history.push_back(std::move(c));
  }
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
  return json::serialize(
      json::object{{"overall", json::object{{"status", "degraded"}, {"label", "部分模型较慢"}}},
                   {"generated_at", iso_utc(now)},
                   {"groups", std::move(groups)}});
}

}  // namespace

QIRO_WINDOW_AREA(info_pages) {
  qiro::test::add_site_pages(world.site);
  // In place of the small status page of the shared fake: the one the self-test compares.
  world.site.server().route("GET", qiro::test::kFakeStatusPagePath,
                            [](const qiro::test::RecordedRequest&) {
                              return qiro::test::Reply::json(200, status_page_body());
                            });
  world.set_env("QIRO_STATUS_URL", world.site.origin() + qiro::test::kFakeStatusPagePath);
}
