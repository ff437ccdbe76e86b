#pragma once
// Strict reading of a JSON record that may come as an object (members by name, unknown members
// skipped) or as an array holding the members in declaration order. Given the record's place in
// its document, a record whose object names one of its members twice is not valid.

#include "base/json.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct RecordOptions {
  // The array form must hold every member; otherwise missing trailing members are absent.
  bool exact_array = false;
  // A null member counts as absent, so it keeps its default instead of spoiling the record.
  bool null_is_absent = false;
};

// Keeps a reference to the value: it must outlive the reader.
class RecordReader {
 public:
  RecordReader(const json::value& v, std::initializer_list<std::string_view> fields,
               RecordOptions options = {}, const JsonPlace& place = {});

  // False when the value is neither an object nor an array of an accepted length, or when the
  // object gave one of the fields twice.
  bool valid() const { return valid_; }

  // The place of a field's value (by name in the object form, by position in the array form).
  JsonPlace place_of(std::string_view key) const;

  // The member, or nullptr when absent.
  const json::value* get(std::string_view key) const;
  // The member at its place in the field list, or nullptr when absent.
  const json::value* at(std::size_t index) const;

  // Each reader leaves `out` unchanged when the member is absent and answers false when it is
  // present with another type (null included, unless nulls count as absent).
  bool text(std::string_view key, std::string& out) const;
  bool i64(std::string_view key, std::int64_t& out) const;
  bool number(std::string_view key, double& out) const;
  bool boolean(std::string_view key, bool& out) const;
  bool required_i64(std::string_view key, std::int64_t& out) const;
  // Text where null means empty.
  bool nullable_text(std::string_view key, std::string& out) const;

 private:
  const json::object* object_ = nullptr;
  const json::array* array_ = nullptr;
  std::vector<std::string_view> fields_;
  RecordOptions options_;
  JsonPlace place_;
  bool valid_ = false;
};

}  // namespace qiro
