#pragma once
// A TOML document kept as a lossless syntax tree, so the launcher can change the few keys it owns
// in a file written by someone else and leave every other byte (comments, spacing, key order,
// quoting, line ends) exactly as it was. Printing an unedited tree gives the input back.
//
// Validity is never guessed: the strict parser (toml++) checks every text first, and its error
// text is what callers show. The tree only has to find where things are.

#include "base/app_error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

using TomlPath = std::vector<std::string>;

enum class TomlItemKind { None, Value, Table, InlineTable, ArrayOfTables };

// The strict parser's verdict: nothing for a valid TOML 1.0 text, else its error message
// (description and position) as it is shown (shown_text): it may quote the file.
std::optional<std::string> toml_syntax_error(std::string_view text);

// True when the text is exactly one TOML value (what may follow "key = ").
bool is_toml_value_text(std::string_view text);

// A TOML basic string holding `s` (quotes, backslashes and control characters escaped).
std::string toml_quote(std::string_view s);
// One key segment: bare when it only holds A-Z a-z 0-9 _ -, quoted otherwise.
std::string toml_key(std::string_view s);

class TomlDocument {
 public:
  // Checks the text with the strict parser, then builds the tree. Error: code config_invalid
  // with the parser's message, trimmed.
  static Result<TomlDocument> parse(std::string_view text);

  std::string to_string() const;

  // What the path names. Paths never reach into arrays of tables or static arrays.
  TomlItemKind kind(const TomlPath& path) const;

  // The TOML text of the value at path (as written, without its comments or surrounding white
  // space) when the path holds a value of its own (a plain value, an array or an inline table).
  std::optional<std::string> value_text(const TomlPath& path) const;
  // The decoded text when the value at path is a string.
  std::optional<std::string> get_string(const TomlPath& path) const;

  // Sets path to the value written as `value_toml` (one TOML value). A value already there is
  // replaced in place, keeping the comments and white space around it; a table or array of tables
  // there is replaced; otherwise a new entry is added to the parent table, which must exist (or be
  // the root). False when the text is not exactly one value or the parent is not a table.
  bool set_value(const TomlPath& path, std::string_view value_toml);

  // Removes whatever path names, with everything below it. False when there was nothing.
  bool remove(const TomlPath& path);

  // Adds a new table at path holding `entries` (key, TOML value text) in order. The path must be
  // free and its parent a table (or absent, which makes it an implicit table). Under a standard
  // table it becomes a [header] section after the parent's last section (or at the end); under an
  // inline table it becomes an inline table member.
  bool insert_table(const TomlPath& path,
                    const std::vector<std::pair<std::string, std::string>>& entries = {});

  // Removes whatever path names and puts a new table there: a [header] table takes the place
  // (and the comments above) of the first section it had, so repeating the edit is stable;
  // otherwise as insert_table.
  bool replace_table(const TomlPath& path,
                     const std::vector<std::pair<std::string, std::string>>& entries);

  // True when path names a table (of any form) with no members.
  bool is_empty_table(const TomlPath& path) const;

  // Every path that holds a value of its own, in document order (arrays of tables excluded).
  std::vector<TomlPath> value_paths() const;

  // Implementation types, public only so the source file's helpers can name them.
  struct InlineMember;
  struct Value {
    enum class Kind { Scalar, Array, Inline };
    Kind kind = Kind::Scalar;
    std::string raw;                    // Scalar and Array: the exact text
    std::vector<InlineMember> members;  // Inline
    std::string inner_ws;               // Inline without members: what lies between the braces
  };
  struct InlineMember {
    std::string lead;  // white space after "{" or ","
    std::string key_raw;
    TomlPath key;
    std::string eq;  // white space, "=", white space
    Value value;
    std::string tail;  // white space before "," or "}"
  };
  struct KeyValue {
    std::string prefix;  // blank lines, comment lines and indentation before the key
    std::string key_raw;
    TomlPath key;
    std::string eq;
    Value value;
    std::string suffix;  // white space, comment and line end after the value
  };
  struct Header {
    std::string prefix;
    bool array = false;
    std::string raw;  // "[...]" or "[[...]]" as written
    TomlPath path;
    std::string suffix;
  };
  struct Section {
    std::optional<Header> header;  // none for the root section
    std::vector<KeyValue> entries;
  };

 private:
  struct Container;

  std::vector<TomlPath> aot_paths() const;
  bool addressable(const Section& s, const std::vector<TomlPath>& aots) const;
  Value* find_value(const TomlPath& path);
  const Value* find_value(const TomlPath& path) const;
  Container resolve_table(const TomlPath& path);
  bool add_member(const TomlPath& path, Value value);
  std::size_t insertion_section(const TomlPath& parent) const;
  bool insert_section(const TomlPath& path,
                      const std::vector<std::pair<std::string, std::string>>& entries,
                      std::optional<std::size_t> at, std::optional<std::string> prefix);
  void end_previous_line(std::size_t section, std::size_t entry_count);
  bool printed_before(std::size_t section) const;
  void drop_entry(std::size_t section, std::size_t index);
  bool remove_items(const TomlPath& path);
  std::string* first_prefix(TomlPath* id);

  std::string bom_;
  std::string nl_ = "\n";
  std::vector<Section> sections_;
  std::string trailer_;
};

}  // namespace qiro
