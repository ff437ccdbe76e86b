#pragma once
// Images inside tool outputs (content parts, data-URL text, JSON text holding either) are
// moved out as image parts so they can travel as native image blocks; huge inline data that
// remains is replaced by a short marker.

#include "base/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qiro::bridge {

// Media is looked for at most this many levels deep.
inline constexpr std::size_t kMaxMediaDepth = 33;
// A string counts as large media above this many bytes (trimmed).
inline constexpr std::size_t kLargeMediaBytes = 8191;
// Plain base64 text is omitted only above this many bytes.
inline constexpr std::size_t kLargeBase64Bytes = 16383;

// Moves every image found in `value` into `parts` (as {"type": "image_url", "image_url": V}),
// leaving a copy of `placeholder_object` where an object was and `placeholder_text` where a
// string was. Returns the number found. JSON text that held media is rewritten canonically
// (and, with `omit`, cleared of large binary strings).
std::size_t extract_tool_media(json::value& value, json::array& parts,
                               const json::value& placeholder_object,
                               std::string_view placeholder_text, bool omit, std::size_t depth);

// Replaces data URLs and long plain base64 strings of more than 8191 bytes by
// "[quill-mux: omitted {} bytes]".
void omit_large_binary(json::value& value);

// The image part of one object, when the object is an image.
std::optional<json::object> image_part_from_object(const json::object& obj,
                                                   json::storage_ptr sp = {});

// "data:image/...;base64,..." (header checked, data not decoded).
bool is_base64_image_data_url(std::string_view s);

}  // namespace qiro::bridge
