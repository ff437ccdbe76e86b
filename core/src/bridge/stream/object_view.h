#pragma once
// Readers over a json::object that never copy it. (The value-based readers take a json::value,
// and passing them an object would build a temporary copy and hand out views into it.)

#include "base/json.h"

#include <optional>
#include <string_view>

namespace qiro::bridge {

inline std::optional<std::string_view> object_string(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

}  // namespace qiro::bridge
