#include "bridge/stream/delta_scan.h"

#include "bridge/stream/sse_frames.h"

namespace qiro::bridge {
namespace {

// 0 or a digit string without a leading zero, short enough not to overflow, read from `at`
// on (moving past it).
std::optional<std::uint64_t> read_index(std::string_view s, std::size_t& at) {
  std::size_t start = at;
  std::uint64_t v = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(s[at] - '0');
    ++at;
  }
  std::size_t digits = at - start;
  if (digits == 0 || digits > 18 || (digits > 1 && s[start] == '0')) return std::nullopt;
  return v;
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void skip_ws() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  bool eat(char c) {
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool at_end() {
    skip_ws();
    return i_ == s_.size();
  }

  // A string without escapes (member names and type values).
  std::optional<std::string_view> plain_string() {
    if (!eat('"')) return std::nullopt;
    std::size_t start = i_;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return s_.substr(start, i_++ - start);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++i_;
    }
    return std::nullopt;
  }

  // A string with the short escapes; a view into the text when it has none (`escaped` false).
  std::optional<std::string_view> string(std::string& unescaped, bool& escaped) {
    if (!eat('"')) return std::nullopt;
    std::size_t start = i_;
    std::size_t run = i_;
    escaped = false;
    while (i_ < s_.size()) {
      i_ += json_plain_prefix(s_.substr(i_));
      if (i_ >= s_.size()) break;
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (!escaped) return s_.substr(start, i_++ - start);
        unescaped.append(s_.substr(run, i_++ - run));
        return std::string_view(unescaped);
      }
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (!escaped) {
        unescaped.clear();
        escaped = true;
      }
      unescaped.append(s_.substr(run, i_ - run));
      if (i_ + 1 >= s_.size()) return std::nullopt;
      char e = s_[i_ + 1];
      char out = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out = e;
          break;
        case 'b':
          out = '\b';
          break;
        case 'f':
          out = '\f';
          break;
        case 'n':
          out = '\n';
          break;
        case 'r':
          out = '\r';
          break;
        case 't':
          out = '\t';
          break;
        default:
          return std::nullopt;  // \u and anything unknown: the parser decides
      }
      unescaped.push_back(out);
      i_ += 2;
      run = i_;
    }
    return std::nullopt;
  }

  // read_index's number, followed by a delimiter (not a fraction or exponent).
  std::optional<std::uint64_t> index() {
    skip_ws();
    auto v = read_index(s_, i_);
    if (!v) return std::nullopt;
    if (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ',' && c != '}' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return std::nullopt;
      }
    }
    return v;
  }

  // Between members: true for ",", false for "}", nothing for anything else.
  std::optional<bool> next_member() {
    if (eat(',')) return true;
    if (eat('}')) return false;
    return std::nullopt;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool scan_delta_object(Scanner& sc, ScannedDelta& out, std::string& unescaped) {
  if (!sc.eat('{')) return false;
  bool have_type = false;
  bool have_piece = false;
  for (;;) {
    auto key = sc.plain_string();
    if (!key || !sc.eat(':')) return false;
    if (*key == "type") {
      auto type = sc.plain_string();
      if (have_type || !type) return false;
      out.delta_type = *type;
      have_type = true;
    } else {
      bool escaped = false;
      auto piece = sc.string(unescaped, escaped);
      if (have_piece || !piece) return false;
      out.piece_key = *key;
      out.piece = *piece;
      // Without escapes it holds no quote, backslash or control byte either.
      out.piece_plain = !escaped;
      have_piece = true;
    }
    auto more = sc.next_member();
    if (!more) return false;
    if (!*more) break;
  }
  return have_type && have_piece;
}

// A string's text up to its closing quote at `at`, moving past the quote; nothing when it holds
// an escape or a control byte first.
std::optional<std::string_view> plain_until_quote(std::string_view data, std::size_t& at) {
  std::size_t start = at;
  std::size_t end = start + json_plain_prefix(data.substr(start));
  if (end >= data.size() || data[end] != '"') return std::nullopt;
  at = end + 1;
  return data.substr(start, end - start);
}

bool skip_literal(std::string_view data, std::size_t& at, std::string_view literal) {
  if (data.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// The shape the site writes, compact and in this order, read with fixed comparisons:
// {"type":"content_block_delta","index":N,"delta":{"type":"T","K":"S"}} with S free of escapes.
std::optional<ScannedDelta> scan_compact_delta(std::string_view data) {
  std::size_t at = 0;
  if (!skip_literal(data, at, R"({"type":"content_block_delta","index":)")) return std::nullopt;
  auto index = read_index(data, at);
  if (!index) return std::nullopt;
  ScannedDelta out;
  out.index = *index;
  std::optional<std::string_view> type, key, piece;
  if (!skip_literal(data, at, R"(,"delta":{"type":")") || !(type = plain_until_quote(data, at)) ||
      !skip_literal(data, at, R"(,")") || !(key = plain_until_quote(data, at)) || *key == "type" ||
      !skip_literal(data, at, R"(:")") || !(piece = plain_until_quote(data, at)) ||
      data.substr(at) != "}}") {
    return std::nullopt;
  }
  out.delta_type = *type;
  out.piece_key = *key;
  out.piece = *piece;
  out.piece_plain = true;
  return out;
}

}  // namespace

std::optional<ScannedDelta> scan_block_delta(std::string_view data, std::string& unescaped) {
  if (auto compact = scan_compact_delta(data)) return compact;
  Scanner sc(data);
  if (!sc.eat('{')) return std::nullopt;
  ScannedDelta out;
  bool have_type = false;
  bool have_index = false;
  bool have_delta = false;
  for (;;) {
    auto key = sc.plain_string();
    if (!key || !sc.eat(':')) return std::nullopt;
    if (*key == "type") {
      auto type = sc.plain_string();
      if (have_type || !type || *type != "content_block_delta") return std::nullopt;
      have_type = true;
    } else if (*key == "index") {
      auto index = sc.index();
      if (have_index || !index) return std::nullopt;
      out.index = *index;
      have_index = true;
    } else if (*key == "delta") {
      if (have_delta || !scan_delta_object(sc, out, unescaped)) return std::nullopt;
      have_delta = true;
    } else {
      return std::nullopt;
    }
    auto more = sc.next_member();
    if (!more) return std::nullopt;
    if (!*more) break;
  }
  if (!have_type || !have_index || !have_delta || !sc.at_end()) return std::nullopt;
  return out;
}

}  // namespace qiro::bridge
