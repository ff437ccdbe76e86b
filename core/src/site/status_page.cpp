/*
 * Turns a parsed service-status JSON object into a StatusPage that is ready to show.
 * build_status_page reads the overall fields and hands each entry of the groups array to
 * read_group, which calls read_model for each model entry and read_check for each history entry.
 * Every text goes through page_text, so blank strings count as absent and the rest are trimmed and
 * shortened. Entries that are malformed or over their cap are skipped rather than failing the
 * page. Models whose codex flag is set are then also copied into one flat list.
 */
#include "site/status_page.h"

#include "base/helpers.h"
#include "base/text.h"
#include "models/model_class.h"

#include <cmath>

namespace qiro {
namespace {

// A text counts only when it is not blank; trimmed and cut to 120 characters.
std::optional<std::string> page_text(std::string_view text) {
  auto t = trim_unicode(text);
  if (t.empty()) return std::nullopt;
  return take_chars(t, 120);
}

// A text member counts only when it is a string. Its bytes are kept: ids and status words.
std::optional<std::string> text_member(const json::object& o, std::string_view key) {
  const auto* v = find_member(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return page_text(v->get_string());
}

// A label, message or name the page shows as it is: without bidirectional formatting characters.
std::optional<std::string> shown_member(const json::object& o, std::string_view key) {
  const auto* v = find_member(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return page_text(shown_text(v->get_string()));
}

// Any value that get_number accepts is used; NaN, infinite or negative values give no latency. For
// example, 12.5 becomes 13 and 0.4 becomes 0.
std::optional<std::uint64_t> latency(const json::object& o) {
  const auto* v = find_member(o, "latency_ms");
  if (!v) return std::nullopt;
  auto n = get_number(*v);
  if (!n || !std::isfinite(*n) || *n < 0) return std::nullopt;
  double r = std::round(*n);  // halves away from zero
  // The literal rounds to 2^64 as a double, so every rounded value still allowed fits uint64 and
  // the cast stays defined.
  if (r >= 18446744073709551615.0) return std::nullopt;
  return static_cast<std::uint64_t>(r);
}

// A history entry that is an object always yields a check, and a missing status becomes "unknown",
// which uptime_of then skips.
StatusCheck read_check(const json::object& o) {
  StatusCheck c;
  c.status = text_member(o, "status").value_or("unknown");
  c.label = status_label(c.status);
  c.latency_ms = latency(o);
  c.checked_at = text_member(o, "checked_at");
  return c;
}

// Percent of judged checks that were operational or degraded, to one decimal place; any other
// judged status, such as timeout or outage, counts against it. For example, 2 good of 3 counted
// gives round(666.67) = 667, then 66.7. With no judged checks the result is absent.
std::optional<double> uptime_of(const std::vector<StatusCheck>& checks) {
  int counted = 0;
  int good = 0;
  for (const auto& c : checks) {
    if (c.status == "unchecked" || c.status == "unknown" || c.status == "stale") continue;
    ++counted;
    if (c.status == "operational" || c.status == "degraded") ++good;
  }
  if (counted == 0) return std::nullopt;
  return std::round(1000.0 * good / counted) / 10.0;
}

std::optional<StatusModel> read_model(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  auto id = text_member(*o, "id");
  // A model without a non-blank string id is dropped.
  if (!id) return std::nullopt;
  StatusModel m;
  m.id = *id;
  m.status = text_member(*o, "status").value_or("unknown");
  m.label = status_label(m.status);
  m.latency_ms = latency(*o);
  m.checked_at = text_member(*o, "checked_at");
  if (const auto* h = find_member(*o, "history"); h && h->is_array()) {
    for (const auto& e : h->get_array()) {
      if (const auto* co = e.if_object()) m.history.push_back(read_check(*co));
    }
    // Keeps only the last kStatusMaxChecks entries in array order. For example, 50 kept entries
    // leave entries 3 to 50.
    if (m.history.size() > kStatusMaxChecks) {
      m.history.erase(m.history.begin(),
                      m.history.begin() + static_cast<long>(m.history.size() - kStatusMaxChecks));
    }
  }
  m.codex = is_openai_model_id(m.id) && is_text_model(m.id);
  // Computed after the cut, so uptime covers at most kStatusMaxChecks checks.
  m.uptime = uptime_of(m.history);
  return m;
}

std::optional<StatusGroup> read_group(const json::value& v, std::size_t position) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  const auto* models = find_member(*o, "models");
  if (!models || !models->is_array()) return std::nullopt;
  StatusGroup g;
  for (const auto& e : models->get_array()) {
    // The cap counts models that were kept, not array entries, and it stops reading the array once
    // it is reached.
    if (g.models.size() >= kStatusMaxModels) break;
    if (auto m = read_model(e)) g.models.push_back(std::move(*m));
  }
  if (g.models.empty()) return std::nullopt;
  // position is 1-based and counts skipped entries too, so the third entry with no id becomes
  // "group-3".
  g.id = text_member(*o, "id").value_or("group-" + std::to_string(position));
  g.name = shown_member(*o, "name").value_or(shown_text(g.id));
  return g;
}

}  // namespace

// Each of the six known words maps to a fixed label; any other word, including "unknown", gets the
// final generic label.
std::string status_label(std::string_view status) {
  if (status == "operational") return "正常";
  if (status == "degraded") return "响应较慢";
  if (status == "timeout") return "暂时无响应";
  if (status == "outage") return "暂不可用";
  if (status == "unchecked") return "待检测";
  if (status == "stale") return "数据待更新";
  return "状态待确认";
}

StatusPage build_status_page(const json::object& doc, std::uint64_t fetched_at) {
  StatusPage p;
  p.fetched_at = fetched_at;
  const json::object* overall = nullptr;
  if (const auto* v = find_member(doc, "overall")) overall = v->if_object();
  static const json::object kEmpty;
  // A missing or non-object overall is read as empty, so each overall field takes its default.
  const json::object& ov = overall ? *overall : kEmpty;
  p.overall_status = text_member(ov, "status").value_or("unknown");
  // A label given in the document wins over the one derived from the status.
  p.overall_label = shown_member(ov, "label").value_or(status_label(p.overall_status));
  p.overall_message = shown_member(ov, "message").value_or("");
  p.generated_at = text_member(doc, "generated_at");
  if (const auto* g = find_member(doc, "groups"); g && g->is_array()) {
    std::size_t position = 0;
    for (const auto& e : g->get_array()) {
      // Incremented before the cap check and for rejected entries, so fallback ids match array
      // positions.
      ++position;
      if (p.groups.size() >= kStatusMaxGroups) break;
      if (auto group = read_group(e, position)) p.groups.push_back(std::move(*group));
    }
  }
  // Copies models in group order with no removal of duplicates, so an id listed in two groups
  // appears twice.
  for (const auto& g : p.groups) {
    for (const auto& m : g.models) {
      if (m.codex) p.models.push_back(m);
    }
  }
  return p;
}

}  // namespace qiro
