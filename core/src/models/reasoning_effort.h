#pragma once
// How hard the model thinks: the launcher's four levels and their one text form.

#include "base/app_error.h"

#include <string_view>

namespace qiro {

enum class ReasoningEffort { Low, Medium, High, XHigh };

// "low", "medium", "high", "xhigh".
std::string_view effort_str(ReasoningEffort e);
Result<ReasoningEffort> effort_from_str(std::string_view s);

}  // namespace qiro
