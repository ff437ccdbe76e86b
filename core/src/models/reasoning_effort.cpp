#include "models/reasoning_effort.h"

#include <string>

namespace qiro {
namespace {

constexpr std::string_view kEfforts[] = {"low", "medium", "high", "xhigh"};

}  // namespace

std::string_view effort_str(ReasoningEffort e) {
  return kEfforts[static_cast<int>(e)];
}

Result<ReasoningEffort> effort_from_str(std::string_view s) {
  for (int i = 0; i < 4; ++i) {
    if (kEfforts[i] == s) return static_cast<ReasoningEffort>(i);
  }
  return app_error_owned(code::kInvalidInput, "推理强度 “" + std::string(s) +
                                                  "” 无效，只能是 low、medium、high 或 xhigh。");
}

}  // namespace qiro
