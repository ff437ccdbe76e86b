/*
 * Edits TOML text while keeping every byte that an edit does not touch. TomlDocument::parse first
 * lets toml++ reject invalid text, then Scanner splits the accepted text into a BOM, sections (a
 * headerless root, then one per header) and a trailer, storing each key/value with its surrounding
 * blanks and comments so that to_string reproduces the input exactly. Lookups (kind, find_value,
 * get_string, value_paths) walk headers and dotted keys and descend into inline tables, treating
 * anything at or under an array of tables as out of reach. Edits (set_value, remove, insert_table,
 * replace_table) go through resolve_table, add_member and remove_items, which choose where new
 * text goes and patch neighbouring line ends, blank lines and comments. New values arrive as TOML
 * text and must pass both parsers before anything changes.
 */
#include "config/toml_doc.h"

#include "base/text.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <sstream>
#include <variant>

namespace qiro {

namespace {

// Deepest nesting of arrays and inline tables that value follows; past it the value is refused, so
// very deep nesting fails the parse instead of recursing without bound.
constexpr std::size_t kMaxNesting = 128;

using Doc = TomlDocument;

// An empty p is a prefix of every path, which is how the root section matches any key.
bool is_prefix(const TomlPath& p, const TomlPath& q) {
  return p.size() <= q.size() && std::equal(p.begin(), p.end(), q.begin());
}
bool is_strict_prefix(const TomlPath& p, const TomlPath& q) {
  return p.size() < q.size() && is_prefix(p, q);
}
TomlPath concat(const TomlPath& a, const TomlPath& b) {
  TomlPath out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
// Turns a full path into one relative to a section or an inline value; every caller first checks
// that p starts with n parts it owns.
TomlPath tail_from(const TomlPath& p, std::size_t n) {
  return TomlPath(p.begin() + n, p.end());
}

// Characters allowed in a bare key; toml_key quotes any key that holds another character.
bool is_bare_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string error_text(const toml::parse_error& err) {
  std::ostringstream os;
  os << err.description() << " (line " << err.source().begin.line << ", column "
     << err.source().begin.column << ")";
  return std::string(trim_ascii(os.str()));
}

// Reads the text of the syntax tree. The strict parser has already accepted the text, so this
// only finds the spans; anything unexpected still fails cleanly instead of guessing.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Fills the three parts that to_string joins back together. Blank and comment lines collect in
  // pending and become the prefix of the next header or key/value; whatever is left at the end
  // becomes the trailer. Sections start with a headerless root, so every later section has a
  // header, which the editing methods rely on.
  bool document(std::string& bom, std::vector<Doc::Section>& sections, std::string& trailer) {
    // A byte order mark is kept apart so that it is written back first and unchanged.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
      bom = std::string(s_.substr(0, 3));
      i_ = 3;
    }
    sections.emplace_back();
    std::string pending;
    while (!eof()) {
      std::size_t line_start = i_;
      skip_ws();
      // Blanks at the very end of the text with no line end belong to the trailer.
      if (eof()) {
        pending += span(line_start);
        break;
      }
      char c = peek();
      // A lone '\r' that is not followed by '\n' makes newline fail, and with it the whole parse.
      if (c == '\n' || c == '\r' || c == '#') {
        if (c == '#') skip_comment();
        if (!newline()) return false;
        pending += span(line_start);
        continue;
      }
      // The element's prefix is every comment and blank line above it plus its own indentation.
      std::string prefix = pending + span(line_start);
      pending.clear();
      if (c == '[') {
        Doc::Header h;
        h.prefix = std::move(prefix);
        if (!header(h)) return false;
        sections.push_back(Doc::Section{std::move(h), {}});
        continue;
      }
      Doc::KeyValue kv;
      kv.prefix = std::move(prefix);
      // Each key/value must end its line, because suffix accepts only blanks, a comment and a line
      // end (or the end of the text).
      if (!key(kv.key_raw, kv.key) || !equals(kv.eq) || !value(kv.value, 0) || !suffix(kv.suffix))
        return false;
      sections.back().entries.push_back(std::move(kv));
    }
    trailer = std::move(pending);
    return true;
  }

  // Exactly one value, nothing before or after it.
  bool lone_value(Doc::Value& v) { return value(v, 0) && eof(); }

  // Reads a dotted key such as a . "b c".d into the parts {a, b c, d}. raw keeps the exact key
  // text but stops before the blanks that follow the last part, so those blanks go into the equals
  // span.
  bool key(std::string& raw, TomlPath& parts) {
    std::size_t start = i_;
    for (;;) {
      std::string part;
      if (!simple_key(part)) return false;
      parts.push_back(std::move(part));
      std::size_t end = i_;
      skip_ws();
      if (peek() == '.') {
        ++i_;
        skip_ws();
        continue;
      }
      // Rewinds over the blanks that were skipped while looking for another dot.
      i_ = end;
      raw = std::string(s_.substr(start, end - start));
      return true;
    }
  }

  // Inline tables are split into members so that a single member can be edited; strings, arrays
  // and other scalars only need their extent and are kept as raw text.
  bool value(Doc::Value& v, std::size_t depth) {
    if (depth > kMaxNesting || eof()) return false;
    std::size_t start = i_;
    char c = peek();
    if (c == '{') return inline_table(v, depth);
    bool ok = (c == '"' || c == '\'') ? string() : c == '[' ? array(depth) : scalar();
    if (!ok) return false;
    // A string also counts as Scalar; only a leading bracket makes an Array.
    v.kind = c == '[' ? Doc::Value::Kind::Array : Doc::Value::Kind::Scalar;
    v.raw = span(start);
    return true;
  }

