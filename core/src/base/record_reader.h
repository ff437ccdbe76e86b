#pragma once
// Strict reading of a site record that may come as an object (members by name, unknown members
// skipped) or as an array holding the members in declaration order (missing trailing members
// absent, extra elements refused). A member given twice never gets here: parse_json refuses it.

#include "base/json.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

class RecordReader {
 public:
  RecordReader(const json::value& v, std::initializer_list<std::string_view> fields);

  // False when the value is neither an object nor a short enough array.
  bool valid() const { return valid_; }

  // The member, or nullptr when absent.
  const json::value* get(std::string_view key) const;

  // Each reader leaves `out` unchanged when the member is absent and answers false when it is
  // present with another type (null included).
  bool text(std::string_view key, std::string& out) const;
  bool i64(std::string_view key, std::int64_t& out) const;
  bool number(std::string_view key, double& out) const;
  bool boolean(std::string_view key, bool& out) const;
  bool required_i64(std::string_view key, std::int64_t& out) const;

 private:
  const json::object* object_ = nullptr;
  const json::array* array_ = nullptr;
  std::vector<std::string_view> fields_;
  bool valid_ = false;
};

}  // namespace qiro
