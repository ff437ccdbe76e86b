#pragma once
// How hard the model thinks: the launcher's four levels and their one text form.

#include "base/app_error.h"
#include "base/json.h"

#include <boost/describe/enum.hpp>

#include <string_view>

namespace qiro {

enum class ReasoningEffort { Low, Medium, High, XHigh };
BOOST_DESCRIBE_ENUM(ReasoningEffort, Low, Medium, High, XHigh)

// "low", "medium", "high", "xhigh".
std::string_view effort_str(ReasoningEffort e);
Result<ReasoningEffort> effort_from_str(std::string_view s);

inline void tag_invoke(json::value_from_tag, json::value& jv, ReasoningEffort e) {
  jv = effort_str(e);
}

}  // namespace qiro
