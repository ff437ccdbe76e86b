#include "base/json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace qiro {
namespace {

// A SAX pass that only looks for a member named twice in one object.
struct DuplicateCheck {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::vector<std::set<std::string>> objects;
  std::string key;
  bool duplicate = false;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    objects.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    objects.pop_back();
    return true;
  }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code& ec) {
    key.append(s.data(), s.size());
    bool inserted = objects.back().insert(std::move(key)).second;
    key.clear();
    if (!inserted) {
      duplicate = true;
      ec = json::error::syntax;
      return false;
    }
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, json::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }
};

json::parse_options boost_options(const JsonParseOptions& opts) {
  json::parse_options po;
  po.max_depth = opts.max_depth;
  return po;
}

// A text parsed with a stop flag is fed in slices of this size; the flag is read between them.
constexpr std::size_t kStopCheckBytes = 1 << 20;

bool stopped(const JsonParseOptions& opts) {
  return opts.stop != nullptr && opts.stop->load(std::memory_order_relaxed);
}

// True when a member is named twice in one object; also true when the check was stopped.
bool has_duplicate(std::string_view text, const JsonParseOptions& opts) {
  json::basic_parser<DuplicateCheck> p(boost_options(opts));
  boost::system::error_code ec;
  if (opts.stop == nullptr) {
    p.write_some(false, text.data(), text.size(), ec);
    return p.handler().duplicate;
  }
  while (!ec && !p.handler().duplicate && !p.done()) {
    if (stopped(opts)) return true;
    std::size_t n = std::min(text.size(), kStopCheckBytes);
    bool more = n < text.size();
    std::size_t used = p.write_some(more, text.data(), n, ec);
    text.remove_prefix(used);
    if (!more || used == 0) break;
  }
  return p.handler().duplicate;
}

// A path segment: "k<length>:<key>" for a member, "i<index>;" for an element, so that no two
// different places share a path.
void append_member_segment(std::string& path, std::string_view key) {
  path += 'k';
  path += std::to_string(key.size());
  path += ':';
  path += key;
}

void append_element_segment(std::string& path, std::size_t index) {
  path += 'i';
  path += std::to_string(index);
  path += ';';
}

// A SAX pass that notes the path of every member named a second time in its object.
struct RepeatFinder {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  struct Frame {
    bool array = false;
    std::size_t next_index = 0;   // arrays: the index of the next element
    std::set<std::string> keys;   // objects: the names seen so far
    std::string key;              // objects: the member whose value comes next
    std::size_t path_length = 0;  // the length of `path` before this container's segment
  };
  std::vector<Frame> frames;
  std::string path;  // of the innermost open container
  std::string key_part;
  std::set<std::string, std::less<>> repeats;

  bool begin_container(bool array) {
    Frame f;
    f.array = array;
    f.path_length = path.size();
    if (!frames.empty()) {
      Frame& outer = frames.back();
      if (outer.array) {
        append_element_segment(path, outer.next_index++);
      } else {
        append_member_segment(path, outer.key);
      }
    }
    frames.push_back(std::move(f));
    return true;
  }
  bool end_container() {
    path.resize(frames.back().path_length);
    frames.pop_back();
    return true;
  }
  bool scalar() {
    if (!frames.empty() && frames.back().array) ++frames.back().next_index;
    return true;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return begin_container(false); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return end_container(); }
  bool on_array_begin(boost::system::error_code&) { return begin_container(true); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return end_container(); }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    key_part.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    key_part.append(s.data(), s.size());
    Frame& top = frames.back();
    if (!top.keys.insert(key_part).second) {
      std::string member = path;
      append_member_segment(member, key_part);
      repeats.insert(std::move(member));
    }
    top.key = std::move(key_part);
    key_part.clear();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, boost::system::error_code&) { return scalar(); }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_double(double, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_bool(bool, boost::system::error_code&) { return scalar(); }
  bool on_null(boost::system::error_code&) { return scalar(); }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }
};

std::optional<json::value> parse_in_slices(std::string_view text, const JsonParseOptions& opts) {
  json::stream_parser p({}, boost_options(opts));
  boost::system::error_code ec;
  while (!text.empty()) {
    if (stopped(opts)) return std::nullopt;
    std::size_t n = std::min(text.size(), kStopCheckBytes);
    p.write(text.data(), n, ec);
    if (ec) return std::nullopt;
    text.remove_prefix(n);
  }
  p.finish(ec);
  if (ec) return std::nullopt;
  return p.release();
}

}  // namespace

JsonPlace JsonPlace::member(std::string_view key) const {
  if (!repeats_) return {};
  std::string p = path_;
  append_member_segment(p, key);
  return JsonPlace(repeats_, std::move(p));
}

JsonPlace JsonPlace::element(std::size_t index) const {
  if (!repeats_) return {};
  std::string p = path_;
  append_element_segment(p, index);
  return JsonPlace(repeats_, std::move(p));
}

bool JsonPlace::repeats(std::string_view key) const {
  if (!repeats_) return false;
  std::string p = path_;
  append_member_segment(p, key);
  return repeats_->count(p) != 0;
}

