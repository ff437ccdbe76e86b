#include "base/json.h"

#include "base/stop_flag.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace qiro {
namespace {

// Builds the value as Boost's own parser does, and counts the members read in every object.
// An object that names a member twice keeps one of them, so the value then holds fewer members
// than were read: that tells whether any member repeats without a second pass over the text.
struct CountingBuilder {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::size_t members_read = 0;

  CountingBuilder(unsigned char* buffer, std::size_t size) : st({}, buffer, size) { st.reset({}); }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    members_read += n;
    st.push_object(n);
    return true;
  }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, boost::system::error_code&) {
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, boost::system::error_code&) {
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view, boost::system::error_code&) {
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    st.push_null();
    return true;
  }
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
  return stop_requested(opts.stop);
}

struct CountedValue {
  json::value value;
  std::size_t members_read = 0;
};

// Parses exactly one value followed only by white space, in one pass; `ec` tells why not (it
// stays clear on a stop). Without a stop flag the text goes in whole, as Boost's parse takes it.
std::optional<CountedValue> parse_counting(std::string_view text, const JsonParseOptions& opts,
                                           boost::system::error_code& ec) {
  if (opts.stop == nullptr) {
    unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
    json::basic_parser<CountingBuilder> p(boost_options(opts), temp, sizeof temp);
    std::size_t used = p.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = json::error::extra_data;
    if (ec) return std::nullopt;
    return CountedValue{p.handler().st.release(), p.handler().members_read};
  }
  json::basic_parser<CountingBuilder> p(boost_options(opts), nullptr, 0);
  while (!text.empty()) {
    if (stopped(opts)) return std::nullopt;
    std::size_t n = std::min(text.size(), kStopCheckBytes);
    std::size_t used = p.write_some(true, text.data(), n, ec);
    if (!ec && used < n) ec = json::error::extra_data;
    if (ec) return std::nullopt;
    text.remove_prefix(n);
  }
  p.write_some(false, nullptr, 0, ec);
  if (ec) return std::nullopt;
  return CountedValue{p.handler().st.release(), p.handler().members_read};
}

// The members held by the value's objects, nested ones included. The parser bounds the depth.
std::size_t members_kept(const json::value& v) {
  std::size_t n = 0;
  if (const auto* o = v.if_object()) {
    n = o->size();
    for (const auto& m : *o) {
      if (m.value().is_structured()) n += members_kept(m.value());
    }
  } else if (const auto* a = v.if_array()) {
    for (const auto& e : *a) {
      if (e.is_structured()) n += members_kept(e);
    }
  }
  return n;
}

// True when some object of the text named a member twice.
bool repeats_a_member(const CountedValue& c) {
  return c.members_read != 0 && members_kept(c.value) != c.members_read;
}

}  // namespace

// Where a document's repeats are: a tree whose nodes are the containers that hold a repeated
// member name, in themselves or further in, numbered from the root (0). A member name given for
// two containers of one object leads to one node, as both stand at the same place.
struct JsonRepeatTree {
  using Node = std::size_t;
  template <typename Key>
  using Edge = std::pair<Node, Key>;

  // Orders (node, name) pairs whether the name is held or only viewed, so that look-ups copy
  // nothing.
  struct ByNodeThenName {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      if (a.first != b.first) return a.first < b.first;
      return std::string_view(a.second) < std::string_view(b.second);
    }
  };

  std::map<Edge<std::string>, Node, ByNodeThenName> members;  // (object, name) to its value
  std::map<Edge<std::size_t>, Node> elements;                 // (array, index) to the element
  std::set<Edge<std::string>, ByNodeThenName> repeated;       // (object, name given twice)
  Node nodes = 1;

  template <typename Children, typename Key>
  Node child(Children& children, Node parent, const Key& key) {
    auto [at, made] = children.try_emplace(Edge<Key>(parent, key), nodes);
    if (made) ++nodes;
    return at->second;
  }
};

