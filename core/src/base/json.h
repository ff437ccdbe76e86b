#pragma once
// JSON helpers shared by every layer: strict parsing with a depth bound, the pretty writer
// used for the launcher's own files, and small typed readers.

#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qiro {

namespace json = boost::json;

inline constexpr std::size_t kJsonMaxDepth = 128;

struct JsonParseOptions {
  std::size_t max_depth = kJsonMaxDepth;
  bool reject_duplicates = true;  // a member given twice in one object fails the parse
  // When set, a long text is parsed in slices and the parse gives up (answers nothing) once the
  // flag is true: the owner is stopping.
  const std::atomic<bool>* stop = nullptr;
};

// Parses exactly one JSON value followed only by white space. Returns nothing on any syntax
// error, trailing text, nesting deeper than max_depth, (by default) a duplicate member, or a
// stop.
std::optional<json::value> parse_json(std::string_view text, JsonParseOptions opts = {});

// A value's place in a parsed document, for asking whether its object gave a member name more
// than once in the text (the parsed object keeps only the last of them). Readers for which a
// repeated member makes a record unreadable ask here; everything else simply reads the value.
// The default place knows of no repeats.
struct JsonDocument;
struct JsonRepeatTree;  // where a document's repeats are (json.cpp)
class JsonPlace {
 public:
  JsonPlace() = default;

  JsonPlace member(std::string_view key) const;
  JsonPlace element(std::size_t index) const;
  // True when the object at this place names `key` more than once.
  bool repeats(std::string_view key) const;
  // True when the object at this place names any of `keys` more than once: a record whose own
  // members repeat is unreadable, while its other members may repeat.
  bool repeats_any(std::span<const std::string_view> keys) const;
  bool repeats_any(std::initializer_list<std::string_view> keys) const {
    return repeats_any(std::span(keys.begin(), keys.size()));
  }

 private:
  friend std::optional<JsonDocument> parse_json_document(std::string_view text,
                                                         std::size_t max_depth);
  JsonPlace(std::shared_ptr<const JsonRepeatTree> tree, std::size_t node)
      : tree_(std::move(tree)), node_(node) {}
  // The document's repeat tree and this place's node in it; no tree where nothing at or below
  // the place repeats.
  std::shared_ptr<const JsonRepeatTree> tree_;
  std::size_t node_ = 0;
};

// A parsed text whose objects may give a member twice (the last one counts), with the root's
// place for asking where that happened.
struct JsonDocument {
  json::value value;
  JsonPlace root;
};

// Parses like parse_json, except that a member given twice does not fail the parse.
std::optional<JsonDocument> parse_json_document(std::string_view text,
                                                std::size_t max_depth = kJsonMaxDepth);

// Parse error text for logs and messages (empty when the text parsed).
std::string json_parse_error(std::string_view text, JsonParseOptions opts = {});

// Compact form, members in insertion order; floating-point numbers in their shortest decimal
// form (2.5, 2) rather than Boost's exponent form (2.5E0, 2E0).
std::string to_json(const json::value& v);

// The pretty form of the launcher's own files: two blanks per level, "key": value, "{}" and
// "[]" for empty containers, no line feed after the last bracket.
std::string to_pretty_json(const json::value& v);

// The value, or JSON null when there is none.
template <typename T>
json::value json_or_null(const std::optional<T>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// Typed readers. They never throw; a wrong type gives nothing.
const json::value* find_member(const json::object& o, std::string_view key);
std::optional<std::string> get_string(const json::value& v);
std::optional<std::int64_t> get_i64(const json::value& v);   // integers only, in range
std::optional<std::uint64_t> get_u64(const json::value& v);  // integers only, in range
std::optional<double> get_number(const json::value& v);      // any JSON number
std::optional<bool> get_bool(const json::value& v);

std::optional<std::string> member_string(const json::object& o, std::string_view key);
std::optional<std::int64_t> member_i64(const json::object& o, std::string_view key);
std::optional<bool> member_bool(const json::object& o, std::string_view key);

}  // namespace qiro
