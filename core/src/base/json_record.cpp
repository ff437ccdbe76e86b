/*
 * Turns a snake_case member name into the camelCase name used in record JSON.
 */
#include "base/json_record.h"

namespace qiro {

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      // A leading underscore raises nothing and a trailing one is dropped: "_a_b_" gives "aB".
      upper = !out.empty();
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

}  // namespace qiro
