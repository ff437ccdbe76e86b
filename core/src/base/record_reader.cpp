/*
 * Reads one record through a fixed field list, whether it came as a JSON object or as a positional
 * array. The constructor picks the form and decides validity; at and get map a name or index to a
 * value; the typed readers build on get. A value that is neither object nor array leaves both
 * pointers null, so the reader is invalid and every lookup gives nullptr.
 */
#include "base/record_reader.h"

namespace qiro {

RecordReader::RecordReader(const json::value& v, std::initializer_list<std::string_view> fields,
                           RecordOptions options, const JsonPlace& place)
    : fields_(fields), options_(options), place_(place) {
  if (v.is_object()) {
    object_ = &v.get_object();
    // Duplicate names are only detectable through the place, so with an empty place this check
    // depends on what repeats_any answers.
    valid_ = !place_.repeats_any(fields_);
  } else if (v.is_array()) {
    const std::size_t n = v.get_array().size();
    array_ = &v.get_array();
    // Example with fields a, b, c: an array of 2 is valid unless exact_array is set; an array of 4
    // is never valid.
    valid_ = options_.exact_array ? n == fields_.size() : n <= fields_.size();
  }
}

const json::value* RecordReader::at(std::size_t index) const {
  const json::value* v = nullptr;
  if (object_) {
    // In the object form the index only selects a field name; an index past the list gives
    // nullptr.
    if (index < fields_.size()) v = find_member(*object_, fields_[index]);
  } else if (array_ && index < array_->size()) {
    v = &(*array_)[index];
  }
  if (v && v->is_null() && options_.null_is_absent) return nullptr;
  return v;
}

JsonPlace RecordReader::place_of(std::string_view key) const {
  if (object_) return place_.member(key);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // In the array form a key maps to its position in the field list; an unknown key gives an
    // empty place.
    if (fields_[i] == key) return place_.element(i);
  }
  return {};
}

const json::value* RecordReader::get(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key) return at(i);
  }
  // A name outside the field list can still be read from the object form.
  if (!object_) return nullptr;
  const json::value* v = find_member(*object_, key);
  if (v && v->is_null() && options_.null_is_absent) return nullptr;
  return v;
}

bool RecordReader::text(std::string_view key, std::string& out) const {
  const auto* v = get(key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

bool RecordReader::nullable_text(std::string_view key, std::string& out) const {
  const auto* v = get(key);
  // Checked before text, which would treat a present null as the wrong type; with null_is_absent,
  // get already gives nullptr and out is left unchanged instead of cleared.
  if (v && v->is_null()) {
    out.clear();
    return true;
  }
  return text(key, out);
}

bool RecordReader::i64(std::string_view key, std::int64_t& out) const {
  const auto* v = get(key);
  if (!v) return true;
  auto n = get_i64(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool RecordReader::number(std::string_view key, double& out) const {
  const auto* v = get(key);
  if (!v) return true;
  auto n = get_number(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool RecordReader::boolean(std::string_view key, bool& out) const {
  const auto* v = get(key);
  if (!v) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool RecordReader::required_i64(std::string_view key, std::int64_t& out) const {
  // Unlike i64, absence counts as failure here.
  return get(key) != nullptr && i64(key, out);
}

}  // namespace qiro
