#pragma once
// Canonical JSON text: compact, object keys sorted by their UTF-8 bytes, array order kept.
// Used wherever a JSON value becomes text that the model or Codex reads back.

#include "base/json.h"

#include <string>

namespace qiro::bridge {

void write_canonical_json(const json::value& value, std::string& out);
std::string canonical_json_string(const json::value& value);

}  // namespace qiro::bridge
