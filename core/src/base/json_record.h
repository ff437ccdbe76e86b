#pragma once
// Records the page reads, written once. A struct described with BOOST_DESCRIBE_STRUCT becomes a
// JSON object through Boost.JSON's value_from: its members in the described order, each name in
// camelCase ("backup_dir" is written "backupDir"), an empty std::optional as null and a number
// that is not finite as null (JSON has no NaN). An enum is described with BOOST_DESCRIBE_ENUM and
// written as its word, its enumerator's name in lower case ("Need2fa" is "need2fa", see
// enum_word.h); the description also lists its words.
//
// `json_shape<T>()` tells the same shape as data, for the check of the front end's types:
// "string", "boolean", "number", "null", "unknown" (a JSON value built by hand), or an object
// {"nullable": shape}, {"array": shape}, {"tuple": [shapes]}, {"words": ["a", ...]} or
// {"record": "Name", "members": [{"name": "camelName", "shape": shape}, ...]}.

#include "base/enum_word.h"
#include "base/json.h"

#include <boost/core/type_name.hpp>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cmath>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qiro {

// "backup_dir" -> "backupDir"; a name without "_" stays as it is.
std::string camel_case(std::string_view snake);

template <typename T>
concept JsonRecord = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

namespace json_record_detail {

// Every overload is declared before any template calls one: the calls below are found by
// ordinary lookup only (their arguments live in other namespaces).
template <JsonRecord T>
json::value record_object(const T& record);
template <typename T>
json::value member_json(const T& v);
inline json::value member_json(double v);
template <typename T>
json::value member_json(const std::optional<T>& v);
template <typename T>
json::value member_json(const std::vector<T>& v);
template <typename A, typename B>
json::value member_json(const std::pair<A, B>& v);

// A record nested in another is written here directly, so that its names are camelCase wherever
// it is declared; everything else by Boost.JSON.
template <typename T>
json::value member_json(const T& v) {
  if constexpr (JsonRecord<T>) {
    return record_object(v);
  } else {
    return json::value_from(v);
  }
}

inline json::value member_json(double v) {
  return std::isfinite(v) ? json::value(v) : json::value(nullptr);
}

template <typename T>
json::value member_json(const std::optional<T>& v) {
  return v ? member_json(*v) : json::value(nullptr);
}

template <typename T>
json::value member_json(const std::vector<T>& v) {
  json::array a;
  a.reserve(v.size());
  for (const auto& e : v) a.push_back(member_json(e));
  return a;
}

template <typename A, typename B>
json::value member_json(const std::pair<A, B>& v) {
  return json::array{member_json(v.first), member_json(v.second)};
}

template <typename T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

// The camelCase name of one described member, worked out once.
template <typename D>
const std::string& member_name(D) {
  static const std::string name = camel_case(D::name);
  return name;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <typename T>
std::string_view record_name() {
  static const std::string name = [] {
    std::string full = boost::core::type_name<T>();
    auto colon = full.rfind("::");
    return colon == std::string::npos ? full : full.substr(colon + 2);
  }();
  return name;
}

template <JsonRecord T>
json::value record_object(const T& record) {
  json::object o;
  boost::mp11::mp_for_each<Members<T>>(
      [&](auto member) { o[member_name(member)] = member_json(record.*member.pointer); });
  return o;
}

}  // namespace json_record_detail

// Boost.JSON's conversion of every described record declared in namespace qiro (found by
// argument-dependent lookup, so it takes precedence over Boost's own conversion of described
// classes, which would keep the names as they are). record_json works for records anywhere.
template <JsonRecord T>
void tag_invoke(json::value_from_tag, json::value& jv, const T& record) {
  jv = json_record_detail::record_object(record);
}

// The JSON of a record, a list or optional of records, or of a plain value; the one way a command
// result becomes JSON.
template <typename T>
json::value record_json(const T& v) {
  return json_record_detail::member_json(v);
}

// The shape of T as described above.
template <typename T>
json::value json_shape() {
  using namespace json_record_detail;
  if constexpr (std::is_same_v<T, json::value> || std::is_same_v<T, json::object> ||
                std::is_same_v<T, json::array>) {
    return "unknown";
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (IsOptional<T>::value) {
    return json::object{{"nullable", json_shape<typename T::value_type>()}};
  } else if constexpr (IsVector<T>::value) {
    return json::object{{"array", json_shape<typename T::value_type>()}};
  } else if constexpr (IsPair<T>::value) {
    return json::object{{"tuple", json::array{json_shape<typename T::first_type>(),
                                              json_shape<typename T::second_type>()}}};
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(boost::describe::has_describe_enumerators<T>::value,
                  "an enum of a record needs BOOST_DESCRIBE_ENUM");
    json::array words;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>(
        [&](auto e) { words.push_back(json::value_from(e.value)); });
    return json::object{{"words", std::move(words)}};
  } else {
    static_assert(JsonRecord<T>, "no JSON shape for this type: describe it");
    json::array members;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
      using M = std::remove_cvref_t<decltype(std::declval<const T&>().*member.pointer)>;
      members.push_back(json::object{{"name", member_name(member)}, {"shape", json_shape<M>()}});
    });
    return json::object{{"record", record_name<T>()}, {"members", std::move(members)}};
  }
}

}  // namespace qiro