bool JsonPlace::repeats_any(std::span<const std::string_view> keys) const {
  if (!repeats_) return false;
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return repeats(k); });
}

std::optional<JsonDocument> parse_json_document(std::string_view text, std::size_t max_depth) {
  JsonParseOptions opts;
  opts.max_depth = max_depth;
  opts.reject_duplicates = false;
  auto value = parse_json(text, opts);
  if (!value) return std::nullopt;
  JsonDocument doc{std::move(*value), {}};
  json::basic_parser<RepeatFinder> p(boost_options(opts));
  boost::system::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  auto& repeats = p.handler().repeats;
  // Most documents repeat nothing: their places then carry no paths at all.
  if (!repeats.empty()) {
    doc.root = JsonPlace(std::make_shared<const JsonPlace::Repeats>(std::move(repeats)), {});
  }
  return doc;
}

std::optional<json::value> parse_json(std::string_view text, JsonParseOptions opts) {
  std::optional<json::value> v;
  if (opts.stop != nullptr) {
    v = parse_in_slices(text, opts);
  } else {
    boost::system::error_code ec;
    v = json::parse(json::string_view(text.data(), text.size()), ec, {}, boost_options(opts));
    if (ec) return std::nullopt;
  }
  if (!v) return std::nullopt;
  if (opts.reject_duplicates && has_duplicate(text, opts)) return std::nullopt;
  return v;
}

std::string json_parse_error(std::string_view text, JsonParseOptions opts) {
  boost::system::error_code ec;
  (void)json::parse(json::string_view(text.data(), text.size()), ec, {}, boost_options(opts));
  if (ec) return ec.message();
  if (opts.reject_duplicates && has_duplicate(text, opts)) return "duplicate member";
  return {};
}

namespace {

// The shortest decimal form that reads back to the same double (2, 0.05, 1e+300), as people and
// browsers write numbers, rather than Boost's exponent form (2E0, 5E-2).
std::string pretty_double(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return json::serialize(json::value(d));
  return std::string(buf, end);
}

void write_pretty(std::string& out, const json::value& v, int indent) {
  auto pad = [&](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
  if (v.is_object()) {
    const auto& o = v.get_object();
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& m : o) {
      if (!first) out += ",\n";
      first = false;
      pad(indent + 1);
      out += json::serialize(json::string(m.key()));
      out += ": ";
      write_pretty(out, m.value(), indent + 1);
    }
    out += "\n";
    pad(indent);
    out += "}";
  } else if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& e : a) {
      if (!first) out += ",\n";
      first = false;
      pad(indent + 1);
      write_pretty(out, e, indent + 1);
    }
    out += "\n";
    pad(indent);
    out += "]";
  } else if (v.is_double()) {
    out += pretty_double(v.get_double());
  } else {
    out += json::serialize(v);
  }
}

void write_compact(std::string& out, const json::value& v) {
  if (const auto* o = v.if_object()) {
    out += '{';
    bool first = true;
    for (const auto& m : *o) {
      if (!first) out += ',';
      first = false;
      out += json::serialize(json::string(m.key()));
      out += ':';
      write_compact(out, m.value());
    }
    out += '}';
  } else if (const auto* a = v.if_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : *a) {
      if (!first) out += ',';
      first = false;
      write_compact(out, e);
    }
    out += ']';
  } else if (v.is_double()) {
    out += pretty_double(v.get_double());
  } else {
    out += json::serialize(v);
  }
}

}  // namespace

std::string to_json(const json::value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string to_pretty_json(const json::value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

const json::value* find_member(const json::object& o, std::string_view key) {
  return o.if_contains(json::string_view(key.data(), key.size()));
}

std::optional<std::string> get_string(const json::value& v) {
  if (const auto* s = v.if_string()) return std::string(s->data(), s->size());
  return std::nullopt;
}

std::optional<std::int64_t> get_i64(const json::value& v) {
  if (const auto* i = v.if_int64()) return *i;
  if (const auto* u = v.if_uint64()) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> get_u64(const json::value& v) {
  if (const auto* u = v.if_uint64()) return *u;
  if (const auto* i = v.if_int64()) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

std::optional<double> get_number(const json::value& v) {
  if (const auto* d = v.if_double()) return *d;
  if (const auto* i = v.if_int64()) return static_cast<double>(*i);
  if (const auto* u = v.if_uint64()) return static_cast<double>(*u);
  return std::nullopt;
}

std::optional<bool> get_bool(const json::value& v) {
  if (const auto* b = v.if_bool()) return *b;
  return std::nullopt;
}

std::optional<std::string> member_string(const json::object& o, std::string_view key) {
  const auto* v = find_member(o, key);
  return v ? get_string(*v) : std::nullopt;
}

std::optional<std::int64_t> member_i64(const json::object& o, std::string_view key) {
  const auto* v = find_member(o, key);
  return v ? get_i64(*v) : std::nullopt;
}

std::optional<bool> member_bool(const json::object& o, std::string_view key) {
  const auto* v = find_member(o, key);
  return v ? get_bool(*v) : std::nullopt;
}

}  // namespace qiro
