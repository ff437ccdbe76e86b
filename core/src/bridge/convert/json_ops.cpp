/*
 * Small helpers over Boost.JSON. Member lookups and string reads give nullptr or nullopt when a
 * value is missing or of the wrong kind, so they can be chained without checks. Also here are type
 * tests, Unicode trimming, an ASCII case-insensitive prefix test, member replacement,
 * depth-limited parsing, and compact serialization streamed into a std::string.
 */
#include "bridge/convert/json_ops.h"

#include "base/text.h"

#include <algorithm>

namespace qiro::bridge {

const json::value* member(const json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  // A value that is not an object gives nullptr rather than failing.
  return o ? o->if_contains(key) : nullptr;
}

json::value* member(json::value& v, std::string_view key) {
  auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::optional<std::string_view> string_view_of(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* s = v->if_string();
  if (s == nullptr) return std::nullopt;
  // The view points into the JSON string's storage and stays valid only while that string is alive
  // and unchanged.
  return std::string_view(s->data(), s->size());
}

std::optional<std::string_view> string_member(const json::value& v, std::string_view key) {
  return string_view_of(member(v, key));
}

const json::value* member(const json::object& o, std::string_view key) {
  return o.if_contains(key);
}

std::optional<std::string_view> string_member(const json::object& o, std::string_view key) {
  return string_view_of(o.if_contains(key));
}

bool json_type_is(const json::value& v, std::string_view type) {
  auto t = string_member(v, "type");
  return t && *t == type;
}

bool json_type_is(const json::object& o, std::string_view type) {
  auto t = string_member(o, "type");
  return t && *t == type;
}

bool is_blank(std::string_view s) {
  return trim_unicode(s).empty();
}

std::string_view trim_end_unicode(std::string_view s) {
  std::string_view t = trim_unicode(s);
  if (t.empty()) return s.substr(0, 0);
  // The end is found from the trimmed view's position inside `s`, so trim_unicode must return a
  // view into `s`; leading whitespace is kept.
  std::size_t end = static_cast<std::size_t>(t.data() - s.data()) + t.size();
  return s.substr(0, end);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  // Only ASCII 'A'..'Z' is folded; every other byte must match exactly.
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

json::value json_string(std::string_view text, json::storage_ptr sp) {
  return json::value(json::string(text, std::move(sp)));
}

void set_member(json::object& o, std::string_view key, json::value v) {
  // An existing member is replaced in place, keeping its position; otherwise the pair is appended.
  if (auto* existing = o.if_contains(key)) {
    *existing = std::move(v);
  } else {
    o.emplace(key, std::move(v));
  }
}

std::optional<json::value> parse_embedded_json(std::string_view text, json::storage_ptr sp,
                                               std::string* error) {
  json::parse_options po;
  // Nesting deeper than kMaxJsonWalkDepth fails the parse, so later recursive walks stay within
  // that depth.
  po.max_depth = kMaxJsonWalkDepth;
  boost::system::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec, std::move(sp), po);
  if (ec) {
    // The error text is optional; the caller learns of failure from the nullopt either way.
    if (error != nullptr) *error = ec.message();
    return std::nullopt;
  }
  return v;
}

namespace {

void drain(json::serializer& sr, std::string& out) {
  char buf[16384];
  // The serializer hands out its text in pieces of at most the 16 KiB buffer until it reports
  // done.
  while (!sr.done()) {
    auto piece = sr.read(buf, sizeof buf);
    out.append(piece.data(), piece.size());
  }
}

}  // namespace

void append_compact_json(std::string& out, const json::value& v) {
  json::serializer sr;
  sr.reset(&v);
  drain(sr, out);
}

void append_compact_json(std::string& out, const json::object& o) {
  json::serializer sr;
  sr.reset(&o);
  drain(sr, out);
}

void append_json_string(std::string& out, std::string_view text) {
  json::serializer sr;
  // Serializing a bare string gives it quoted and escaped, as an object key or value needs.
  sr.reset(json::string_view(text.data(), text.size()));
  drain(sr, out);
}

std::string compact_json(const json::value& v) {
  std::string out;
  append_compact_json(out, v);
  return out;
}

}  // namespace qiro::bridge