 private:
  bool eof() const { return i_ >= s_.size(); }
  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  // min covers positions past the end, which string() can reach after a backslash that ends the
  // text.
  std::string span(std::size_t from) const {
    return std::string(s_.substr(from, std::min(i_, s_.size()) - from));
  }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t')) ++i_;
  }
  void skip_comment() {
    while (!eof() && peek() != '\n') ++i_;
  }
  // A line end, or the end of the text.
  bool newline() {
    // The end of the text counts as a line end, so a last line without '\n' is accepted.
    if (eof()) return true;
    if (peek() == '\n') {
      ++i_;
      return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
      i_ += 2;
      return true;
    }
    return false;
  }
  // Comment lines, blank lines and white space inside an array.
  void skip_array_space() {
    // Unlike skip_ws, this also crosses line ends and comments, which TOML allows between array
    // elements.
    for (;;) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n') {
        ++i_;
      } else if (c == '\r' && peek(1) == '\n') {
        i_ += 2;
      } else if (c == '#') {
        skip_comment();
      } else {
        return;
      }
    }
  }

  // h.raw runs from the opening bracket to the closing one(s), as in [[ servers ]]; the blanks and
  // comment after it go to the suffix.
  bool header(Doc::Header& h) {
    std::size_t start = i_;
    h.array = peek(1) == '[';
    i_ += h.array ? 2 : 1;
    skip_ws();
    std::string raw;
    if (!key(raw, h.path)) return false;
    skip_ws();
    if (peek() != ']') return false;
    ++i_;
    if (h.array) {
      if (peek() != ']') return false;
      ++i_;
    }
    h.raw = span(start);
    return suffix(h.suffix);
  }

  // Everything after an element up to and including its line end: blanks, an optional comment and
  // the line end itself.
  bool suffix(std::string& out) {
    std::size_t start = i_;
    skip_ws();
    if (peek() == '#') skip_comment();
    if (!newline()) return false;
    out = span(start);
    return true;
  }

  // Keeps the blanks on both sides of '=' so that " = " or "=" is written back as it was found.
  bool equals(std::string& out) {
    std::size_t start = i_;
    skip_ws();
    if (peek() != '=') return false;
    ++i_;
    skip_ws();
    out = span(start);
    return true;
  }

  // Three key forms: basic (double-quoted, with escapes), literal (single-quoted, taken as is, no
  // line break) and bare.
  bool simple_key(std::string& out) {
    char c = peek();
    if (c == '"') return basic_key(out);
    if (c == '\'') {
      std::size_t start = ++i_;
      while (!eof() && peek() != '\'' && peek() != '\n') ++i_;
      if (peek() != '\'') return false;
      out = std::string(s_.substr(start, i_ - start));
      ++i_;
      return true;
    }
    std::size_t start = i_;
    while (!eof() && is_bare_char(peek())) ++i_;
    if (i_ == start) return false;
    out = std::string(s_.substr(start, i_ - start));
    return true;
  }

  // Reads exactly `digits` hex characters into a code point and appends it as UTF-8; code points
  // above 0x10FFFF and surrogates are refused.
  bool hex_escape(int digits, std::string& out) {
    std::uint32_t cp = 0;
    for (int k = 0; k < digits; ++k) {
      char h = peek();
      int d = is_digit(h)              ? h - '0'
              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(d);
      ++i_;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    append_utf8(out, cp);
    return true;
  }

  bool basic_key(std::string& out) {
    ++i_;
    while (!eof()) {
      char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\n') return false;
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      ++i_;
      char e = peek();
      ++i_;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'u':
          if (!hex_escape(4, out)) return false;
          break;
        case 'U':
          if (!hex_escape(8, out)) return false;
          break;
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  // Any string form; only its extent matters here.
  bool string() {
    // Only basic (double-quoted) strings have escapes; in literal strings a backslash is a plain
    // character.
    char q = peek();
    bool escapes = q == '"';
    // Three quotes open a multi-line string, which may hold line breaks.
    if (peek(1) == q && peek(2) == q) {
      i_ += 3;
      while (!eof()) {
        char c = peek();
        if (escapes && c == '\\') {
          i_ += 2;
          continue;
        }
        if (c == q) {
          // A run of quotes ends the string once it is three or longer, and the whole run is
          // consumed, since up to two quotes may belong to the content: """a"""" ends after four
          // quotes, with a" as its content.
          std::size_t run = 0;
          while (peek() == q) ++i_, ++run;
          if (run >= 3) return true;
          continue;
        }
        ++i_;
      }
      return false;
    }
    // A single-line string may not cross a line end; an escape skips the backslash and the
    // character after it, so \" does not close the string.
    ++i_;
    while (!eof()) {
      char c = peek();
      if (c == '\n') return false;
      if (escapes && c == '\\') {
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == q) return true;
    }
    return false;
  }

  // Checks the shape only, ten characters as in 1979-05-27; digit values are not validated.
  static bool is_date(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) {
      if (!is_digit(t[k])) return false;
    }
    return true;
  }

  // Numbers, booleans, dates and times run up to the first blank, line end, comma, bracket, brace
  // or '#'.
  bool scalar() {
    auto stop = [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' ||
             c == '#';
    };
    std::size_t start = i_;
    while (!eof() && !stop(peek())) ++i_;
    // A date and a time may be separated by one blank.
    if (is_date(s_.substr(start, i_ - start)) && peek() == ' ' && is_digit(peek(1))) {
      ++i_;
      while (!eof() && !stop(peek())) ++i_;
    }
    return i_ > start;
  }

  // Elements are scanned only to find where the array ends; a comma may follow the last element,
  // since the loop then finds ']'.
  bool array(std::size_t depth) {
    ++i_;
    for (;;) {
      skip_array_space();
      if (peek() == ']') {
        ++i_;
        return true;
      }
      Doc::Value element;
      if (!value(element, depth + 1)) return false;
      skip_array_space();
      if (peek() == ',') {
        ++i_;
      } else if (peek() != ']') {
        return false;
      }
    }
  }

  // Each member keeps its leading blanks, key text, equals span and trailing blanks; commas are
  // not stored, because render_value puts one between members.
  bool inline_table(Doc::Value& v, std::size_t depth) {
    v.kind = Doc::Value::Kind::Inline;
    ++i_;
    std::size_t start = i_;
    skip_ws();
    // An empty table keeps its inner blanks, so { } is written back as { }.
    if (peek() == '}') {
      v.inner_ws = span(start);
      ++i_;
      return true;
    }
    // Rewinds so that the first member's lead holds the blanks after '{'.
    i_ = start;
    for (;;) {
      Doc::InlineMember m;
      std::size_t lead = i_;
      skip_ws();
      m.lead = span(lead);
      if (!key(m.key_raw, m.key) || !equals(m.eq) || !value(m.value, depth + 1)) return false;
      std::size_t tail = i_;
      skip_ws();
      m.tail = span(tail);
      v.members.push_back(std::move(m));
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return false;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Reverses the scanner's split: the raw text as read, or an inline table rebuilt from its members
// so that edits inside it show.
void render_value(const Doc::Value& v, std::string& out) {
  if (v.kind != Doc::Value::Kind::Inline) {
    out += v.raw;
    return;
  }
  out += '{';
  if (v.members.empty()) out += v.inner_ws;
  for (std::size_t k = 0; k < v.members.size(); ++k) {
    const auto& m = v.members[k];
    if (k > 0) out += ',';
    out += m.lead;
    out += m.key_raw;
    out += m.eq;
    render_value(m.value, out);
    out += m.tail;
  }
  out += '}';
}

std::string render_value(const Doc::Value& v) {
  std::string out;
  render_value(v, out);
  return out;
}

// Joins the parts as a dotted key and quotes those that are not bare: {a, b c} gives a."b c".
std::string render_key(const TomlPath& key) {
  std::string out;
  for (const auto& part : key) {
    if (!out.empty()) out += '.';
    out += toml_key(part);
  }
  return out;
}

std::optional<Doc::Value> parse_lone_value(std::string_view text) {
  // The strict parser must accept it as the value of a key, and it must be one value only.
  if (toml_syntax_error("v = " + std::string(text) + "\n")) return std::nullopt;
  Doc::Value v;
  Scanner sc(text);
  // The scanner must use up the whole text: "1 " or "1 # x" pass the strict parser but stop the
  // scanner early and are refused, so a value never brings its own blanks or comment.
  if (!sc.lone_value(v)) return std::nullopt;
  return v;
}

// Kind of `rest` inside an inline table value.
TomlItemKind inline_kind(const Doc::Value& v, const TomlPath& rest) {
  // A member whose dotted key runs below rest, as { a.b = 1 } for rest {a}, makes rest count as
  // InlineTable unless another member settles it.
  TomlItemKind found = TomlItemKind::None;
  for (const auto& m : v.members) {
    if (m.key == rest) {
      return m.value.kind == Doc::Value::Kind::Inline ? TomlItemKind::InlineTable
                                                      : TomlItemKind::Value;
    }
    if (is_strict_prefix(rest, m.key)) found = TomlItemKind::InlineTable;
    // For a member above rest, the search descends when it is an inline table; under any other
    // value nothing can exist.
    if (is_strict_prefix(m.key, rest)) {
      return m.value.kind == Doc::Value::Kind::Inline
                 ? inline_kind(m.value, tail_from(rest, m.key.size()))
                 : TomlItemKind::None;
    }
  }
  return found;
}

// Finds only members written at exactly rest, directly or through nested inline values; a table
// implied by dotted member keys has no value of its own and gives nullptr.
Doc::Value* inline_find(Doc::Value& v, const TomlPath& rest) {
  for (auto& m : v.members) {
    if (m.key == rest) return &m.value;
    if (is_strict_prefix(m.key, rest) && m.value.kind == Doc::Value::Kind::Inline)
      return inline_find(m.value, tail_from(rest, m.key.size()));
  }
  return nullptr;
}

// Removes every member at or under rest and recurses into inline members above it. Blanks are
// handed on so the braces keep their spacing: removing b from { a = 1, b = 2 } gives b's tail " "
// to a, which yields { a = 1 }.
bool inline_remove(Doc::Value& v, const TomlPath& rest) {
  bool removed = false;
  for (std::size_t k = 0; k < v.members.size();) {
    auto& m = v.members[k];
    if (is_prefix(rest, m.key)) {
      if (k + 1 == v.members.size() && k > 0) v.members[k - 1].tail = m.tail;
      if (k == 0 && v.members.size() > 1) v.members[1].lead = m.lead;
      v.members.erase(v.members.begin() + static_cast<std::ptrdiff_t>(k));
      removed = true;
      continue;
    }
    if (is_strict_prefix(m.key, rest) && m.value.kind == Doc::Value::Kind::Inline)
      removed = inline_remove(m.value, tail_from(rest, m.key.size())) || removed;
    ++k;
  }
  // With no members left, the table is written as {}.
  if (v.members.empty()) v.inner_ws.clear();
  return removed;
}

// True when anything is written at or below rest inside v; an inline value at rest itself counts
// only when it has members.
bool inline_has_members_under(const Doc::Value& v, const TomlPath& rest) {
  for (const auto& m : v.members) {
    if (is_strict_prefix(rest, m.key)) return true;
    if (m.key == rest) return m.value.kind == Doc::Value::Kind::Inline && !m.value.members.empty();
    if (is_strict_prefix(m.key, rest) && m.value.kind == Doc::Value::Kind::Inline)
      return inline_has_members_under(m.value, tail_from(rest, m.key.size()));
  }
  return false;
}

// New members use the spacing key = value. The first one gets a closing blank, so {} becomes { k =
// 1 }; a later one takes the closing blanks of the previous last member, so { a = 1 } becomes { a
// = 1, b = 2 }.
void inline_append(Doc::Value& v, TomlPath key, Doc::Value value) {
  Doc::InlineMember m;
  m.lead = " ";
  m.key_raw = render_key(key);
  m.key = std::move(key);
  m.eq = " = ";
  m.value = std::move(value);
  if (v.members.empty()) {
    m.tail = " ";
    v.inner_ws.clear();
  } else {
    m.tail = std::move(v.members.back().tail);
    v.members.back().tail.clear();
  }
  v.members.push_back(std::move(m));
}

// Adds the path of every member and, for inline members, of their members in turn: base {t,x} with
// { a = { b = 1 } } gives {t,x,a} and {t,x,a,b}.
void collect_inline_paths(const Doc::Value& v, const TomlPath& base, std::vector<TomlPath>& out) {
  for (const auto& m : v.members) {
    TomlPath p = concat(base, m.key);
    out.push_back(p);
    if (m.value.kind == Doc::Value::Kind::Inline) collect_inline_paths(m.value, p, out);
  }
}

bool ends_with_newline(const std::string& s) {
  return !s.empty() && s.back() == '\n';
}

// The part of a removed entry's prefix worth keeping: text up to its last blank line, when that
// text holds a comment (a file's opening comment, say). Comment lines right above the entry go
// with it.
std::string kept_prefix(const std::string& prefix) {
  // cut ends just after the last blank line; the lines after it form the comment block tied to the
  // removed entry. "# top\n\n# about x\n" keeps "# top\n\n", while "\n\n# about x\n" keeps nothing
  // because the kept part has no '#'.
  std::size_t cut = std::string::npos;
  std::size_t line_start = 0;
  while (line_start < prefix.size()) {
    std::size_t end = prefix.find('\n', line_start);
    if (end == std::string::npos) break;
    std::string_view line(prefix.data() + line_start, end - line_start);
    // A line of blanks counts as empty; the entry's own indentation after the last '\n' is never a
    // full line and is ignored.
    if (trim_ascii(line).empty()) cut = end + 1;
    line_start = end + 1;
  }
  if (cut == std::string::npos) return {};
  std::string kept = prefix.substr(0, cut);
  return kept.find('#') == std::string::npos ? std::string{} : kept;
}

}  // namespace

std::optional<std::string> toml_syntax_error(std::string_view text) {
  // The parser's message quotes the file (a key, a value), and every caller shows it as it is.
  try {
    (void)toml::parse(text);
    return std::nullopt;
  } catch (const toml::parse_error& err) {
    return shown_text(error_text(err));
  } catch (const std::exception& e) {
    // Any other exception from the parser is reported through its message instead of escaping.
    return shown_text(e.what());
  }
}

bool is_toml_value_text(std::string_view text) {
  return parse_lone_value(text).has_value();
}

std::string toml_quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Bare when every character is a bare-key character, otherwise quoted: model stays as is, and my
// key becomes "my key".
std::string toml_key(std::string_view s) {
  bool bare = !s.empty() && std::all_of(s.begin(), s.end(), is_bare_char);
  return bare ? std::string(s) : toml_quote(s);
}

// Where new members of a table go.
struct TomlDocument::Container {
  // None means nothing may be added (at or under an array of tables, below a plain value, or
  // inside a closed inline table). Section appends to sections_[section]. Dotted writes keys rel.x
  // into that section. Inline adds to inline_value under rel. Implicit means the table exists only
  // through deeper headers and needs a header of its own.
  enum class Kind { None, Section, Dotted, Inline, Implicit } kind = Kind::None;
  std::size_t section = 0;  // Section, Dotted
  TomlPath rel;             // Dotted, Inline: the table's path below the section or inline value
  // Points into sections_ and stays valid only until sections_ or its entries change.
  Value* inline_value = nullptr;
};

// Works in two stages: toml++ decides validity and its message becomes the error, then the scanner
// splits the text, and a scanner failure gives the generic layout error. New lines copy the first
// line's ending: "a = 1\r\nb = 2\n" makes nl_ "\r\n".
Result<TomlDocument> TomlDocument::parse(std::string_view text) {
  if (auto err = toml_syntax_error(text)) return app_error_owned(code::kConfigInvalid, *err);
  TomlDocument doc;
  Scanner sc(text);
  if (!sc.document(doc.bom_, doc.sections_, doc.trailer_)) {
    return app_error(code::kConfigInvalid, "unsupported TOML layout");
  }
  std::size_t lf = text.find('\n');
  if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') doc.nl_ = "\r\n";
  return doc;
}

// Joins the stored pieces in order; with no edits, this gives back exactly the parsed text.
std::string TomlDocument::to_string() const {
  std::string out = bom_;
  for (const auto& s : sections_) {
    if (s.header) out += s.header->prefix + s.header->raw + s.header->suffix;
    for (const auto& e : s.entries) {
      out += e.prefix;
      out += e.key_raw;
      out += e.eq;
      render_value(e.value, out);
      out += e.suffix;
    }
  }
  out += trailer_;
  return out;
}

// Gives one path per [[...]] header, so an array with three elements yields its path three times.
std::vector<TomlPath> TomlDocument::aot_paths() const {
  std::vector<TomlPath> out;
  for (const auto& s : sections_) {
    if (s.header && s.header->array) out.push_back(s.header->path);
  }
  return out;
}

// The root always counts; after [[a]], both [[a]] and [a.b] are out of reach.
bool TomlDocument::addressable(const Section& s, const std::vector<TomlPath>& aots) const {
  if (!s.header) return true;
  return std::none_of(aots.begin(), aots.end(),
                      [&](const TomlPath& a) { return is_prefix(a, s.header->path); });
}

// A header, or a table implied by deeper headers or dotted keys, gives Table; a key gives Value or
// InlineTable; anything under a plain value or an array of tables gives None. With only [a.b]
// present, {a} is Table and {a,b,c} is None.
TomlItemKind TomlDocument::kind(const TomlPath& path) const {
  if (path.empty()) return TomlItemKind::Table;
  auto aots = aot_paths();
  TomlItemKind found = TomlItemKind::None;
  for (const auto& a : aots) {
    if (a == path) return TomlItemKind::ArrayOfTables;
    // Keys inside an array's elements are not addressed, so nothing below the array has a kind.
    if (is_strict_prefix(a, path)) return TomlItemKind::None;
    if (is_strict_prefix(path, a)) found = TomlItemKind::Table;
  }
  for (const auto& s : sections_) {
    if (!addressable(s, aots)) continue;
    TomlPath h = s.header ? s.header->path : TomlPath{};
    if (s.header && h == path) return TomlItemKind::Table;
    if (is_strict_prefix(path, h)) found = TomlItemKind::Table;
    // Only sections whose header lies at or above path can hold it as a key.
    if (!is_prefix(h, path)) continue;
    for (const auto& e : s.entries) {
      TomlPath full = concat(h, e.key);
      if (full == path) {
        return e.value.kind == Value::Kind::Inline ? TomlItemKind::InlineTable
                                                   : TomlItemKind::Value;
      }
      if (is_strict_prefix(path, full)) found = TomlItemKind::Table;
      // For a key above path, only an inline table can hold it.
      if (is_strict_prefix(full, path)) {
        return e.value.kind == Value::Kind::Inline
                   ? inline_kind(e.value, tail_from(path, full.size()))
                   : TomlItemKind::None;
      }
    }
  }
  return found;
}

// Returns the stored value for a key written at exactly path, including inline members; tables
// made by headers or dotted keys have no value and give nullptr. The pointer stays valid only
// until sections_ changes.
TomlDocument::Value* TomlDocument::find_value(const TomlPath& path) {
  if (path.empty()) return nullptr;
  auto aots = aot_paths();
  for (auto& s : sections_) {
    if (!addressable(s, aots)) continue;
    TomlPath h = s.header ? s.header->path : TomlPath{};
    // A key's section header lies strictly above it; a section whose header equals path holds no
    // value with that name.
    if (!is_strict_prefix(h, path)) continue;
    for (auto& e : s.entries) {
      TomlPath full = concat(h, e.key);
      if (full == path) return &e.value;
      if (is_strict_prefix(full, path)) {
        return e.value.kind == Value::Kind::Inline
                   ? inline_find(e.value, tail_from(path, full.size()))
                   : nullptr;
      }
    }
  }
  return nullptr;
}

const TomlDocument::Value* TomlDocument::find_value(const TomlPath& path) const {
  // find_value changes nothing, so the const version reuses it.
  return const_cast<TomlDocument*>(this)->find_value(path);
}

std::optional<std::string> TomlDocument::value_text(const TomlPath& path) const {
  const Value* v = find_value(path);
  if (!v) return std::nullopt;
  return render_value(*v);
}

// Decodes only quoted strings, by handing "v = <raw>" to toml++, which undoes escapes and
// multi-line forms; numbers and other values give nullopt.
std::optional<std::string> TomlDocument::get_string(const TomlPath& path) const {
  const Value* v = find_value(path);
  if (!v || v->kind != Value::Kind::Scalar || v->raw.empty() ||
      (v->raw[0] != '"' && v->raw[0] != '\'')) {
    return std::nullopt;
  }
  try {
    auto table = toml::parse("v = " + v->raw + "\n");
    if (auto str = table["v"].value<std::string>()) return *str;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Walks the same structure as kind but answers where a member of the table at path can be written.
// An array of tables on the way gives None; headers below path give Implicit unless a later
// section has exactly [path] or dotted keys under it.
TomlDocument::Container TomlDocument::resolve_table(const TomlPath& path) {
  Container c;
  if (path.empty()) {
    c.kind = Container::Kind::Section;
    return c;
  }
  auto aots = aot_paths();
  for (const auto& a : aots) {
    // At or under an array of tables nothing is reachable, so the search stops here.
    if (is_prefix(a, path)) return c;
    if (is_strict_prefix(path, a)) c.kind = Container::Kind::Implicit;
  }
  for (std::size_t si = 0; si < sections_.size(); ++si) {
    auto& s = sections_[si];
    if (!addressable(s, aots)) continue;
    TomlPath h = s.header ? s.header->path : TomlPath{};
    if (s.header && h == path) {
      c.kind = Container::Kind::Section;
      c.section = si;
      return c;
    }
    if (is_strict_prefix(path, h)) c.kind = Container::Kind::Implicit;
    if (!is_strict_prefix(h, path)) continue;
    for (auto& e : s.entries) {
      TomlPath full = concat(h, e.key);
      // For example, with section [a] holding b.c = 1, the path {a,b} exists through dotted keys,
      // so new members become b.x lines in [a], with rel {b}.
      if (is_strict_prefix(path, full)) {
        c.kind = Container::Kind::Dotted;
        c.section = si;
        c.rel = tail_from(path, h.size());
        return c;
      }
      if (!is_prefix(full, path)) continue;
      // A plain value at or above path cannot hold members.
      if (e.value.kind != Value::Kind::Inline) return Container{};
      // Inside an inline table: find the innermost inline value that holds the path.
      Value* v = &e.value;
      TomlPath rest = tail_from(path, full.size());
      for (;;) {
        if (rest.empty()) {
          c.kind = Container::Kind::Inline;
          c.inline_value = v;
          return c;
        }
        Value* next = nullptr;
        TomlPath next_rest;
        for (auto& m : v->members) {
          // Dotted member keys inside the inline value, as { b.c = 1 } for rest {b}: new members
          // go into this value with rel set to rest.
          if (is_strict_prefix(rest, m.key)) {
            c.kind = Container::Kind::Inline;
            c.inline_value = v;
            c.rel = rest;
            return c;
          }
          if (is_prefix(m.key, rest)) {
            if (m.value.kind != Value::Kind::Inline) return Container{};
            next = &m.value;
            next_rest = tail_from(rest, m.key.size());
            break;
          }
        }
        // No member leads to rest, and an inline table cannot gain a sub-table from outside.
        if (!next) return Container{};
        v = next;
        rest = std::move(next_rest);
      }
    }
  }
  // Reached only when no section or key settled the answer: None when path does not exist,
  // Implicit when deeper headers imply it.
  return c;
}

// New headers get a blank line in front only when this is true, so the file never starts with an
// empty line.
bool TomlDocument::printed_before(std::size_t section) const {
  if (!bom_.empty()) return true;
  for (std::size_t k = 0; k < section && k < sections_.size(); ++k) {
    const auto& s = sections_[k];
    if (s.header || !s.entries.empty()) return true;
  }
  return false;
}

// Makes sure the text printed right before a new element ends its line.
void TomlDocument::end_previous_line(std::size_t section, std::size_t entry_count) {
  // Walks back from section to the first section and fixes the last element printed before the
  // insertion point: entry entry_count-1, else the header, else an earlier section. A last line
  // without a line end therefore gets one before the new line follows.
  for (std::size_t k = section + 1; k-- > 0;) {
    auto& s = sections_[k];
    std::size_t n = k == section ? entry_count : s.entries.size();
    std::string* last = nullptr;
    if (n > 0) {
      last = &s.entries[n - 1].suffix;
    } else if (s.header) {
      last = &s.header->suffix;
    }
    if (last) {
      if (!ends_with_newline(*last)) *last += nl_;
      return;
    }
  }
}

// Writes one new key, path's last part, into its parent table; path must not be empty, and the
// method fails when the parent cannot take members.
bool TomlDocument::add_member(const TomlPath& path, Value value) {
  TomlPath parent(path.begin(), path.end() - 1);
  Container c = resolve_table(parent);
  auto make_entry = [&](TomlPath key) {
    KeyValue kv;
    kv.key_raw = render_key(key);
    kv.key = std::move(key);
    kv.eq = " = ";
    kv.value = std::move(value);
    kv.suffix = nl_;
    return kv;
  };
  switch (c.kind) {
    case Container::Kind::None:
      return false;
    case Container::Kind::Inline:
      // rel plus the last part: adding {a,b,d} to a = { b.c = 1 } gives member key b.d.
      inline_append(*c.inline_value, concat(c.rel, {path.back()}), std::move(value));
      return true;
    case Container::Kind::Section: {
      auto& entries = sections_[c.section].entries;
      end_previous_line(c.section, entries.size());
      entries.push_back(make_entry({path.back()}));
      return true;
    }
    case Container::Kind::Dotted: {
      auto& entries = sections_[c.section].entries;
      // A new dotted key goes right after the last key under rel so that related keys stay
      // together: [a] with b.c = 1 and x = 2 gets b.d between them.
      std::size_t at = 0;
      for (std::size_t k = 0; k < entries.size(); ++k) {
        if (is_strict_prefix(c.rel, entries[k].key)) at = k + 1;
      }
      end_previous_line(c.section, at);
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at),
                     make_entry(concat(c.rel, {path.back()})));
      return true;
    }
    case Container::Kind::Implicit: {
      // Give the table a header of its own, right before its first sub-table.
      std::size_t at = sections_.size();
      // Starts at 1 because only the root section lacks a header; at becomes the first section
      // whose header lies below the table.
      for (std::size_t k = 1; k < sections_.size(); ++k) {
        if (is_strict_prefix(parent, sections_[k].header->path)) {
          at = k;
          break;
        }
      }
      Section s;
      // The header gets a blank line in front unless it would be the first thing printed.
      s.header =
          Header{printed_before(at) ? nl_ : "", false, "[" + render_key(parent) + "]", parent, nl_};
      s.entries.push_back(make_entry({path.back()}));
      end_previous_line(at - 1, sections_[at - 1].entries.size());
      sections_.insert(sections_.begin() + static_cast<std::ptrdiff_t>(at), std::move(s));
      return true;
    }
  }
  return false;
}

bool TomlDocument::set_value(const TomlPath& path, std::string_view value_toml) {
  if (path.empty()) return false;
  auto parsed = parse_lone_value(value_toml);
  if (!parsed) return false;
  // The kind is taken before anything changes; it decides below whether something must be removed
  // first.
  TomlItemKind k = kind(path);
  // An existing value is swapped in place, keeping its key, spacing and comments: model = "a" set
  // to "b" changes only the value text.
  if (Value* v = find_value(path)) {
    *v = std::move(*parsed);
    return true;
  }
  // A table or array of tables at path is removed and replaced by a key, but only when the parent
  // is a table.
  if (k != TomlItemKind::None) {
    TomlPath parent(path.begin(), path.end() - 1);
    TomlItemKind pk = kind(parent);
    if (pk != TomlItemKind::Table && pk != TomlItemKind::InlineTable) return false;
    remove(path);
  }
  return add_member(path, std::move(*parsed));
}

// Comments before the removed entry that sit above a blank line are kept and move to whatever is
// printed next: the following entry, the next header or the trailer.
void TomlDocument::drop_entry(std::size_t section, std::size_t index) {
  auto& entries = sections_[section].entries;
  std::string keep = kept_prefix(entries[index].prefix);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  if (keep.empty()) return;
  if (index < entries.size()) {
    entries[index].prefix = keep + entries[index].prefix;
  } else if (section + 1 < sections_.size()) {
    sections_[section + 1].header->prefix = keep + sections_[section + 1].header->prefix;
  } else {
    trailer_ = keep + trailer_;
  }
}

// Finds the prefix of the first printed element and an id for it; header ids start with "[" so
// that header [a] and key a differ.
std::string* TomlDocument::first_prefix(TomlPath* id) {
  for (auto& s : sections_) {
    if (s.header) {
      if (id) *id = concat({"["}, s.header->path);
      return &s.header->prefix;
    }
    if (!s.entries.empty()) {
      if (id) *id = s.entries[0].key;
      return &s.entries[0].prefix;
    }
  }
  return nullptr;
}

bool TomlDocument::remove(const TomlPath& path) {
  // Fails on an empty path or one that does not exist, without changing anything.
  if (path.empty() || kind(path) == TomlItemKind::None) return false;
  TomlPath first_before;
  first_prefix(&first_before);
  bool removed = remove_items(path);
  // An element that became the first of the file does not need the blank line that set it off
  // from what stood before it.
  TomlPath first_after;
  std::string* prefix = first_prefix(&first_after);
  // Only a prefix of blanks is cleared, so a comment there stays; with a BOM the prefix is left as
  // it is.
  if (removed && prefix && first_after != first_before && trim_ascii(*prefix).empty() &&
      bom_.empty()) {
    prefix->clear();
  }
  return removed;
}

// Works in two passes. First every section whose header lies at or under path is erased, from the
// back so that indices stay valid; this also drops [[path]] elements. Then keys at or under path
// are dropped from sections above it, and inline tables above it lose their matching members.
bool TomlDocument::remove_items(const TomlPath& path) {
  bool removed = false;
  for (std::size_t k = sections_.size(); k-- > 1;) {
    if (is_prefix(path, sections_[k].header->path)) {
      sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(k));
      removed = true;
    }
  }
  // Recomputed because the first pass may have erased arrays of tables.
  auto aots = aot_paths();
  for (std::size_t si = 0; si < sections_.size(); ++si) {
    auto& s = sections_[si];
    if (!addressable(s, aots)) continue;
    TomlPath h = s.header ? s.header->path : TomlPath{};
    if (!is_strict_prefix(h, path)) continue;
    // Runs backwards because drop_entry erases at k.
    for (std::size_t k = s.entries.size(); k-- > 0;) {
      auto& e = s.entries[k];
      TomlPath full = concat(h, e.key);
      if (is_prefix(path, full)) {
        drop_entry(si, k);
        removed = true;
      } else if (is_strict_prefix(full, path) && e.value.kind == Value::Kind::Inline) {
        removed = inline_remove(e.value, tail_from(path, full.size())) || removed;
      }
    }
  }
  return removed;
}

// Gives the index just after the last section at or under parent, so a new sub-table joins its
// relatives: with [a], [a.x] and [b], a new [a.y] goes before [b]. For the root or an unknown
// parent it goes at the end.
std::size_t TomlDocument::insertion_section(const TomlPath& parent) const {
  std::size_t at = sections_.size();
  if (parent.empty()) return at;
  for (std::size_t k = 1; k < sections_.size(); ++k) {
    if (is_prefix(parent, sections_[k].header->path)) at = k + 1;
  }
  return at;
}

bool TomlDocument::insert_table(const TomlPath& path,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
  return insert_section(path, entries, std::nullopt, std::nullopt);
}

bool TomlDocument::replace_table(const TomlPath& path,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
  // Keeps the place and prefix (comments, blank lines) of the first section at or under path;
  // since only that section and later ones are erased, the index still points at the gap
  // afterwards.
  std::optional<std::size_t> at;
  std::optional<std::string> prefix;
  for (std::size_t k = 1; k < sections_.size(); ++k) {
    if (is_prefix(path, sections_[k].header->path)) {
      at = k;
      prefix = sections_[k].header->prefix;
      break;
    }
  }
  if (kind(path) != TomlItemKind::None) remove_items(path);
  // Under an inline table the new table becomes an inline member, so the remembered place does not
  // apply.
  if (at && kind(TomlPath(path.begin(), path.end() - 1)) == TomlItemKind::InlineTable) at.reset();
  return insert_section(path, entries, at, prefix);
}

bool TomlDocument::insert_section(const TomlPath& path,
                                  const std::vector<std::pair<std::string, std::string>>& entries,
                                  std::optional<std::size_t> place,
                                  std::optional<std::string> prefix) {
  // Refuses an empty path and one that already exists.
  if (path.empty() || kind(path) != TomlItemKind::None) return false;
  std::vector<Value> values;
  // Every entry text is parsed before anything changes, so one bad value leaves the document
  // untouched.
  for (const auto& [key, text] : entries) {
    auto v = parse_lone_value(text);
    if (!v) return false;
    values.push_back(std::move(*v));
  }
  TomlPath parent(path.begin(), path.end() - 1);
  TomlItemKind pk = kind(parent);
  if (pk != TomlItemKind::InlineTable) {
    // A [header] may only sit below standard tables (or not yet existing ones).
    for (std::size_t n = 1; n <= parent.size(); ++n) {
      TomlItemKind k =
          kind(TomlPath(parent.begin(), parent.begin() + static_cast<std::ptrdiff_t>(n)));
      if (k != TomlItemKind::Table && k != TomlItemKind::None) return false;
    }
  }
  // When the parent is an inline table, the entries are built into { k = v, ... } and added as one
  // member.
  if (pk == TomlItemKind::InlineTable) {
    Value table;
    table.kind = Value::Kind::Inline;
    for (std::size_t k = 0; k < entries.size(); ++k)
      inline_append(table, {entries[k].first}, std::move(values[k]));
    return add_member(path, std::move(table));
  }
  // place is capped at the section count; without it, insertion_section keeps the table next to
  // its relatives.
  std::size_t at = place ? std::min(*place, sections_.size()) : insertion_section(parent);
  Section s;
  s.header = Header{prefix               ? *prefix
                    : printed_before(at) ? nl_
                                         : "",
                    false, "[" + render_key(path) + "]", path, nl_};
  for (std::size_t k = 0; k < entries.size(); ++k) {
    KeyValue kv;
    // Entry keys are single parts, quoted when they are not bare.
    kv.key_raw = toml_key(entries[k].first);
    kv.key = {entries[k].first};
    kv.eq = " = ";
    kv.value = std::move(values[k]);
    kv.suffix = nl_;
    s.entries.push_back(std::move(kv));
  }
  // place and insertion_section give 1 or more, and the section before the new one must end its
  // last line.
  end_previous_line(at - 1, sections_[at - 1].entries.size());
  sections_.insert(sections_.begin() + static_cast<std::ptrdiff_t>(at), std::move(s));
  return true;
}

// An inline table is empty when it has no members. A table is empty only if no array of tables,
// header, dotted key or inline member lies below it, so a header with no keys under it counts as
// empty.
bool TomlDocument::is_empty_table(const TomlPath& path) const {
  TomlItemKind k = kind(path);
  if (k == TomlItemKind::InlineTable) {
    if (const Value* v = find_value(path)) return v->members.empty();
  } else if (k != TomlItemKind::Table) {
    return false;
  }
  auto aots = aot_paths();
  for (const auto& a : aots) {
    if (is_strict_prefix(path, a)) return false;
  }
  for (const auto& s : sections_) {
    if (!addressable(s, aots)) continue;
    TomlPath h = s.header ? s.header->path : TomlPath{};
    if (is_strict_prefix(path, h)) return false;
    if (!is_prefix(h, path) && !is_prefix(path, h)) continue;
    for (const auto& e : s.entries) {
      TomlPath full = concat(h, e.key);
      if (is_strict_prefix(path, full)) return false;
      if (is_strict_prefix(full, path) && e.value.kind == Value::Kind::Inline &&
          inline_has_members_under(e.value, tail_from(path, full.size()))) {
        return false;
      }
    }
  }
  return true;
}

// Lists the full path of every key in reach and of every inline member: [t] with x = { a = 1 }
// gives {t,x} and {t,x,a}. Tables made only by headers or by parts of dotted keys are not listed.
std::vector<TomlPath> TomlDocument::value_paths() const {
  std::vector<TomlPath> out;
  auto aots = aot_paths();
  for (const auto& s : sections_) {
    if (!addressable(s, aots)) continue;
    TomlPath h = s.header ? s.header->path : TomlPath{};
    for (const auto& e : s.entries) {
      TomlPath full = concat(h, e.key);
      out.push_back(full);
      if (e.value.kind == Value::Kind::Inline) collect_inline_paths(e.value, full, out);
    }
  }
  return out;
}

}  // namespace qiro
