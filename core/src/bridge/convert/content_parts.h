#pragma once
// Converters of the payloads that need more than copying: image and file parts, tool outputs
// that carry media, and catalogue tool definitions. None fails; a value they cannot convert
// gives nothing and the caller falls back.

#include "base/json.h"

#include <optional>

namespace qiro::bridge {

struct ToolResultContent {
  json::array blocks;
  bool is_error = false;
};

// {"type": "image", "source": {"type": "url" | "base64", ...}} from an "image_url" member.
std::optional<json::object> convert_image_part(const json::value& part, json::storage_ptr sp = {});
// {"type": "document", "source": {...}, "title"?} from "file_url" or "file_data".
std::optional<json::object> convert_input_file(const json::value& part, json::storage_ptr sp = {});
// Blocks of a tool output that holds media; nothing when it holds none (the caller then
// converts the value itself).
std::optional<ToolResultContent> convert_tool_result_content(const json::value& value,
                                                             json::storage_ptr sp = {});
// {"name", "input_schema", "description"?} of one catalogue entry.
std::optional<json::object> convert_tool_definition(const json::value& entry,
                                                    json::storage_ptr sp = {});
// The same, taking the entry's schema and description over instead of copying them (they move
// without a copy when `sp` is the entry's storage); the entry is then not to be read again.
std::optional<json::object> convert_tool_definition_taking(json::value& entry,
                                                           json::storage_ptr sp = {});

// {"type": "text", "text": text}.
json::object text_block(std::string_view text, const json::storage_ptr& sp);

}  // namespace qiro::bridge
