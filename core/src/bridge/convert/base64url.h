#pragma once
// URL-safe Base64 without "=" fill, the form of the markers the bridge writes into replies and
// reads back from the next request.

#include <optional>
#include <string>
#include <string_view>

namespace qiro::bridge {

std::string base64url_encode(std::string_view bytes);
// Strict: only the URL-safe alphabet, no fill characters, no length of the form 4k+1, and no
// extra bits in the last character. Anything else gives nothing.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace qiro::bridge
