#pragma once
// The fast road for the event that makes up nearly all of a long answer: a content_block_delta
// in its usual shape is read straight from its text, without building a JSON value. Anything
// else in the event (another member, an escape in a name, a \u escape, a number that is not a
// plain index) leaves it to the full parser, so the result is always the parser's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro::bridge {

struct ScannedDelta {
  std::uint64_t index = 0;
  std::string_view delta_type;  // "text_delta", ...
  std::string_view piece_key;   // the delta's other member: "text", "thinking", ...
  std::string_view piece;       // its string value, unescaped
  bool piece_plain = false;     // the value had no escapes: it is its own JSON string text
};

// Reads `data` when it is exactly {"type":"content_block_delta","index":N,"delta":{"type":T,
// K:S}} (members in any order, JSON white space anywhere). `unescaped` holds the piece when
// it had escapes. Nothing when the event needs the full parser.
std::optional<ScannedDelta> scan_block_delta(std::string_view data, std::string& unescaped);

}  // namespace qiro::bridge
