#pragma once
// JSON literals in tests.

#include "base/json.h"

#include <string_view>

namespace qiro::test {

// The parsed text; the test's own JSON is assumed well formed.
inline json::value J(std::string_view s) {
  return parse_json(s).value();
}

}  // namespace qiro::test