namespace {

using Node = JsonRepeatTree::Node;
constexpr Node kNoNode = std::size_t(-1);

// A SAX pass that builds the repeat tree. A container gets its node only once a repeat is found
// in it or further in, and keeps it: each name on the way is copied once into the tree, however
// many repeats lie below it, so memory and time follow the text's length.
struct RepeatFinder {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  struct Frame {
    bool array = false;
    std::size_t next_index = 0;               // arrays: the index of the next element
    std::set<std::string, std::less<>> keys;  // objects: the names seen so far
    const std::string* key = nullptr;         // objects: the member whose value comes next
    Node node = kNoNode;
  };
  // A deque, so that a frame's `key`, which points into its own `keys`, stays put while inner
  // frames come and go.
  std::deque<Frame> frames;
  std::string key_part;
  std::shared_ptr<JsonRepeatTree> tree = std::make_shared<JsonRepeatTree>();

  // The node of the open container at `depth`, made (with the outer ones) when missing. While a
  // container is open, its outer frame still names it: by the key read last, or by the index
  // before next_index.
  Node node_at(std::size_t depth) {
    Frame& f = frames[depth];
    if (f.node != kNoNode) return f.node;
    if (depth == 0) {
      f.node = 0;
    } else {
      const Frame& outer = frames[depth - 1];
      const Node parent = node_at(depth - 1);
      f.node = outer.array ? tree->child(tree->elements, parent, outer.next_index - 1)
                           : tree->child(tree->members, parent, *outer.key);
    }
    return f.node;
  }

  bool begin_container(bool array) {
    if (!frames.empty() && frames.back().array) ++frames.back().next_index;
    frames.emplace_back().array = array;
    return true;
  }
  bool end_container() {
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
    auto [at, first] = top.keys.insert(key_part);
    top.key = &*at;
    if (!first) tree->repeated.emplace(node_at(frames.size() - 1), *at);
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

}  // namespace

JsonPlace JsonPlace::member(std::string_view key) const {
  if (!tree_) return {};
  auto it = tree_->members.find(JsonRepeatTree::Edge<std::string_view>(node_, key));
  if (it == tree_->members.end()) return {};
  return JsonPlace(tree_, it->second);
}

JsonPlace JsonPlace::element(std::size_t index) const {
  if (!tree_) return {};
  auto it = tree_->elements.find({node_, index});
  if (it == tree_->elements.end()) return {};
  return JsonPlace(tree_, it->second);
}

bool JsonPlace::repeats(std::string_view key) const {
  return tree_ && tree_->repeated.contains(JsonRepeatTree::Edge<std::string_view>(node_, key));
}

bool JsonPlace::repeats_any(std::span<const std::string_view> keys) const {
  if (!tree_) return false;
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return repeats(k); });
}

std::optional<JsonDocument> parse_json_document(std::string_view text, std::size_t max_depth) {
  JsonParseOptions opts;
  opts.max_depth = max_depth;
  opts.reject_duplicates = false;
  boost::system::error_code ec;
  auto counted = parse_counting(text, opts, ec);
  if (!counted) return std::nullopt;
  const bool repeated = repeats_a_member(*counted);
  JsonDocument doc{std::move(counted->value), {}};
  // Most documents repeat nothing: their places then carry no paths, and the text is read once.
  if (!repeated) return doc;
  json::basic_parser<RepeatFinder> p(boost_options(opts));
  p.write_some(false, text.data(), text.size(), ec);
  doc.root = JsonPlace(std::move(p.handler().tree), 0);
  return doc;
}

std::optional<json::value> parse_json(std::string_view text, JsonParseOptions opts) {
  boost::system::error_code ec;
  auto counted = parse_counting(text, opts, ec);
  if (!counted) return std::nullopt;
  if (opts.reject_duplicates && repeats_a_member(*counted)) return std::nullopt;
  return std::move(counted->value);
}

std::string json_parse_error(std::string_view text, JsonParseOptions opts) {
  // The reason is looked for in the whole text, without stopping; a stop already set still
  // refuses a strict parse, as it refused it in parse_json.
  const std::atomic<bool>* stop = std::exchange(opts.stop, nullptr);
  boost::system::error_code ec;
  auto counted = parse_counting(text, opts, ec);
  if (ec) return ec.message();
  if (opts.reject_duplicates && (stop_requested(stop) || repeats_a_member(*counted))) {
    return "duplicate member";
  }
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
