/*
 * Declares the page's data types: a StatusPage holds the overall fields, its groups, and a flat
 * copy of selected models, and each StatusModel holds its latest check plus a bounded history of
 * StatusCheck. BOOST_DESCRIBE_STRUCT lists each struct's members for Boost.Describe reflection.
 * The constants cap the groups kept, the models per group, and the checks per model.
 */
#pragma once
// The site's public service-status document, reduced to a bounded, display-ready page.

#include "base/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct StatusCheck {
  std::string status;
  std::string label;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> checked_at;
};
BOOST_DESCRIBE_STRUCT(StatusCheck, (), (status, label, latency_ms, checked_at))

struct StatusModel {
  std::string id;
  std::string status;
  std::string label;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> checked_at;
  // Set only when both id predicates hold, and only such models are copied into
  // StatusPage::models.
  bool codex = false;
  std::vector<StatusCheck> history;
  // A percentage with one decimal place; absent when no check in history was judged.
  std::optional<double> uptime;
};
BOOST_DESCRIBE_STRUCT(StatusModel, (),
                      (id, status, label, latency_ms, checked_at, codex, history, uptime))

struct StatusGroup {
  std::string id;
  std::string name;
  std::vector<StatusModel> models;
};
BOOST_DESCRIBE_STRUCT(StatusGroup, (), (id, name, models))

struct StatusPage {
  std::string overall_status;
  std::string overall_label;
  std::string overall_message;
  std::optional<std::string> generated_at;
  std::vector<StatusGroup> groups;
  std::vector<StatusModel> models;
  // Taken from the caller, not from the document.
  std::uint64_t fetched_at = 0;
};
BOOST_DESCRIBE_STRUCT(StatusPage, (),
                      (overall_status, overall_label, overall_message, generated_at, groups, models,
                       fetched_at))

inline constexpr std::size_t kStatusMaxGroups = 100;
// Models are counted once they are kept; later array entries are not read.
inline constexpr std::size_t kStatusMaxModels = 500;
// A longer history keeps only its last 48 entries.
inline constexpr std::size_t kStatusMaxChecks = 48;

std::string status_label(std::string_view status);
// Builds the page from the document (a JSON object); malformed parts are skipped.
StatusPage build_status_page(const json::object& doc, std::uint64_t fetched_at);

}  // namespace qiro
