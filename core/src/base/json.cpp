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
