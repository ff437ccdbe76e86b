#pragma once
// Small JSON value operations shared by the bridge's conversions. All of them tolerate any
// input type: a wrong type reads as absent.

#include "base/json.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qiro::bridge {

// Depth bound of every recursive walk over client JSON (the body parser allows the same).
inline constexpr std::size_t kMaxJsonWalkDepth = 128;

// The member `key` of `v` when `v` is an object, else nullptr.
const json::value* member(const json::value& v, std::string_view key);
json::value* member(json::value& v, std::string_view key);
// The member `key` of `v` when it is a string.
std::optional<std::string_view> string_member(const json::value& v, std::string_view key);
const json::value* member(const json::object& o, std::string_view key);
std::optional<std::string_view> string_member(const json::object& o, std::string_view key);
std::optional<std::string_view> string_view_of(const json::value* v);

// True when `v` is an object whose "type" is a string equal to `type`.
bool json_type_is(const json::value& v, std::string_view type);
bool json_type_is(const json::object& o, std::string_view type);

// True when the text is empty after Unicode white space is removed at both ends.
bool is_blank(std::string_view s);
// Unicode white space removed at the end only.
std::string_view trim_end_unicode(std::string_view s);
// ASCII-case-insensitive prefix test.
bool starts_with_ci(std::string_view s, std::string_view prefix);

json::value json_string(std::string_view text, json::storage_ptr sp = {});

// Sets `key` in place when present, else appends it (objects keep insertion order).
void set_member(json::object& o, std::string_view key, json::value v);

// Parses text that the client embedded in a JSON string (tool arguments, tool outputs).
// Duplicate members are accepted (the last wins); nesting is bounded. On failure `error`
// receives the parser's message when given.
std::optional<json::value> parse_embedded_json(std::string_view text, json::storage_ptr sp = {},
                                               std::string* error = nullptr);

// Appends the compact serialisation of `v` to `out` without an intermediate string.
// (The object overloads matter: an object passed as a value would be copied first.)
void append_compact_json(std::string& out, const json::value& v);
void append_compact_json(std::string& out, const json::object& o);
std::string compact_json(const json::value& v);
// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

}  // namespace qiro::bridge
