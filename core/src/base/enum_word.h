#pragma once
// The word of an enum described with BOOST_DESCRIBE_ENUM: its enumerator's name in lower case
// ("Need2fa" is "need2fa", "XHigh" is "xhigh"). It is the enum's JSON (the tag_invoke below, found
// for every described enum of namespace qiro) and its form in the launcher's own files, so that
// the words are written down once, in the enum itself.

#include "base/json.h"
#include "base/text.h"

#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qiro {

template <typename E>
concept DescribedEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

namespace enum_word_detail {

// Every value with its word, in the described order, worked out once.
template <DescribedEnum E>
const std::vector<std::pair<E, std::string>>& words() {
  static const auto all = [] {
    std::vector<std::pair<E, std::string>> w;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>(
        [&](auto d) { w.emplace_back(d.value, to_lower_ascii(d.name)); });
    return w;
  }();
  return all;
}

}  // namespace enum_word_detail

// "" for a value that is none of the described ones.
template <DescribedEnum E>
std::string_view enum_word(E e) {
  for (const auto& [value, word] : enum_word_detail::words<E>()) {
    if (value == e) return word;
  }
  return {};
}

// The value whose word is exactly `word` (case matters), if any.
template <DescribedEnum E>
std::optional<E> enum_from_word(std::string_view word) {
  for (const auto& [value, w] : enum_word_detail::words<E>()) {
    if (w == word) return value;
  }
  return std::nullopt;
}

template <DescribedEnum E>
void tag_invoke(json::value_from_tag, json::value& jv, E e) {
  jv = enum_word(e);
}

}  // namespace qiro
