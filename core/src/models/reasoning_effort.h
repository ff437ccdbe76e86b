#pragma once
// How hard the model thinks: the launcher's four levels and their one text form, the enum word
// ("low", "medium", "high", "xhigh"; see enum_word.h).

#include "base/app_error.h"
#include "base/enum_word.h"

#include <string_view>

namespace qiro {

enum class ReasoningEffort { Low, Medium, High, XHigh };
BOOST_DESCRIBE_ENUM(ReasoningEffort, Low, Medium, High, XHigh)

Result<ReasoningEffort> effort_from_str(std::string_view s);

}  // namespace qiro
