#include "site/record_reader.h"

namespace qiro {

RecordReader::RecordReader(const json::value& v, std::initializer_list<std::string_view> fields)
    : fields_(fields) {
  if (v.is_object()) {
    object_ = &v.get_object();
    valid_ = true;
  } else if (v.is_array() && v.get_array().size() <= fields_.size()) {
    array_ = &v.get_array();
    valid_ = true;
  }
}

const json::value* RecordReader::get(std::string_view key) const {
  if (object_) return find_member(*object_, key);
  if (!array_) return nullptr;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key) return i < array_->size() ? &(*array_)[i] : nullptr;
  }
  return nullptr;
}

bool RecordReader::text(std::string_view key, std::string& out) const {
  const auto* v = get(key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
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
  return get(key) != nullptr && i64(key, out);
}

}  // namespace qiro
