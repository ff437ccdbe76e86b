/*
 * Reads a reasoning effort from its enum word; any other text fails as invalid input, quoting that
 * text.
 */
#include "models/reasoning_effort.h"

#include <string>

namespace qiro {

Result<ReasoningEffort> effort_from_str(std::string_view s) {
  if (auto e = enum_from_word<ReasoningEffort>(s)) return *e;
  return app_error_owned(code::kInvalidInput, "推理强度 “" + std::string(s) +
                                                  "” 无效，只能是 low、medium、high 或 xhigh。");
}

}  // namespace qiro
