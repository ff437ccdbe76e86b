/*
 * Test helpers: j parses JSON text with a nesting limit of 1000 and fails the test on bad input,
 * and compact serializes a value to compact text for comparison.
 */
#pragma once
// Helpers shared by the conversion tests.

#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qiro::test {

inline json::value j(std::string_view text) {
  boost::system::error_code ec;
  json::parse_options po;
  // The raised limit lets the depth-bound tests build inputs nested hundreds of levels deep.
  po.max_depth = 1000;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec, {}, po);
  EXPECT_FALSE(ec) << "bad test JSON: " << text;
  return v;
}

inline std::string compact(const json::value& v) {
  return json::serialize(v);
}

}  // namespace qiro::test
